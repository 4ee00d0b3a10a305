#pragma once
// The Supabase Storage subset under /storage/v1: upload (with upsert), download, delete by
// names, and one-level listing. Object rows live in storage.objects and are read and written
// as the caller, so the bucket's policies decide who may do what; the bytes are files under
// the data folder, named by object id (never by the client's path).
#include <optional>
#include <string_view>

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
  // Is this an upload (whose body may be large and is streamed to a file)?
  static bool isUpload(const HttpRequest& req, const std::string& rest);
  // An upload's refusal that needs no body: a bad key, a bad or missing token, a body too
  // large for the limit. None when the body is worth reading.
  std::optional<HttpResponse> refuseUpload(const HttpRequest& req, const std::string& rest) const;
  // Removes the files of objects whose rows were deleted by any path (account removal included).
  void sweepRemoved(PgConnection& db);

 private:
  HttpResponse upload(const HttpRequest& req, const std::string& bucket, const std::string& name);
  HttpResponse download(const HttpRequest& req, const std::string& bucket, const std::string& name);
  HttpResponse remove(const HttpRequest& req, const std::string& bucket);
  HttpResponse list(const HttpRequest& req, const std::string& bucket);

  const BackendConfig& config_;
  PgPool& pool_;
  const Jwt& jwt_;
};

// The first file part of a multipart/form-data body: bytes (a view into the body), its content
// type, and the cacheControl field when present. False when the body is not such a form.
struct FormFile {
  std::string_view bytes;
  std::string contentType;
  std::string cacheControl;
};
bool parseMultipart(const std::string& contentType, std::string_view body, FormFile& out);

// A media type as a header may carry it: type/subtype with optional parameters, printable
// ASCII only (never a line break), at most 255 characters.
bool validMediaType(const std::string& type);
// Types a browser shows without running anything: served inline; all others as attachments.
bool passiveMediaType(const std::string& type);

}  // namespace qm::backend
