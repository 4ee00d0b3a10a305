#include "storage_service.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "caller.h"
#include "crypto_util.h"

namespace qm::backend {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

HttpResponse storageError(const std::string& statusCode, const std::string& error,
                          const std::string& message, const std::string& code = "") {
  json body = {{"statusCode", statusCode}, {"error", error}, {"message", message}};
  if (!code.empty()) body["code"] = code;
  return HttpResponse::json(400, body);
}

HttpResponse internalError() {
  return HttpResponse::json(500, {{"statusCode", "500"},
                                  {"error", "internal"},
                                  {"message", "Internal Server Error"},
                                  {"code", "InternalError"}});
}

HttpResponse fromDb(const PgResult& r) {
  if (r.sqlstate() == "42501")
    return storageError("403", "Unauthorized", "new row violates row-level security policy",
                        "AccessDenied");
  if (r.sqlstate() == "23505")
    return storageError("409", "Duplicate", "The resource already exists", "Duplicate");
  return internalError();
}

// Object names as Storage accepts them: no empty, "." or ".." segments, no control characters.
bool validKey(const std::string& name) {
  if (name.empty() || name.size() > 1024) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string seg = name.substr(start, slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return std::none_of(name.begin(), name.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; });
}

std::string headerParam(const std::string& header, const std::string& key) {
  std::string lower = header;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  size_t p = lower.find(key + "=");
  if (p == std::string::npos) return "";
  p += key.size() + 1;
  if (p < header.size() && header[p] == '"') {
    size_t end = header.find('"', p + 1);
    return header.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
  }
  size_t end = header.find(';', p);
  std::string v = header.substr(p, end == std::string::npos ? std::string::npos : end - p);
  v.erase(v.find_last_not_of(" \t") + 1);
  return v;
}

}  // namespace

bool parseMultipart(const std::string& contentType, const std::string& body, FormFile& out) {
  std::string boundary = headerParam(contentType, "boundary");
  if (boundary.empty()) return false;
  std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  bool gotFile = false;
  while (pos != std::string::npos) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;
    if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return false;
    std::string head = body.substr(pos, headEnd - pos);
    size_t next = body.find("\r\n" + delim, headEnd + 4);
    if (next == std::string::npos) return false;
    std::string content = body.substr(headEnd + 4, next - headEnd - 4);
    std::string disposition, partType;
    size_t line = 0;
    while (line < head.size()) {
      size_t eol = head.find("\r\n", line);
      std::string h = head.substr(line, eol == std::string::npos ? std::string::npos : eol - line);
      std::string lower = h;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower.rfind("content-disposition:", 0) == 0) disposition = h;
      if (lower.rfind("content-type:", 0) == 0) {
        partType = h.substr(13);
        partType.erase(0, partType.find_first_not_of(" \t"));
      }
      if (eol == std::string::npos) break;
      line = eol + 2;
    }
    std::string name = headerParam(disposition, "name");
    bool isFile = disposition.find("filename") != std::string::npos || name.empty();
    if (name == "cacheControl")
      out.cacheControl = content;
    else if (isFile && !gotFile) {
      out.bytes = std::move(content);
      out.contentType = partType;
      gotFile = true;
    }
    pos = next + 2;
  }
  return gotFile;
}

HttpResponse StorageService::handle(const HttpRequest& req, const std::string& rest) {
  auto starts = [&](const std::string& p) { return rest.rfind(p, 0) == 0; };
  if (starts("object/list/") && req.method == "POST") return list(req, rest.substr(12));
  std::string tail;
  if (starts("object/authenticated/"))
    tail = rest.substr(21);
  else if (starts("object/public/"))
    tail = rest.substr(14);
  else if (starts("object/"))
    tail = rest.substr(7);
  else
    return storageError("404", "not_found", "Route not found");
  size_t slash = tail.find('/');
  std::string bucket = tail.substr(0, slash);
  std::string name = slash == std::string::npos ? "" : tail.substr(slash + 1);
  if (req.method == "DELETE" && name.empty()) return remove(req, bucket);
  if (req.method == "POST" || req.method == "PUT") return upload(req, bucket, name);
  if (req.method == "GET" || req.method == "HEAD") return download(req, bucket, name);
  return storageError("405", "Method not allowed", "Method not allowed");
}

namespace {

// The caller, a leased connection, and the bucket check shared by every operation.
struct Scope {
  std::optional<Caller> caller;
  std::optional<PgPool::Lease> lease;
  std::optional<HttpResponse> refusal;
};

Scope open(PgPool& pool, const Jwt& jwt, const HttpRequest& req, const std::string& bucket) {
  Scope s;
  auto who = callerOf(req, jwt);
  if (!who.caller) {
    s.refusal =
        storageError("403", "Unauthorized",
                     who.failure.outcome == JwtCheck::Expired ? "jwt expired" : "invalid signature",
                     "InvalidJWT");
    return s;
  }
  auto lease = pool.acquire();
  if (!lease) {
    s.refusal = internalError();
    return s;
  }
  auto b = (*lease)->exec("SELECT public FROM storage.buckets WHERE id = $1", {bucket});
  if (!b.ok()) {
    s.refusal = internalError();
    return s;
  }
  bool isPublic = b.rows() == 1 && b.get(0, 0) == "t";
  // A private bucket does not exist for callers without a session.
  if (b.rows() == 0 || (!isPublic && who.caller->role == "anon")) {
    s.refusal = storageError("404", "Bucket not found", "Bucket not found", "NoSuchBucket");
    return s;
  }
  s.caller = who.caller;
  s.lease.emplace(std::move(lease.value()));
  return s;
}

}  // namespace

HttpResponse StorageService::upload(const HttpRequest& req, const std::string& bucket,
                                    const std::string& name) {
  if (!validKey(name))
    return storageError("400", "InvalidKey", "Invalid key: " + name, "InvalidKey");
  if (req.body.size() > config_.maxUploadBytes)
    return storageError("413", "Payload too large", "The object exceeded the maximum allowed size",
                        "EntityTooLarge");
  Scope s = open(pool_, jwt_, req, bucket);
  if (s.refusal) return *s.refusal;
  PgConnection& db = **s.lease;

  std::string bytes, mime, cache;
  std::string contentType = req.header("content-type").value_or("");
  FormFile form;
  if (contentType.rfind("multipart/form-data", 0) == 0) {
    if (!parseMultipart(contentType, req.body, form))
      return storageError("400", "Invalid request", "The file part is missing", "InvalidRequest");
    bytes = std::move(form.bytes);
    mime = form.contentType.empty() ? "application/octet-stream" : form.contentType;
    cache = form.cacheControl.empty() ? "no-cache" : "max-age=" + form.cacheControl;
  } else {
    bytes = req.body;
    mime = contentType.empty() ? "application/octet-stream" : contentType;
    cache = req.header("cache-control").value_or("no-cache");
  }
  bool upsert = req.header("x-upsert").value_or("false") == "true" || req.method == "PUT";

  if (!beginAs(db, *s.caller, req, false).ok()) return internalError();
  auto existing =
      db.exec("SELECT id::text FROM storage.objects WHERE bucket_id = $1 AND name = $2 FOR UPDATE",
              {bucket, name});
  if (!existing.ok()) return fromDb(existing);
  if (existing.rows() == 1 && !upsert)
    return storageError("409", "Duplicate", "The resource already exists", "Duplicate");

  std::string etag = "\"" + hexEncode(sha256(bytes)).substr(0, 32) + "\"";
  json metadata = {
      {"eTag", etag},          {"size", bytes.size()},          {"mimetype", mime},
      {"cacheControl", cache}, {"contentLength", bytes.size()}, {"httpStatusCode", 200}};
  std::string uid = s.caller->userId();
  std::string id = existing.rows() == 1 ? existing.get(0, 0) : randomUuid();

  // The bytes go to a temporary file first and replace the object's file only after the row
  // change has committed; a failed commit leaves the old bytes in place.
  fs::create_directories(config_.storageDir());
  fs::path finalPath = config_.storageDir() / id;
  fs::path tmpPath = config_.storageDir() / (id + "." + randomHex(6) + ".tmp");
  {
    std::ofstream out(tmpPath, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      fs::remove(tmpPath);
      return internalError();
    }
  }
  PgResult change;
  if (existing.rows() == 1) {
    change = db.exec(
        "UPDATE storage.objects SET metadata = $2::jsonb || jsonb_build_object('lastModified', "
        "now()), "
        "updated_at = now(), last_accessed_at = now(), version = $3, owner = nullif($4, '')::uuid, "
        "owner_id = nullif($4, '') WHERE id = $1::uuid",
        {id, metadata.dump(), randomUuid(), uid});
  } else {
    change = db.exec(
        "INSERT INTO storage.objects (id, bucket_id, name, owner, owner_id, metadata, version) "
        "VALUES ($1::uuid, $2, $3, nullif($4, '')::uuid, nullif($4, ''), "
        "$5::jsonb || jsonb_build_object('lastModified', now()), $6)",
        {id, bucket, name, uid, metadata.dump(), randomUuid()});
  }
  if (!change.ok() || !commit(db).ok()) {
    std::error_code ec;
    fs::remove(tmpPath, ec);
    return change.ok() ? internalError() : fromDb(change);
  }
  std::error_code ec;
  fs::rename(tmpPath, finalPath, ec);
  if (ec) return internalError();
  return HttpResponse::json(200, {{"Id", id}, {"Key", bucket + "/" + name}});
}

HttpResponse StorageService::download(const HttpRequest& req, const std::string& bucket,
                                      const std::string& name) {
  Scope s = open(pool_, jwt_, req, bucket);
  if (s.refusal) return *s.refusal;
  PgConnection& db = **s.lease;
  if (!beginAs(db, *s.caller, req, true).ok()) return internalError();
  auto r = db.exec(
      "SELECT id::text, coalesce(metadata, '{}')::text, "
      "to_char(updated_at AT TIME ZONE 'UTC', 'Dy, DD Mon YYYY HH24:MI:SS \"GMT\"') "
      "FROM storage.objects WHERE bucket_id = $1 AND name = $2",
      {bucket, name});
  if (!r.ok()) return fromDb(r);
  commit(db);
  if (r.rows() == 0) return storageError("404", "not_found", "Object not found", "NoSuchKey");
  std::ifstream in(config_.storageDir() / r.get(0, 0), std::ios::binary);
  if (!in) return storageError("404", "not_found", "Object not found", "NoSuchKey");
  HttpResponse resp;
  resp.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  json meta = json::parse(r.get(0, 1), nullptr, false);
  resp.set("Content-Type", meta.value("mimetype", "application/octet-stream"));
  resp.set("Cache-Control", meta.value("cacheControl", "no-cache"));
  resp.set("ETag", meta.value("eTag", ""));
  resp.set("Last-Modified", r.get(0, 2));
  if (req.method == "HEAD") resp.body.clear();
  return resp;
}

HttpResponse StorageService::remove(const HttpRequest& req, const std::string& bucket) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array() ||
      body["prefixes"].empty())
    return storageError("400", "Invalid request", "body must have required property 'prefixes'",
                        "InvalidRequest");
  std::vector<std::string> names;
  for (const auto& p : body["prefixes"])
    if (p.is_string()) names.push_back(p.get<std::string>());
  Scope s = open(pool_, jwt_, req, bucket);
  if (s.refusal) return *s.refusal;
  PgConnection& db = **s.lease;
  if (!beginAs(db, *s.caller, req, false).ok()) return internalError();
  auto r = db.exec(
      "WITH d AS (DELETE FROM storage.objects WHERE bucket_id = $1 AND name IN "
      "(SELECT jsonb_array_elements_text($2::jsonb)) RETURNING *) "
      "SELECT id::text, to_jsonb(d) - 'path_tokens' FROM d",
      {bucket, json(names).dump()});
  if (!r.ok()) return fromDb(r);
  if (!commit(db).ok()) return internalError();
  json out = json::array();
  for (int i = 0; i < r.rows(); ++i) {
    std::error_code ec;
    fs::remove(config_.storageDir() / r.get(i, 0), ec);
    out.push_back(json::parse(r.get(i, 1)));
  }
  return HttpResponse::json(200, out);
}

HttpResponse StorageService::list(const HttpRequest& req, const std::string& bucket) {
  json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (!body.is_object())
    return storageError("400", "Invalid request", "body must be an object", "InvalidRequest");
  std::string prefix = body.value("prefix", "");
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  if (!prefix.empty()) prefix += "/";
  long long limit = body.contains("limit") && body["limit"].is_number_integer()
                        ? body["limit"].get<long long>()
                        : 100;
  long long offset = body.contains("offset") && body["offset"].is_number_integer()
                         ? body["offset"].get<long long>()
                         : 0;
  std::string search = body.value("search", "");
  std::transform(search.begin(), search.end(), search.begin(), ::tolower);
  std::string column = "name", order = "asc";
  if (body.contains("sortBy") && body["sortBy"].is_object()) {
    column = body["sortBy"].value("column", "name");
    order = body["sortBy"].value("order", "asc");
  }
  if (column != "name" && column != "updated_at" && column != "created_at" &&
      column != "last_accessed_at")
    column = "name";

  Scope s = open(pool_, jwt_, req, bucket);
  if (s.refusal) return *s.refusal;
  PgConnection& db = **s.lease;
  if (!beginAs(db, *s.caller, req, true).ok()) return internalError();
  auto r = db.exec(
      "SELECT name, id::text, to_json(updated_at)#>>'{}', to_json(created_at)#>>'{}', "
      "to_json(last_accessed_at)#>>'{}', coalesce(metadata, 'null')::text "
      "FROM storage.objects WHERE bucket_id = $1 AND starts_with(name, $2)",
      {bucket, prefix});
  if (!r.ok()) return fromDb(r);
  commit(db);

  // One level below the prefix: files as they are, deeper names as their first folder.
  struct Entry {
    std::string name;
    json item;
  };
  std::vector<Entry> entries;
  std::map<std::string, bool> folders;
  for (int i = 0; i < r.rows(); ++i) {
    std::string rel = r.get(i, 0).substr(prefix.size());
    std::string lower = rel;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (!search.empty() && lower.rfind(search, 0) != 0) continue;
    size_t slash = rel.find('/');
    if (slash != std::string::npos) {
      std::string folder = rel.substr(0, slash);
      if (folders.emplace(folder, true).second)
        entries.push_back({folder,
                           {{"name", folder},
                            {"id", nullptr},
                            {"updated_at", nullptr},
                            {"created_at", nullptr},
                            {"last_accessed_at", nullptr},
                            {"metadata", nullptr}}});
      continue;
    }
    entries.push_back({rel,
                       {{"name", rel},
                        {"id", r.get(i, 1)},
                        {"updated_at", r.get(i, 2)},
                        {"created_at", r.get(i, 3)},
                        {"last_accessed_at", r.get(i, 4)},
                        {"metadata", json::parse(r.get(i, 5))}}});
  }
  bool desc = order == "desc";
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    std::string ka = column == "name"             ? a.name
                     : a.item[column].is_string() ? a.item[column].get<std::string>()
                                                  : "";
    std::string kb = column == "name"             ? b.name
                     : b.item[column].is_string() ? b.item[column].get<std::string>()
                                                  : "";
    if (ka == kb) return desc ? a.name > b.name : a.name < b.name;
    return desc ? ka > kb : ka < kb;
  });
  json out = json::array();
  for (long long i = std::max(0LL, offset);
       i < static_cast<long long>(entries.size()) &&
       static_cast<long long>(out.size()) < std::max(0LL, limit);
       ++i)
    out.push_back(entries[i].item);
  return HttpResponse::json(200, out);
}

}  // namespace qm::backend
