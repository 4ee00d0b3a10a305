/*
 * Stores, serves, lists and deletes object bytes for Storage-style routes, keeping each object's
 * metadata in storage.objects and its bytes in a file named after the object's id under the
 * storage directory. handle routes a request by method and path; each operation opens a Scope (the
 * caller from the JWT, a leased connection and the bucket check), then runs its statements in a
 * transaction begun with beginAs for that caller. Uploads write bytes to a temporary file and
 * rename it into place only after the row change commits. Deletes remove files only after their
 * rows commit. Row errors become Storage-shaped JSON bodies.
 */
#include "storage_service.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "caller.h"
#include "core/json_read.h"
#include "crypto_util.h"
#include "json_fields.h"

namespace qm::backend {

using nlohmann::json;
using qm::readJson;
namespace fs = std::filesystem;

namespace {

// Builds a Storage error body with statusCode, error and message, plus code when it is non-empty.
// The HTTP status is always 400: statusCode only goes into the body, so a caller that needs
// another HTTP status sets it afterwards, as tooLarge does.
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

// Maps SQLSTATE 42501 (insufficient privilege, which includes row-level security refusals) and
// 23505 (unique violation) to Storage errors; any other database failure becomes a 500.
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
  // The loop splits on '/', so a leading, trailing or doubled slash yields an empty segment:
  // "a//b" and "/a" both fail, "a/b.png" passes. Backslash and DEL are rejected along with control
  // characters.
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

// Finds key= case-insensitively, but reads the value from the unlowered header so its case is
// kept. A quoted value runs to the next quote; an unquoted one runs to ';' with trailing spaces
// and tabs cut. Returns "" when the key is absent.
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

// Parts start after "--boundary". Each part's content ends just before the next "\r\n--boundary",
// and "--" right after a delimiter closes the form. A part named cacheControl fills
// out.cacheControl. Only the first part that has a filename, or has no name, is taken as the file,
// with its Content-Type. A missing boundary, an unterminated header block or an unterminated part
// returns false, as does a form with no file part.
bool parseMultipart(const std::string& contentType, std::string_view body, FormFile& out) {
  std::string boundary = headerParam(contentType, "boundary");
  if (boundary.empty()) return false;
  std::string delim = "--" + boundary, nextDelim = "\r\n--" + boundary;
  size_t pos = body.find(delim);
  bool gotFile = false;
  while (pos != std::string_view::npos) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return false;
    // Part headers are read line by line from here; only Content-Disposition and Content-Type
    // matter.
    std::string head(body.substr(pos, headEnd - pos));
    size_t next = body.find(nextDelim, headEnd + 4);
    if (next == std::string_view::npos) return false;
    std::string_view content = body.substr(headEnd + 4, next - headEnd - 4);
    std::string disposition, partType;
    size_t line = 0;
    while (line < head.size()) {
      size_t eol = head.find("\r\n", line);
      std::string h = head.substr(line, eol == std::string::npos ? std::string::npos : eol - line);
      std::string lower = h;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower.rfind("content-disposition:", 0) == 0) disposition = h;
      if (lower.rfind("content-type:", 0) == 0) {
        // 13 is the length of "content-type:", so this keeps the value with its leading blanks
        // trimmed below.
        partType = h.substr(13);
        partType.erase(0, partType.find_first_not_of(" \t"));
      }
      if (eol == std::string::npos) break;
      line = eol + 2;
    }
    std::string name = headerParam(disposition, "name");
    bool isFile = disposition.find("filename") != std::string::npos || name.empty();
    if (name == "cacheControl")
      out.cacheControl = std::string(content);
    else if (isFile && !gotFile) {
      out.bytes = content;
      out.contentType = partType;
      gotFile = true;
    }
    // next points at the "\r\n" before the delimiter; skipping two bytes leaves pos on
    // "--boundary" for the next pass.
    pos = next + 2;
  }
  return gotFile;
}

// Accepts type/subtype with optional ;key=value or ;key="quoted" parameters, at most 255 bytes of
// printable ASCII. Anything passing can be sent back as a Content-Type header value.
bool validMediaType(const std::string& type) {
  static const std::regex re(
      R"(^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+)"
      R"((\s*;\s*[A-Za-z0-9!#$&^_.+-]+=([A-Za-z0-9!#$&^_.+-]+|"[^"\\]*"))*\s*$)");
  if (type.empty() || type.size() > 255) return false;
  if (std::any_of(type.begin(), type.end(), [](unsigned char c) { return c < 0x20 || c > 0x7e; }))
    return false;
  return std::regex_match(type, re);
}

// Compares only the lowercased base type before any ';', so "IMAGE/PNG; q=1" counts as image/png.
// Types listed here, plus any audio/ or video/ type, are served inline; download marks every other
// type as an attachment.
bool passiveMediaType(const std::string& type) {
  std::string base = type.substr(0, type.find(';'));
  base.erase(base.find_last_not_of(" \t") + 1);
  std::transform(base.begin(), base.end(), base.begin(), ::tolower);
  static const char* inline_[] = {
      "image/png",  "image/jpeg", "image/gif",  "image/webp",
      "image/avif", "image/bmp",  "text/plain", "application/octet-stream"};
  for (const char* t : inline_)
    if (base == t) return true;
  return base.rfind("audio/", 0) == 0 || base.rfind("video/", 0) == 0;
}

namespace {

// "object/<bucket>/<name>" and its authenticated/public forms; false for other routes.
bool objectPath(const std::string& rest, std::string& bucket, std::string& name) {
  std::string tail;
  // The longer roots come first: checked after "object/", "object/public/avatars/a.png" would take
  // "public" as the bucket. With "object/public/avatars/a/b.png", bucket is "avatars" and name is
  // "a/b.png"; with no slash after the bucket, name is empty.
  for (const char* root : {"object/authenticated/", "object/public/", "object/"}) {
    if (rest.rfind(root, 0) == 0) {
      tail = rest.substr(std::string(root).size());
      size_t slash = tail.find('/');
      bucket = tail.substr(0, slash);
      name = slash == std::string::npos ? "" : tail.substr(slash + 1);
      return true;
    }
  }
  return false;
}

HttpResponse tooLarge() {
  auto r = storageError("413", "Payload too large", "The object exceeded the maximum allowed size",
                        "EntityTooLarge");
  r.status = 413;
  return r;
}

// A request body's bytes: in memory, or mapped from the file it was streamed to.
class BodyBytes {
 public:
  // Request body kept in memory is viewed in place; a streamed body file is mapped read-only. An
  // empty file is not mapped, since mmap rejects a zero length, and gives an empty view. A failure
  // in open, fstat or mmap leaves ok() false. The descriptor can be closed right away because the
  // mapping stays valid after close.
  explicit BodyBytes(const HttpRequest& req) {
    if (req.bodyFile.empty()) {
      view_ = req.body;
      ok_ = true;
      return;
    }
    int fd = ::open(req.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      size_ = static_cast<size_t>(st.st_size);
      if (size_ == 0) {
        ok_ = true;
      } else {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
          map_ = p;
          view_ = std::string_view(static_cast<const char*>(p), size_);
          ok_ = true;
        }
      }
    }
    ::close(fd);
  }
  // Copies are deleted because each copy would unmap the same region in its destructor. view()
  // points into the request or the mapping, so it must not outlive either one.
  ~BodyBytes() {
    if (map_) ::munmap(map_, size_);
  }
  BodyBytes(const BodyBytes&) = delete;
  BodyBytes& operator=(const BodyBytes&) = delete;
  bool ok() const { return ok_; }
  std::string_view view() const { return view_; }

 private:
  bool ok_ = false;
  void* map_ = nullptr;
  size_t size_ = 0;
  std::string_view view_;
};

// A cacheControl form field or Cache-Control header worth keeping and echoing.
bool validCacheSeconds(const std::string& v) {
  // Up to 10 decimal digits, which upload turns into "max-age=N"; an empty value fails.
  return !v.empty() && v.size() <= 10 &&
         std::all_of(v.begin(), v.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}
// Printable ASCII of at most 255 bytes; an empty string passes.
bool validHeaderText(const std::string& v) {
  return v.size() <= 255 &&
         std::all_of(v.begin(), v.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

// True for POST or PUT on an object path with a non-empty name. The object/list/ routes are
// excluded because objectPath would read them as a bucket named "list".
bool StorageService::isUpload(const HttpRequest& req, const std::string& rest) {
  std::string bucket, name;
  return (req.method == "POST" || req.method == "PUT") && rest.rfind("object/list/", 0) != 0 &&
         objectPath(rest, bucket, name) && !name.empty();
}

// Applies only the key and token checks, with no database access. Routes that are not object paths
// return nullopt and are left to handle, which answers them itself.
std::optional<HttpResponse> StorageService::refuseUpload(const HttpRequest& req,
                                                         const std::string& rest) const {
  std::string bucket, name;
  if (!objectPath(rest, bucket, name)) return std::nullopt;
  if (!validKey(name))
    return storageError("400", "InvalidKey", "Invalid key: " + name, "InvalidKey");
  auto who = callerOf(req, jwt_);
  if (!who.caller)
    return storageError(
        "403", "Unauthorized",
        who.failure.outcome == JwtCheck::Expired ? "jwt expired" : "invalid signature",
        "InvalidJWT");
  return std::nullopt;
}

// Empties quillmark_local.removed_objects and deletes the file for each returned id. The
// error_code overload keeps a missing file from throwing. If the query fails, no files are
// touched.
void StorageService::sweepRemoved(PgConnection& db) {
  auto r = db.exec("DELETE FROM quillmark_local.removed_objects RETURNING id::text");
  if (!r.ok()) return;
  for (int i = 0; i < r.rows(); ++i) {
    std::error_code ec;
    fs::remove(config_.storageDir() / r.get(i, 0), ec);
  }
}

// "object/list/" is 12 characters, so substr(12) is the bucket name. A DELETE with no object name
// is a bulk delete by names in the body. The sweep runs afterwards on a separately acquired lease
// and is skipped when the pool has none.
HttpResponse StorageService::handle(const HttpRequest& req, const std::string& rest) {
  if (rest.rfind("object/list/", 0) == 0 && req.method == "POST") return list(req, rest.substr(12));
  std::string bucket, name;
  if (!objectPath(rest, bucket, name)) return storageError("404", "not_found", "Route not found");
  if (req.method == "DELETE" && name.empty()) {
    auto r = remove(req, bucket);
    if (auto lease = pool_.acquire()) sweepRemoved(**lease);
    return r;
  }
  if (req.method == "POST" || req.method == "PUT") return upload(req, bucket, name);
  if (req.method == "GET" || req.method == "HEAD") return download(req, bucket, name);
  return storageError("405", "Method not allowed", "Method not allowed");
}

namespace {

// The caller, a leased connection, and the bucket check shared by every operation.
struct Scope {
  // refusal set means the other two fields are empty; otherwise both are set and the lease stays
  // held for as long as the Scope lives.
  std::optional<Caller> caller;
  std::optional<PgPool::Lease> lease;
  std::optional<HttpResponse> refusal;
};

// The order is caller, then lease, then bucket lookup. A bad token therefore never takes a
// connection, and the bucket query runs before beginAs on that connection. "t" is PostgreSQL's
// text form of true.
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
  // Moving the lease into the Scope keeps the connection checked out until the operation returns.
  s.lease.emplace(std::move(lease.value()));
  return s;
}

}  // namespace

// Flow: key check, body bytes, a size check before parsing, Scope, extraction of bytes, type and
// cache from a form or raw body, type check, a size check after parsing, then a locked lookup, the
// row write, commit, and the file swap.
HttpResponse StorageService::upload(const HttpRequest& req, const std::string& bucket,
                                    const std::string& name) {
  if (!validKey(name))
    return storageError("400", "InvalidKey", "Invalid key: " + name, "InvalidKey");
  BodyBytes body(req);
  if (!body.ok()) return internalError();
  // A form's own lines and boundaries come on top of the file's bytes.
  if (body.view().size() > config_.maxUploadBytes + (1u << 20)) return tooLarge();
  Scope s = open(pool_, jwt_, req, bucket);
  if (s.refusal) return *s.refusal;
  PgConnection& db = **s.lease;

  std::string_view bytes;
  std::string mime, cache;
  std::string contentType = req.header("content-type").value_or("");
  bool rawFile = false;
  FormFile form;
  if (contentType.rfind("multipart/form-data", 0) == 0) {
    if (!parseMultipart(contentType, body.view(), form))
      return storageError("400", "Invalid request", "The file part is missing", "InvalidRequest");
    bytes = form.bytes;
    mime = form.contentType.empty() ? "application/octet-stream" : form.contentType;
    // A form's cacheControl is kept only as bare seconds, so "3600" becomes "max-age=3600". A raw
    // body's Cache-Control header is kept as given if it is printable ASCII.
    cache = validCacheSeconds(form.cacheControl) ? "max-age=" + form.cacheControl : "no-cache";
  } else {
    bytes = body.view();
    // rawFile is set only for a non-form body streamed to disk; that file then serves directly as
    // the temporary file.
    rawFile = !req.bodyFile.empty();
    mime = contentType.empty() ? "application/octet-stream" : contentType;
    cache = req.header("cache-control").value_or("no-cache");
    if (!validHeaderText(cache)) cache = "no-cache";
  }
  // The type is stored and sent back as a header: it must be one.
  if (!validMediaType(mime))
    return storageError("415", "invalid_mime_type", "The media type of the upload is not valid",
                        "InvalidMimeType");
  if (bytes.size() > config_.maxUploadBytes) return tooLarge();
  // PUT always overwrites. POST overwrites only when x-upsert is exactly "true".
  bool upsert = req.header("x-upsert").value_or("false") == "true" || req.method == "PUT";

  if (!beginAs(db, *s.caller, req, false).ok()) return internalError();
  // FOR UPDATE locks an existing row, so concurrent uploads of the same name wait for one another
  // within their transactions.
  auto existing =
      db.exec("SELECT id::text FROM storage.objects WHERE bucket_id = $1 AND name = $2 FOR UPDATE",
              {bucket, name});
  if (!existing.ok()) return fromDb(existing);
  if (existing.rows() == 1 && !upsert)
    return storageError("409", "Duplicate", "The resource already exists", "Duplicate");

  // The quoted first 32 hex characters, which is 128 bits, of the SHA-256 of the stored bytes.
  std::string etag = "\"" + hexEncode(sha256(bytes)).substr(0, 32) + "\"";
  json metadata = {
      {"eTag", etag},          {"size", bytes.size()},          {"mimetype", mime},
      {"cacheControl", cache}, {"contentLength", bytes.size()}, {"httpStatusCode", 200}};
  std::string uid = s.caller->userId();
  // An overwrite keeps the existing id, so the rename below replaces the same file. Every write
  // gets a fresh version uuid.
  std::string id = existing.rows() == 1 ? existing.get(0, 0) : randomUuid();

  // The bytes go to a temporary file first and replace the object's file only after the row
  // change has committed; a failed commit leaves the old bytes in place. A raw body already
  // streamed to a file is that temporary file.
  std::error_code ec;
  fs::create_directories(config_.storageDir(), ec);
  fs::path finalPath = config_.storageDir() / id;
  fs::path tmpPath =
      rawFile ? fs::path(req.bodyFile) : config_.storageDir() / (id + "." + randomHex(6) + ".tmp");
  if (!rawFile) {
    std::ofstream out(tmpPath, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      fs::remove(tmpPath, ec);
      return internalError();
    }
  }
  // Only a temporary file this method created is deleted; a streamed request body file is left
  // alone.
  auto discard = [&] {
    if (!rawFile) fs::remove(tmpPath, ec);
  };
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
    discard();
    // A failed statement is mapped through fromDb; a statement that succeeded but failed to commit
    // gives a 500.
    return change.ok() ? internalError() : fromDb(change);
  }
  fs::rename(tmpPath, finalPath, ec);
  if (ec) {
    discard();
    return internalError();
  }
  return HttpResponse::json(200, {{"Id", id}, {"Key", bucket + "/" + name}});
}

HttpResponse StorageService::download(const HttpRequest& req, const std::string& bucket,
                                      const std::string& name) {
  // A row found whose file is missing gets the same 404 as a missing row. The transaction is
  // committed right after the read, before the file is opened.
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
  // Metadata that is not valid JSON becomes an empty object, so each header below falls back to
  // its default.
  json meta = readJson(r.get(0, 1)).value_or(json::object());
  // Stored values become headers: anything that is not a clean header value is replaced.
  std::string mime = stringField(meta, "mimetype", "application/octet-stream");
  if (!validMediaType(mime)) mime = "application/octet-stream";
  std::string cache = stringField(meta, "cacheControl", "no-cache");
  if (!validHeaderText(cache)) cache = "no-cache";
  std::string etag = stringField(meta, "eTag");
  if (!validHeaderText(etag)) etag.clear();
  resp.set("Content-Type", mime);
  resp.set("Cache-Control", cache);
  resp.set("ETag", etag);
  // Already formatted by the query as an HTTP date in GMT.
  resp.set("Last-Modified", r.get(0, 2));
  // Stored bytes are never run as a page of this origin: no sniffing, no scripts, and anything
  // a browser could execute comes as a download.
  resp.set("X-Content-Type-Options", "nosniff");
  resp.set("Content-Security-Policy", "default-src 'none'; sandbox");
  if (!passiveMediaType(mime)) resp.set("Content-Disposition", "attachment");
  // The file is still read for HEAD and then dropped, so headers match a GET while no body is
  // sent.
  if (req.method == "HEAD") resp.body.clear();
  return resp;
}

// The "prefixes" entries are matched as exact names, not as prefixes. Non-string entries are
// skipped, so a list with only numbers deletes nothing and returns []. Files are removed only
// after commit, so a rolled-back delete leaves the bytes in place. The response lists the deleted
// rows without path_tokens.
HttpResponse StorageService::remove(const HttpRequest& req, const std::string& bucket) {
  json body = readJson(req.body).value_or(json());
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
    out.push_back(readJson(r.get(i, 1)).value_or(json()));
  }
  return HttpResponse::json(200, out);
}

// Reads every object under the prefix, then folds the names into one directory level, filters,
// sorts and pages them in memory.
HttpResponse StorageService::list(const HttpRequest& req, const std::string& bucket) {
  json body = req.body.empty() ? json::object() : readJson(req.body).value_or(json());
  if (!body.is_object())
    return storageError("400", "Invalid request", "body must be an object", "InvalidRequest");
  std::string prefix = stringField(body, "prefix");
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  // Slashes at both ends are trimmed and one is added back, so "/docs//" becomes "docs/"; an empty
  // prefix lists the bucket root.
  if (!prefix.empty()) prefix += "/";
  long long limit = body.contains("limit") && body["limit"].is_number_integer()
                        ? body["limit"].get<long long>()
                        : 100;
  long long offset = body.contains("offset") && body["offset"].is_number_integer()
                         ? body["offset"].get<long long>()
                         : 0;
  std::string search = stringField(body, "search");
  // search is a case-insensitive prefix match on the name relative to the listing prefix.
  std::transform(search.begin(), search.end(), search.begin(), ::tolower);
  std::string column = "name", order = "asc";
  if (body.contains("sortBy") && body["sortBy"].is_object()) {
    column = stringField(body["sortBy"], "column", "name");
    order = stringField(body["sortBy"], "order", "asc");
  }
  // Only these names are accepted, because the column is used as a key into each entry's JSON in
  // the sort below; anything else sorts by name.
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
    // With prefix "docs/" and rows "docs/a.txt", "docs/img/x.png" and "docs/img/y.png", the
    // entries are the file "a.txt" and a single folder "img" with null fields.
    std::string rel = r.get(i, 0).substr(prefix.size());
    std::string lower = rel;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (!search.empty() && lower.rfind(search, 0) != 0) continue;
    size_t slash = rel.find('/');
    if (slash != std::string::npos) {
      std::string folder = rel.substr(0, slash);
      // The map keeps one folder entry per first segment, however many objects lie under it.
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
                        {"metadata", readJson(r.get(i, 5)).value_or(json())}}});
  }
  // Any order other than "desc" sorts ascending.
  bool desc = order == "desc";
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    // Timestamps are compared as strings. Folders have null timestamps, which become "", so they
    // sort before files when ascending. Equal keys fall back to the name in the same direction.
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
  // A negative offset or limit counts as 0, so limit -5 returns an empty array; an offset past the
  // end does too.
  for (long long i = std::max(0LL, offset);
       i < static_cast<long long>(entries.size()) &&
       static_cast<long long>(out.size()) < std::max(0LL, limit);
       ++i)
    out.push_back(entries[i].item);
  return HttpResponse::json(200, out);
}

}  // namespace qm::backend
