/*
 * Builds and runs one backend instance. loadOrCreateKeys fills in the JWT secret and the anon and
 * service keys before a BackendApp is built, because its Jwt member is made from config.jwtSecret.
 * start() migrates the database, clears leftover storage files and opens the pool. The network
 * layer then calls refuseBeforeBody and bodyPlan before reading a body, and handle() routes by
 * path prefix to the auth, REST or storage service. Answers from handle, refuseBeforeBody and
 * payloadTooLarge carry CORS headers, and an exception thrown while routing becomes a 500.
 */
#include "backend_app.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "crypto_util.h"
#include "migrations.h"

namespace qm::backend {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns nullopt only when the file cannot be opened. Trailing CR and LF are stripped because
// writeSecretFile appends a newline.
std::optional<std::string> readSmallFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Written private to the owner, and renamed into place so that it is never seen half written.
Status writeSecretFile(const fs::path& p, const std::string& text) {
  // The temporary file sits beside the target, so the rename stays within one folder. The mode is
  // narrowed to 0600 before the rename, so the final name never appears with wider rights.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text << "\n";
    if (!out) return Status::failure("cannot write " + tmp.string());
  }
  ::chmod(tmp.c_str(), 0600);
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) return Status::failure("cannot write " + p.string());
  return {};
}

// These requests skip checkKey entirely. Authorize is exempt only for GET and consent only for
// POST, while health is exempt for any method.
bool browserPage(const HttpRequest& req) {
  // Pages a browser navigates to carry no key.
  return (req.path == "/auth/v1/authorize" && req.method == "GET") ||
         (req.path == "/auth/v1/authorize/consent" && req.method == "POST") ||
         req.path == "/auth/v1/health";
}

HttpResponse withCors(HttpResponse r) {
  r.set("Access-Control-Allow-Origin", "*");
  r.set("Access-Control-Expose-Headers",
        "Content-Range, X-Supabase-Api-Version, x-sb-error-code, Content-Length, ETag");
  return r;
}

}  // namespace

Status loadOrCreateKeys(BackendConfig& config) {
  std::error_code ec;
  fs::create_directories(config.dataDir, ec);
  if (ec) return Status::failure("cannot create " + config.dataDir.string());
  ::chmod(config.dataDir.c_str(), 0700);
  fs::path secretPath = config.dataDir / "jwt_secret";
  auto secret = readSmallFile(secretPath);
  // A missing or short secret is replaced. 48 random bytes encoded as base64url give 64
  // characters, well above the 32-character minimum.
  if (!secret || secret->size() < 32) {
    secret = base64UrlEncode(randomBytes(48));
    if (auto s = writeSecretFile(secretPath, *secret); !s) return s;
    std::fprintf(stderr, "[backend] made a new JWT secret in %s\n", secretPath.c_str());
  }
  config.jwtSecret = *secret;
  Jwt jwt(config.jwtSecret);
  // The keys are signed with the secret; keys from an older secret are replaced.
  auto key = [&](const char* file, const char* role) -> Result<std::string> {
    fs::path p = config.dataDir / file;
    auto existing = readSmallFile(p);
    // An existing key is kept only if it verifies under the current secret and has not expired.
    // Otherwise it is signed anew, valid for 10*365*24*3600 = 315,360,000 seconds.
    if (existing && jwt.verify(*existing, unixNow()).outcome == JwtCheck::Valid) return *existing;
    long long now = unixNow();
    std::string token = jwt.sign({{"iss", "supabase"},
                                  {"ref", "local"},
                                  {"role", role},
                                  {"iat", now},
                                  {"exp", now + 10LL * 365 * 24 * 3600}});
    if (auto s = writeSecretFile(p, token); !s) return Error{s.message()};
    return token;
  };
  auto anon = key("anon_key", "anon");
  if (!anon) return anon.status();
  auto service = key("service_role_key", "service_role");
  if (!service) return service.status();
  config.anonKey = *anon;
  config.serviceKey = *service;
  return {};
}

// Members are initialised in declaration order, so config_ holds the secret before jwt_ reads it.
// Likewise pool_ and jwt_ exist before the services take references to them.
BackendApp::BackendApp(BackendConfig config, std::string conninfo, int poolSize)
    : config_(std::move(config)),
      conninfo_(std::move(conninfo)),
      jwt_(config_.jwtSecret),
      pool_(conninfo_, poolSize),
      auth_(config_, pool_, jwt_),
      rest_(pool_, jwt_),
      storage_(config_, pool_, jwt_) {}

// A configured siteUrl is kept. Only an empty one falls back to the bound address.
void BackendApp::setBaseUrl(const std::string& url) {
  config_.baseUrl = url;
  if (config_.siteUrl.empty()) config_.siteUrl = url;
}

// Migrations run before anything else touches the database, and a failure there stops the start.
// Failures to create the folders are ignored here.
Status BackendApp::start() {
  auto db = PgConnection::open(conninfo_);
  if (!db) return db.status();
  if (auto s = applyMigrations(**db); !s) return s;
  auth_.ensureAdmins(**db);
  std::error_code ec;
  fs::create_directories(config_.outboxDir(), ec);
  fs::create_directories(config_.storageDir(), ec);
  // Files of objects removed while the server was down, and uploads cut off by a stop.
  storage_.sweepRemoved(**db);
  // Only names starting with "incoming-" are removed, which matches the names newUploadPath hands
  // out.
  for (const auto& f : fs::directory_iterator(config_.storageDir(), ec))
    if (f.path().filename().string().rfind("incoming-", 0) == 0) fs::remove(f.path(), ec);
  return pool_.start();
}

// A user's access token that claims role anon is still refused here, because it carries a sub
// claim.
bool BackendApp::validApiKey(const std::string& key) const {
  if (key.empty()) return false;
  // Project keys only (the anon and service keys), not a user's access token.
  auto check = jwt_.verify(key, unixNow());
  if (check.outcome != JwtCheck::Valid) return false;
  std::string role = check.claims.value("role", "");
  return (role == "anon" || role == "service_role") && !check.claims.contains("sub");
}

HttpResponse BackendApp::handle(const HttpRequest& req) {
  // Preflight requests are answered before any key check. The 86400-second max age lets a browser
  // reuse the answer for a day.
  if (req.method == "OPTIONS") {
    auto r = HttpResponse::empty(204);
    r.set("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    r.set("Access-Control-Allow-Headers",
          "authorization, apikey, content-type, x-client-info, x-supabase-api-version, "
          "accept-profile, content-profile, prefer, range, x-upsert, cache-control, x-metadata, "
          "x-retry-count");
    r.set("Access-Control-Max-Age", "86400");
    return withCors(r);
  }
  try {
    return withCors(route(req));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[backend] %s %s failed: %s\n", req.method.c_str(), req.path.c_str(),
                 e.what());
    return withCors(HttpResponse::json(500, {{"message", "Internal server error"}}));
  }
}

// The apikey header is checked first, and the apikey query parameter is the fallback. The browser
// pages return nullopt here, so they need no key.
std::optional<HttpResponse> BackendApp::checkKey(const HttpRequest& req) const {
  if (browserPage(req)) return std::nullopt;
  auto key = req.header("apikey");
  if (!key) key = req.param("apikey");
  if (!key)
    return HttpResponse::json(401,
                              {{"message", "No API key found in request"},
                               {"hint", "No `apikey` request header or url param was found."}});
  if (!validApiKey(*key))
    return HttpResponse::json(
        401, {{"message", "Invalid API key"},
              {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
  return std::nullopt;
}

// These answers never pass through handle(), so they add CORS headers themselves.
std::optional<HttpResponse> BackendApp::refuseBeforeBody(const HttpRequest& req) {
  if (req.method == "OPTIONS") return std::nullopt;
  if (auto refusal = checkKey(req)) return withCors(*refusal);
  // substr(12) drops the 12-character "/storage/v1/" prefix, in the form StorageService expects.
  if (req.path.rfind("/storage/v1/", 0) == 0 && StorageService::isUpload(req, req.path.substr(12)))
    if (auto refusal = storage_.refuseUpload(req, req.path.substr(12))) return withCors(*refusal);
  return std::nullopt;
}

// An upload's limit is the configured maximum plus 1 MiB for multipart framing; the default 50 MiB
// thus becomes 51 MiB. Any other path not under rest or storage gets 64 KiB.
BackendApp::BodyPlan BackendApp::bodyPlan(const HttpRequest& req) const {
  if (req.path.rfind("/storage/v1/", 0) == 0 && StorageService::isUpload(req, req.path.substr(12)))
    return {config_.maxUploadBytes + (1u << 20), true};  // room for a form's own lines
  if (req.path.rfind("/rest/v1/", 0) == 0) return {config_.maxJsonBodyBytes, false};
  // Lists of object names to delete (up to a thousand a call) and listing options.
  if (req.path.rfind("/storage/v1/", 0) == 0) return {1u << 20, false};
  return {64u * 1024, false};
}

// Each service gets a 413 body in its own error shape: storage, REST, or auth and anything else.
HttpResponse BackendApp::payloadTooLarge(const HttpRequest& req) const {
  HttpResponse r;
  if (req.path.rfind("/storage/v1/", 0) == 0)
    r = HttpResponse::json(413, {{"statusCode", "413"},
                                 {"error", "Payload too large"},
                                 {"message", "The object exceeded the maximum allowed size"},
                                 {"code", "EntityTooLarge"}});
  else if (req.path.rfind("/rest/v1/", 0) == 0)
    r = HttpResponse::json(413, {{"code", "PGRST413"},
                                 {"details", nullptr},
                                 {"hint", nullptr},
                                 {"message", "Payload Too Large"}});
  else
    r = HttpResponse::json(413, {{"code", "request_too_large"},
                                 {"error_code", "request_too_large"},
                                 {"message", "Request body too large"}});
  return withCors(r);
}

std::string BackendApp::newUploadPath() const {
  return (config_.storageDir() / ("incoming-" + randomHex(12) + ".tmp")).string();
}

// Only GET on health qualifies. Other methods on that path go through the normal handling.
bool BackendApp::answersAtOnce(const HttpRequest& req) const {
  return req.path == "/auth/v1/health" && req.method == "GET";
}

// The key check is repeated here, so that calling handle() alone still refuses requests without a
// valid key. The substr(9) calls strip "/auth/v1/" or "/rest/v1/", both 9 characters.
HttpResponse BackendApp::route(const HttpRequest& req) {
  auto under = [&](const std::string& root) { return req.path.rfind(root, 0) == 0; };
  if (auto refusal = checkKey(req)) return *refusal;
  if (under("/auth/v1/")) return auth_.handle(req, req.path.substr(9));
  if (under("/rest/v1/")) {
    auto r = rest_.handle(req, req.path.substr(9));
    // A remote function may have removed stored objects (account removal): their files go too.
    if (under("/rest/v1/rpc/") && r.status < 300)
      if (auto lease = pool_.acquire()) storage_.sweepRemoved(**lease);
    return r;
  }
  if (under("/storage/v1/")) return storage_.handle(req, req.path.substr(12));
  return HttpResponse::json(404, {{"message", "no Route matched with those values"}});
}

}  // namespace qm::backend
