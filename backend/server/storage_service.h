#pragma once
// The Supabase Storage subset under /storage/v1: upload (with upsert), download, delete by
// names, and one-level listing. Object rows live in storage.objects and are read and written
// as the caller, so the bucket's policies decide who may do what; the bytes are files under
// the data folder, named by object id (never by the client's path).
#include "backend_config.h"
#include "http_message.h"
#include "jwt.h"
#include "pg.h"

namespace qm::backend {

class StorageService {
 public:
  StorageService(const BackendConfig& config, PgPool& pool, const Jwt& jwt)
      : config_(config), pool_(pool), jwt_(jwt) {}
  // `rest` is the path after /storage/v1/.
  HttpResponse handle(const HttpRequest& req, const std::string& rest);

 private:
  HttpResponse upload(const HttpRequest& req, const std::string& bucket, const std::string& name);
  HttpResponse download(const HttpRequest& req, const std::string& bucket, const std::string& name);
  HttpResponse remove(const HttpRequest& req, const std::string& bucket);
  HttpResponse list(const HttpRequest& req, const std::string& bucket);

  const BackendConfig& config_;
  PgPool& pool_;
  const Jwt& jwt_;
};

// The first file part of a multipart/form-data body: bytes, its content type, and the
// cacheControl field when present. False when the body is not such a form.
struct FormFile {
  std::string bytes;
  std::string contentType;
  std::string cacheControl;
};
bool parseMultipart(const std::string& contentType, const std::string& body, FormFile& out);

}  // namespace qm::backend
