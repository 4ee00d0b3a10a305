#include "web/web_server.h"

#include "core/async.h"  // <utility> before any Asio header

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include "app/page.h"
#include "app/page_import.h"
#include "app/preferences.h"
#include "attachments/attachment_loader.h"
#include "attachments/display_type.h"
#include "attachments/upload_tickets.h"
#include "bridge/method_table.h"
#include "content/messages.h"
#include "interchange/backup_tickets.h"
#include "interchange/jex_export.h"
#include "web/device_registry.h"
#include "web/http_rules.h"

namespace qm {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::filesystem::path defaultUiDir() {
#ifdef QUILLMARK_UI_DIR
  return QUILLMARK_UI_DIR;
#else
  return "ui";
#endif
}

namespace {

constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxTarget = 8 * 1024;
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
constexpr std::size_t kMaxRequestsInFlight = 64;
// A public note page only sends small requests, and its shared notes are read with this cap.
constexpr std::size_t kMaxPublicMessage = 16 * 1024;
constexpr std::size_t kMaxSharedNoteAnswer = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxUploadBody =
    std::max<std::uint64_t>(PageImport::MAX_FILE_BYTES, MAX_ATTACHMENT_BYTES);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// One page's socket: the bridge page behind it and the queue of outgoing text frames (frames
// must not be written concurrently). A page that does not read its answers would make the queue
// grow without end: past maxQueued bytes its socket is closed instead.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(tcp::socket socket, std::size_t maxQueued)
      : ws(std::move(socket)), maxQueued(maxQueued) {}
  websocket::stream<beast::tcp_stream> ws;
  std::string deviceId;      // whose cookie opened it
  std::weak_ptr<Page> page;  // its session decides which attachments the device may load
  std::deque<std::string> outgoing;
  std::size_t queued = 0;  // bytes in outgoing and in the frame being written
  std::size_t maxQueued;
  bool writing = false;
  bool closed = false;

  void send(std::string text) {
    if (closed) return;
    if (queued + text.size() > maxQueued) {
      std::cerr << "[web] closing a page socket that left " << queued << " bytes unread\n";
      closed = true;
      outgoing.clear();
      beast::error_code ec;
      beast::get_lowest_layer(ws).socket().close(ec);
      return;
    }
    queued += text.size();
    outgoing.push_back(std::move(text));
    if (writing) return;
    writing = true;
    spawnDetached(ws.get_executor(), drain(shared_from_this()), "web");
  }

  static Task<void> drain(std::shared_ptr<Connection> self) {
    while (!self->outgoing.empty() && !self->closed) {
      std::string text = std::move(self->outgoing.front());
      self->outgoing.pop_front();
      beast::error_code ec;
      self->ws.text(true);
      co_await self->ws.async_write(asio::buffer(text),
                                    asio::redirect_error(asio::use_awaitable, ec));
      self->queued -= std::min(self->queued, text.size());
      if (ec) {
        self->closed = true;
        break;
      }
    }
    self->writing = false;
  }
};

// Counts a socket as open for as long as the coroutine serving it holds this.
struct SocketSlot {
  explicit SocketSlot(std::shared_ptr<std::size_t> count) : count(std::move(count)) {
    ++*this->count;
  }
  SocketSlot(SocketSlot&& other) noexcept : count(std::move(other.count)) {}
  SocketSlot& operator=(SocketSlot&&) = delete;
  ~SocketSlot() {
    if (count) --*count;
  }
  std::shared_ptr<std::size_t> count;
};

}  // namespace

struct WebServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, Scheduler& scheduler, WebServerConfig config)
      : io(io),
        scheduler(scheduler),
        config(std::move(config)),
        acceptor(io),
        devices(io.get_executor(), this->config.dataDir, scheduler.clock(), writer,
                {this->config.newDeviceBurst, this->config.newDeviceInterval}) {}

  asio::io_context& io;
  Scheduler& scheduler;
  WebServerConfig config;
  tcp::acceptor acceptor;
  BackgroundFileWriter writer;  // the devices' storage files; outlives the devices
  // Stand-ins for devices whose folder could not be made: their pages show why.
  std::map<std::string, std::unique_ptr<Device>> unwritableDevices;
  DeviceRegistry devices;
  // Open sockets; shared with the coroutines that hold one, which may outlive this object.
  std::shared_ptr<std::size_t> openSockets = std::make_shared<std::size_t>(0);
  std::vector<std::string> hosts;
  std::set<std::shared_ptr<Connection>> connections;
  std::set<std::shared_ptr<beast::tcp_stream>> plain;  // HTTP keep-alive sockets
  AttachmentLoader attachments;
  bool stopping = false;
  std::size_t openPages = 0;
  Waiters pagesClosed;
  asio::thread_pool exportWorker{1};  // formats backups off the interface thread
  // Public note pages: no device, so no storage, databases or locks of their own. Their shared
  // notes are read with one client that never holds an account.
  StoreCache noStores{io.get_executor(), config.dataDir / "devices" / "none"};
  std::shared_ptr<sync::BackendClient> sharedNotesClient;
  double publicTokens = static_cast<double>(config.publicRequestBurst);
  TimePoint publicRefilled{};

  bool takePublicToken() {
    const TimePoint now = scheduler.now();
    if (now > publicRefilled && config.publicRequestInterval.count() > 0) {
      const double earned = static_cast<double>((now - publicRefilled).count()) /
                            static_cast<double>(config.publicRequestInterval.count());
      publicTokens = std::min(static_cast<double>(config.publicRequestBurst),
                              publicTokens + (publicRefilled == TimePoint{} ? 0.0 : earned));
    }
    publicRefilled = now;
    if (publicTokens < 1.0) return false;
    publicTokens -= 1.0;
    return true;
  }

  Response answer(const Request& req, http::status status, std::string body,
                  std::string_view type = "text/plain; charset=utf-8") {
    Response res{status, req.version()};
    res.set(http::field::server, "quillmark-web");
    res.set(http::field::content_type, std::string(type));
    res.set("Content-Security-Policy", std::string(contentSecurityPolicy()));
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
    res.set("Permissions-Policy", std::string(permissionsPolicy()));
    res.set("Cross-Origin-Opener-Policy", "same-origin");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.set(http::field::cache_control, "no-cache");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  std::optional<std::string> deviceIdOf(const Request& req) {
    auto cookie = req.find(http::field::cookie);
    if (cookie == req.end()) return std::nullopt;
    return cookieValue(std::string_view(cookie->value().data(), cookie->value().size()),
                       DEVICE_COOKIE);
  }

  Device* deviceOf(const Request& req) {
    auto id = deviceIdOf(req);
    return id ? devices.find(*id) : nullptr;
  }

  // Host on every request, Origin whenever the browser sends one.
  bool trusted(const Request& req) {
    auto host = req.find(http::field::host);
    if (host == req.end() ||
        !hostAllowed(hosts, std::string_view(host->value().data(), host->value().size()))) {
      return false;
    }
    auto origin = req.find(http::field::origin);
    if (origin != req.end() &&
        !originAllowed(hosts, std::string_view(origin->value().data(), origin->value().size()))) {
      return false;
    }
    return true;
  }

  Response handleHttp(const Request& req) {
    if (!trusted(req)) return answer(req, http::status::forbidden, "Forbidden\n");
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Response res = answer(req, http::status::method_not_allowed, "Method not allowed\n");
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    const std::string_view target(req.target().data(), req.target().size());
    if (target == "/ws" || target.starts_with("/ws?")) {
      return answer(req, http::status::bad_request, "WebSocket only\n");
    }
    auto file = resolveStaticFile(config.uiDir, target);
    if (!file) return answer(req, http::status::not_found, "Not found\n");
    std::ifstream in(*file, std::ios::binary);
    if (!in) return answer(req, http::status::not_found, "Not found\n");
    std::stringstream body;
    body << in.rdbuf();
    std::string bytes = body.str();

    // A page keeps the id it has (its device may not exist until its socket opens) or gets a
    // fresh one.
    const bool page = file->extension() == ".html";
    Device* device = page ? deviceOf(req) : nullptr;
    std::optional<std::string> newCookie;
    if (page && !device) {
      const auto id = deviceIdOf(req);
      if (!id || !devices.issued(*id)) {
        const std::string fresh = devices.issue();
        if (!fresh.empty()) newCookie = deviceCookieHeader(fresh);
      }
    }
    if (page && file->filename() == "index.html") {
      bytes = withTexts(std::move(bytes), msg::viewTextsForHtml());
      if (device) {
        if (auto theme = device->storage.get("theme")) bytes = withTheme(std::move(bytes), *theme);
      }
    }
    Response res = answer(req, http::status::ok, std::move(bytes), mimeTypeFor(*file));
    if (newCookie) res.set(http::field::set_cookie, *newCookie);
    if (req.method() == http::verb::head) {
      const auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    }
    return res;
  }

  // ---- Attachments ----------------------------------------------------------------------------
  // A device loads an attachment only through a page of its own whose open session holds it;
  // any other id (another user's included) is simply not found.

  std::shared_ptr<Repository> ownerOf(std::string_view deviceId, std::string_view attachmentId) {
    for (const auto& conn : connections) {
      if (conn->deviceId != deviceId) continue;
      auto page = conn->page.lock();
      auto repo = page ? page->repository() : nullptr;
      if (repo && AttachmentLoader::record(*repo, attachmentId)) return repo;
    }
    return nullptr;
  }

  bool deviceHolds(std::string_view deviceId, const std::shared_ptr<Repository>& repo) {
    for (const auto& conn : connections) {
      if (conn->deviceId != deviceId) continue;
      auto page = conn->page.lock();
      if (page && page->repository() == repo) return true;
    }
    return false;
  }

  static bool validAttachmentId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
  }

  // GET /attachments/<id>[?download] and /attachments/<id>/thumbnail.
  Task<Response> serveAttachment(const Request& req) {
    if (!trusted(req)) co_return answer(req, http::status::forbidden, "Forbidden\n");
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Response res = answer(req, http::status::method_not_allowed, "Method not allowed\n");
      res.set(http::field::allow, "GET, HEAD");
      co_return res;
    }
    std::string_view rest(req.target().data(), req.target().size());
    rest.remove_prefix(std::string_view("/attachments/").size());
    std::string_view query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      query = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    bool thumbnail = false;
    if (rest.ends_with("/thumbnail")) {
      thumbnail = true;
      rest.remove_suffix(std::string_view("/thumbnail").size());
    }
    const bool download = query == "download" || query.starts_with("download=");
    Device* device = deviceOf(req);
    if (!validAttachmentId(rest) || !device) {
      co_return answer(req, http::status::not_found, "Not found\n");
    }
    const std::string id(rest);
    auto repo = ownerOf(device->id, id);
    RecordPtr record = repo ? AttachmentLoader::record(*repo, id) : nullptr;
    if (!record) co_return answer(req, http::status::not_found, "Not found\n");
    const std::string mime(record->str(field::mime));
    if (thumbnail && !mime.starts_with("image/")) {
      co_return answer(req, http::status::not_found, "Not found\n");
    }
    // Plain statements around co_await: GCC 12 mishandles it inside a conditional expression.
    SharedBytes data;
    if (thumbnail) {
      data = co_await attachments.thumbnail(repo, id);
    } else {
      data = co_await attachments.bytes(repo, id);
    }
    if (!data) co_return answer(req, http::status::not_found, "Not found\n");

    Response res = answer(req, http::status::ok, std::string(*data),
                          thumbnail ? std::string("image/png") : safeDisplayType(mime));
    if (!thumbnail) {
      res.set(
          http::field::content_disposition,
          contentDisposition(download || !showableInPlace(mime), record->str(field::file_name)));
    }
    // An attachment's bytes never change under its id.
    res.set(http::field::cache_control, "private, max-age=86400");
    if (req.method() == http::verb::head) {
      const auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    }
    co_return res;
  }

  // The head of POST /attachments/upload/<secret>: whether its body may be read, and for which
  // ticket. Refused before a byte of the body is taken.
  std::variant<UploadTicket, std::pair<http::status, std::string>> admitUpload(
      const http::request_parser<http::string_body>& parser) {
    using Refusal = std::pair<http::status, std::string>;
    const Request& req = parser.get();
    // A page's own fetch always carries its Origin; a cross-site form never reaches this.
    if (!trusted(req) || req.find(http::field::origin) == req.end()) {
      return Refusal{http::status::forbidden, "Forbidden\n"};
    }
    Device* device = deviceOf(req);
    if (!device) return Refusal{http::status::forbidden, "Forbidden\n"};
    const auto length = parser.content_length();
    if (!length) return Refusal{http::status::length_required, "Length required\n"};
    if (*length > static_cast<std::uint64_t>(MAX_ATTACHMENT_BYTES)) {
      return Refusal{http::status::payload_too_large, "Payload too large\n"};
    }
    std::string_view target(req.target().data(), req.target().size());
    target.remove_prefix(std::string_view("/attachments/upload/").size());
    auto ticket = UploadTickets::shared().take(target, scheduler.now());
    if (!ticket || ticket->importFile) return Refusal{http::status::not_found, "Not found\n"};
    auto repo = ticket->repo.lock();
    if (!repo || !deviceHolds(device->id, repo)) {
      return Refusal{http::status::not_found, "Not found\n"};
    }
    if (*length != static_cast<std::uint64_t>(ticket->size)) {
      return Refusal{http::status::bad_request, "Size differs from the announced one\n"};
    }
    return std::move(*ticket);
  }

  // The whole body has arrived: the bytes are stored, then the record is made; the answer
  // tells the view what to insert.
  Task<Response> storeUpload(Request req, UploadTicket ticket) {
    auto repo = ticket.repo.lock();
    if (!repo || !repo->getLive(Kind::Notes, ticket.noteId)) {
      co_return answer(req, http::status::not_found, "Not found\n");
    }
    FileData file{ticket.name, ticket.mime, ticket.size, std::move(req.body())};
    Result<RecordPtr> added =
        co_await repo->addAttachment(ticket.noteId, std::move(file), ticket.userId);
    if (!added || !*added) {
      std::cerr << "[web] storing an upload failed: " << (added ? "" : added.message()) << "\n";
      co_return answer(req, http::status::internal_server_error, "Not stored\n");
    }
    const Record& r = **added;
    const nlohmann::json body = {{"id", r.id()},
                                 {"fileName", r.str(field::file_name)},
                                 {"mime", r.str(field::mime)},
                                 {"size", ticket.size}};
    co_return answer(req, http::status::ok, dumpMessage(body), "application/json");
  }

  // ---- Import uploads --------------------------------------------------------------------------
  // A file chosen for an import goes to its own temporary file as it arrives (an export can be
  // far larger than memory should hold); the page's import reads it from there.

  std::variant<UploadTicket, std::pair<http::status, std::string>> admitImportUpload(
      const http::request_parser<http::string_body>& parser) {
    using Refusal = std::pair<http::status, std::string>;
    const Request& req = parser.get();
    if (!trusted(req) || req.find(http::field::origin) == req.end()) {
      return Refusal{http::status::forbidden, "Forbidden\n"};
    }
    Device* device = deviceOf(req);
    if (!device) return Refusal{http::status::forbidden, "Forbidden\n"};
    const auto length = parser.content_length();
    if (!length) return Refusal{http::status::length_required, "Length required\n"};
    if (*length > static_cast<std::uint64_t>(PageImport::MAX_FILE_BYTES)) {
      return Refusal{http::status::payload_too_large, "Payload too large\n"};
    }
    std::string_view target(req.target().data(), req.target().size());
    target.remove_prefix(std::string_view("/import/upload/").size());
    // Checked before it is taken: another device's request leaves the ticket to its owner.
    const UploadTicket* ticket = UploadTickets::shared().peek(target, scheduler.now());
    std::shared_ptr<Repository> repo = ticket ? ticket->repo.lock() : nullptr;
    if (!ticket || !ticket->importFile || !repo || !deviceHolds(device->id, repo)) {
      return Refusal{http::status::not_found, "Not found\n"};
    }
    if (*length != static_cast<std::uint64_t>(ticket->size)) {
      return Refusal{http::status::bad_request, "Size differs from the announced one\n"};
    }
    return std::move(*UploadTickets::shared().take(target, scheduler.now()));
  }

  // Reads the body into the ticket's file and answers. False when the connection cannot go on.
  Task<bool> receiveImportFile(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               http::request_parser<http::string_body>& head, UploadTicket ticket) {
    http::request_parser<http::file_body> parser{std::move(head)};
    parser.body_limit(static_cast<std::uint64_t>(ticket.size));
    beast::error_code ec;
    parser.get().body().open(ticket.importFile->c_str(), beast::file_mode::write, ec);
    if (ec) {
      std::cerr << "[web] cannot write an import file: " << ec.message() << "\n";
      ticket.stored(false);
      co_await answerAndClose(stream, http::status::internal_server_error, "Not stored\n");
      co_return false;
    }
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go{http::status::continue_, 11};
      co_await http::async_write(stream, go, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        ticket.stored(false);
        co_return false;
      }
    }
    stream.expires_after(
        std::max<std::chrono::milliseconds>(config.idleTimeout, std::chrono::minutes(30)));
    if (!parser.is_done()) {
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
    }
    parser.get().body().close();
    if (ec) {
      // A truncated file is no file: the import cannot run without it.
      std::error_code ignored;
      std::filesystem::remove(*ticket.importFile, ignored);
      ticket.stored(false);
      if (auto status = statusForReadError(ec, buffer)) {
        co_await answerAndClose(stream, *status,
                                std::string(http::obsolete_reason(*status)) + "\n");
      }
      co_return false;
    }
    ticket.stored(true);
    Request req;
    req.version(parser.get().version());
    req.keep_alive(parser.get().keep_alive());
    Response res =
        answer(req, http::status::ok, dumpMessage({{"received", true}}), "application/json");
    stream.expires_after(config.idleTimeout);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && res.keep_alive();
  }

  // ---- Backup download -----------------------------------------------------------------------

  // Each write of the archive goes out as one HTTP chunk.
  class ChunkSink : public ByteSink {
   public:
    ChunkSink(beast::tcp_stream& stream, std::chrono::milliseconds idle)
        : stream_(stream), idle_(idle) {}
    Task<Status> write(std::vector<std::string_view> pieces) override {
      std::vector<asio::const_buffer> buffers;
      for (std::string_view p : pieces) {
        if (!p.empty()) buffers.emplace_back(p.data(), p.size());
      }
      if (buffers.empty()) co_return Status();
      beast::error_code ec;
      stream_.expires_after(idle_);
      co_await asio::async_write(stream_, http::make_chunk(buffers),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Status::failure("the download was interrupted: " + ec.message());
      co_return Status();
    }

   private:
    beast::tcp_stream& stream_;
    std::chrono::milliseconds idle_;
  };

  // GET /backup/<ticket>: the archive, streamed as it is made. False when the connection cannot
  // go on.
  Task<bool> serveBackup(beast::tcp_stream& stream, const Request& req) {
    auto refuse = [&](http::status status, std::string body) -> Task<bool> {
      Response res = answer(req, status, std::move(body));
      beast::error_code ec;
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      co_return !ec && res.keep_alive();
    };
    if (!trusted(req)) co_return co_await refuse(http::status::forbidden, "Forbidden\n");
    if (req.method() != http::verb::get) {
      co_return co_await refuse(http::status::method_not_allowed, "Method not allowed\n");
    }
    const std::string_view target(req.target().data(), req.target().size());
    const std::string secret(target.substr(std::string_view("/backup/").size()));
    Device* device = deviceOf(req);
    std::optional<BackupTicket> ticket;
    std::shared_ptr<Repository> repo;
    if (device) {
      // Only a page of the device holding that session may use it; anyone else leaves it
      // unused for its owner.
      ticket = BackupTickets::shared().peek(secret, scheduler.now());
      repo = ticket ? ticket->repo.lock() : nullptr;
      if (repo && deviceHolds(device->id, repo)) {
        ticket = BackupTickets::shared().claim(secret, scheduler.now());
      } else {
        repo = nullptr;
      }
    }
    if (!repo) co_return co_await refuse(http::status::not_found, "Not found\n");

    http::response<http::empty_body> head{http::status::ok, req.version()};
    Response headers = answer(req, http::status::ok, "", "application/x-tar");
    for (const auto& field : headers) head.set(field.name_string(), field.value());
    head.set(http::field::content_disposition, "attachment; filename=\"" + ticket->fileName + "\"");
    head.set(http::field::cache_control, "no-store");
    head.chunked(true);
    head.keep_alive(false);
    http::response_serializer<http::empty_body> serializer{head};
    beast::error_code ec;
    stream.expires_after(config.idleTimeout);
    co_await http::async_write_header(stream, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      BackupTickets::shared().finish(secret, false, 0);
      co_return false;
    }
    ChunkSink sink(stream, config.idleTimeout);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(scheduler.now().time_since_epoch());
    auto result = co_await exportJex(
        repo, sink,
        {.mtimeSeconds = seconds.count(), .worker = Executor(exportWorker.get_executor())});
    if (!result) {
      std::cerr << "[web] backup failed: " << result.message() << "\n";
      BackupTickets::shared().finish(secret, false, 0);
      co_return false;  // closing without the last chunk tells the browser it failed
    }
    // Settled before the end reaches the page, which asks for the outcome right after.
    BackupTickets::shared().finish(secret, true, result->missing);
    co_await asio::async_write(stream, http::make_chunk_last(),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return false;
  }

  // The answer to a request that could not be read whole, if it deserves one (a peer that
  // went away or timed out gets none).
  static std::optional<http::status> statusForReadError(const beast::error_code& ec,
                                                        const beast::flat_buffer& buffer) {
    if (ec == http::error::header_limit) {
      const std::string_view head(static_cast<const char*>(buffer.data().data()),
                                  buffer.data().size());
      const auto lineEnd = head.find("\r\n");
      const bool longLine = lineEnd == std::string_view::npos || lineEnd > kMaxTarget;
      return longLine ? http::status::uri_too_long : http::status::request_header_fields_too_large;
    }
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return http::status::bad_request;
    }
    return std::nullopt;
  }

  // Answers a request the connection cannot go on after, then reads (and drops) what the peer
  // still sends for a moment, so that closing does not reset the connection before the peer
  // has read the answer.
  Task<void> answerAndClose(beast::tcp_stream& stream, http::status status, std::string body) {
    Request req;
    req.version(11);
    Response res = answer(req, status, std::move(body));
    res.keep_alive(false);
    beast::error_code ec;
    stream.expires_after(config.idleTimeout);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 16 * 1024> scratch;
    for (std::size_t drained = 0; drained < (1 << 20);) {
      const std::size_t n = co_await stream.async_read_some(
          asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      drained += n;
    }
  }

  Task<void> serve(tcp::socket socket, [[maybe_unused]] SocketSlot slot) {
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    plain.insert(stream);
    beast::flat_buffer buffer;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      // A body's announced length is checked against the limit as soon as the head is read, and
      // the limit depends on the head (uploads may be large): the head gets the largest, and
      // each kind of request its own once the head is known.
      parser.body_limit(kMaxUploadBody);
      parser.header_limit(kMaxHeader);
      beast::error_code ec;
      stream->expires_after(config.idleTimeout);
      // The head first: an upload is admitted (and its size limit set) before its body is read.
      co_await http::async_read_header(*stream, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (auto status = statusForReadError(ec, buffer)) {
          co_await answerAndClose(*stream, *status,
                                  std::string(http::obsolete_reason(*status)) + "\n");
        }
        break;
      }
      if (parser.get().target().size() > kMaxTarget) {
        co_await answerAndClose(*stream, http::status::uri_too_long, "URI Too Long\n");
        break;
      }
      std::optional<UploadTicket> upload;
      const std::string_view head(parser.get().target().data(), parser.get().target().size());
      const bool post = parser.get().method() == http::verb::post;
      if (!post ||
          !(head.starts_with("/import/upload/") || head.starts_with("/attachments/upload/"))) {
        const auto length = parser.content_length();
        if (length && *length > kMaxRequestBody) {
          co_await answerAndClose(*stream, http::status::payload_too_large, "Payload Too Large\n");
          break;
        }
        parser.body_limit(kMaxRequestBody);  // a chunked body is counted as it arrives
      }
      if (parser.get().method() == http::verb::post && head.starts_with("/import/upload/")) {
        auto admitted = admitImportUpload(parser);
        if (auto* refusal = std::get_if<1>(&admitted)) {
          co_await answerAndClose(*stream, refusal->first, refusal->second);
          break;
        }
        if (!co_await receiveImportFile(*stream, buffer, parser,
                                        std::move(std::get<0>(admitted)))) {
          break;
        }
        continue;
      }
      if (parser.get().method() == http::verb::post && head.starts_with("/attachments/upload/")) {
        auto admitted = admitUpload(parser);
        if (auto* refusal = std::get_if<1>(&admitted)) {
          co_await answerAndClose(*stream, refusal->first, refusal->second);
          break;
        }
        upload = std::move(std::get<0>(admitted));
        parser.body_limit(static_cast<std::uint64_t>(upload->size));
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          http::response<http::empty_body> go{http::status::continue_, 11};
          co_await http::async_write(*stream, go, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        // A large file may take a while on a slow disk or browser: the whole body gets ten minutes.
        stream->expires_after(
            std::max<std::chrono::milliseconds>(config.idleTimeout, std::chrono::minutes(10)));
      }
      if (!parser.is_done()) {
        co_await http::async_read(*stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) {
        // A truncated upload stores nothing: its ticket is spent and the view sees a failure.
        if (auto status = statusForReadError(ec, buffer)) {
          co_await answerAndClose(*stream, *status,
                                  std::string(http::obsolete_reason(*status)) + "\n");
        }
        break;
      }
      Request req = parser.release();
      if (websocket::is_upgrade(req)) {
        plain.erase(stream);
        co_await upgrade(std::move(*stream), std::move(req));
        co_return;
      }
      const std::string_view target(req.target().data(), req.target().size());
      if (target.starts_with("/backup/")) {
        if (!co_await serveBackup(*stream, req)) break;
        continue;
      }
      Response res;
      if (upload) {
        res = co_await storeUpload(std::move(req), std::move(*upload));
      } else if (target.starts_with("/attachments/")) {
        res = co_await serveAttachment(req);
      } else {
        res = handleHttp(req);
      }
      const bool keep = res.keep_alive();
      stream->expires_after(config.idleTimeout);
      co_await http::async_write(*stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !keep) break;
    }
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    plain.erase(stream);
  }

  Task<void> refuse(beast::tcp_stream& stream, const Request& req, http::status status) {
    Response res = answer(req, status, std::string(http::obsolete_reason(status)) + "\n");
    res.keep_alive(false);
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Task<void> upgrade(beast::tcp_stream stream, Request req) {
    const std::string_view target(req.target().data(), req.target().size());
    auto origin = req.find(http::field::origin);
    // A page's socket must come from the page's own origin: a missing Origin is refused too.
    if (!trusted(req) || origin == req.end()) {
      co_await refuse(stream, req, http::status::forbidden);
      co_return;
    }
    if (target == "/ws/shared") {
      co_await servePublicPage(std::move(stream), std::move(req));
      co_return;
    }
    // The device is made here, by the first socket of a page that was handed its id.
    const auto id = deviceIdOf(req);
    const bool path = target == "/ws" || target.starts_with("/ws?");
    const auto admission = path && id ? devices.admit(*id) : DeviceRegistry::Admission{};
    Device* device = admission.device;
    // The device's folder cannot be made (the data folder is not writable, the disk is full):
    // the page still gets its socket, and its session shows the open-error screen with the
    // reason, instead of loading for ever.
    if (!device && admission.refusal == DeviceRegistry::Refusal::Failed) {
      auto& kept = unwritableDevices[*id];  // one per id: its pages may outlive this socket
      if (!kept) {
        kept = std::make_unique<Device>(*id, config.dataDir / "devices" / *id, io.get_executor(),
                                        writer);
      }
      device = kept.get();
    }
    if (!device) {
      const bool limited = admission.refusal == DeviceRegistry::Refusal::TooMany;
      if (limited) std::cerr << "[web] refused a new device: too many new devices\n";
      co_await refuse(stream, req,
                      limited ? http::status::too_many_requests : http::status::forbidden);
      co_return;
    }
    stream.expires_never();
    auto conn = std::make_shared<Connection>(stream.release_socket(), config.maxQueuedBytes);
    // A silent page is pinged at half the idle time and dropped if nothing comes back.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = config.idleTimeout;
    timeouts.keep_alive_pings = true;
    conn->ws.set_option(timeouts);
    conn->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::server, "quillmark-web");
      res.set("Cross-Origin-Resource-Policy", "same-origin");
    }));
    conn->ws.read_message_max(kMaxMessage);
    beast::error_code ec;
    co_await conn->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    connections.insert(conn);
    ++openPages;
    conn->deviceId = device->id;

    if (config.backend && !device->backend) {
      device->backend =
          std::make_shared<sync::BackendClient>(scheduler, &device->storage, *config.backend);
    }

    std::weak_ptr<Connection> weak = conn;
    auto page = std::make_shared<Page>(
        PageEnv{.scheduler = scheduler,
                .stores = device->stores,
                .locks = &device->locks,
                .storage = device->storage,
                .reminderCheckPeriod = config.reminderCheckPeriod,
                .backend = device->backend},
        [weak](const nlohmann::json& event) {
          if (auto c = weak.lock()) c->send(dumpMessage(event));
        },
        bridgeMethods({.checkAnswers = config.checkAnswers, .testMethods = config.testMethods}));
    conn->page = page;

    beast::flat_buffer buffer;
    while (true) {
      co_await conn->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (!conn->ws.got_text()) continue;
      // A client that sends faster than its requests finish waits here: the socket is not read
      // meanwhile, so TCP slows the sender down instead of requests piling up in memory.
      co_await page->roomForRequest(kMaxRequestsInFlight);
      spawnDetached(
          io.get_executor(),
          [](std::shared_ptr<Page> page, std::shared_ptr<Connection> conn,
             std::string text) -> Task<void> {
            std::string reply = co_await page->handle(std::move(text));
            conn->send(std::move(reply));
          }(page, conn, std::move(text)),
          "bridge");
    }
    conn->closed = true;
    connections.erase(conn);
    // The page is gone: its lock is free at once for the same browser's next page, and its
    // writes are awaited.
    co_await page->leave();
    page.reset();
    if (--openPages == 0) pagesClosed.notifyAll();
  }

  // The socket of a page opened at a public note address: no cookie, no device, no session; it
  // answers only what that view asks (publicBridgeMethods), within a shared request budget.
  Task<void> servePublicPage(beast::tcp_stream stream, Request req) {
    stream.expires_never();
    auto conn = std::make_shared<Connection>(stream.release_socket(), config.maxQueuedBytes);
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = config.idleTimeout;
    timeouts.keep_alive_pings = true;
    conn->ws.set_option(timeouts);
    conn->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::server, "quillmark-web");
      res.set("Cross-Origin-Resource-Policy", "same-origin");
    }));
    conn->ws.read_message_max(kMaxPublicMessage);
    beast::error_code ec;
    co_await conn->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    connections.insert(conn);
    ++openPages;

    if (config.backend && !sharedNotesClient) {
      sync::BackendClientOptions options;
      options.http.maxAnswerBytes = kMaxSharedNoteAnswer;
      options.http.requestTimeout = Millis{20'000};
      sharedNotesClient =
          std::make_shared<sync::BackendClient>(scheduler, nullptr, *config.backend, options);
    }
    auto storage = std::make_shared<MemoryStorage>();
    std::weak_ptr<Connection> weak = conn;
    auto page = std::make_shared<Page>(
        PageEnv{.scheduler = scheduler,
                .stores = noStores,
                .locks = nullptr,
                .storage = *storage,
                .ocrEngines = nullptr,
                .backend = nullptr,
                .sharedNotes = sharedNotesClient},
        [weak](const nlohmann::json& event) {
          if (auto c = weak.lock()) c->send(dumpMessage(event));
        },
        publicBridgeMethods({.checkAnswers = config.checkAnswers}));

    beast::flat_buffer buffer;
    while (true) {
      co_await conn->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (!conn->ws.got_text()) continue;
      if (!takePublicToken()) {
        // Refused without being run; the view shows the note as not loaded.
        const auto request = nlohmann::json::parse(text, nullptr, false);
        const nlohmann::json id =
            request.is_object() && request.contains("id") ? request["id"] : nlohmann::json();
        conn->send(dumpMessage(
            {{"id", id}, {"error", {{"message", "too many requests"}, {"code", "failed"}}}}));
        continue;
      }
      co_await page->roomForRequest(kMaxRequestsInFlight);
      spawnDetached(
          io.get_executor(),
          // The storage goes with the last request that may still use the page.
          [](std::shared_ptr<Page> page, std::shared_ptr<Connection> conn, std::string text,
             std::shared_ptr<MemoryStorage>) -> Task<void> {
            std::string reply = co_await page->handle(std::move(text));
            conn->send(std::move(reply));
          }(page, conn, std::move(text), storage),
          "bridge");
    }
    conn->closed = true;
    connections.erase(conn);
    co_await page->leave();
    page.reset();
    if (--openPages == 0) pagesClosed.notifyAll();
  }

  Task<void> accept() {
    using std::chrono::milliseconds;
    milliseconds backoff{0};
    bool full = false;
    while (acceptor.is_open()) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) break;
        // Mostly out of descriptors: the waiting connection stays ready, so retrying at once
        // would spin on the same error until a socket closes.
        if (backoff.count() == 0) std::cerr << "[web] cannot accept: " << ec.message() << "\n";
        backoff = std::min(std::max(backoff * 2, milliseconds(10)), milliseconds(1000));
        asio::steady_timer pause(io, backoff);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      backoff = milliseconds(0);
      if (*openSockets >= config.maxConnections) {
        if (!full) std::cerr << "[web] " << *openSockets << " connections open: closing new ones\n";
        full = true;
        socket.close(ec);
        continue;
      }
      full = false;
      // Answers leave in several writes (head and body, 4 KB WebSocket frames): without this
      // the last small one waits for the browser's delayed acknowledgement, ~40 ms each time.
      socket.set_option(tcp::no_delay(true), ec);
      spawnDetached(io.get_executor(), serve(std::move(socket), SocketSlot(openSockets)), "web");
    }
  }
};

WebServer::WebServer(asio::io_context& io, Scheduler& scheduler, WebServerConfig config)
    : impl_(std::make_shared<Impl>(io, scheduler, std::move(config))) {}

WebServer::~WebServer() {
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

Result<unsigned short> WebServer::start() {
  beast::error_code ec;
  const auto address = asio::ip::make_address(impl_->config.address, ec);
  if (ec) return Error{"bad listen address " + impl_->config.address};
  if (Status opened = impl_->devices.open(); !opened) return Error{opened.message()};
  const tcp::endpoint endpoint(address, impl_->config.port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{"cannot listen on " + impl_->config.address + ": " + ec.message()};
  const unsigned short port = a.local_endpoint().port();
  impl_->hosts = servedHosts(impl_->config.address, port);
  spawnDetached(impl_->io.get_executor(), impl_->accept(), "web");
  return port;
}

Task<void> WebServer::stop() {
  auto impl = impl_;
  impl->stopping = true;
  beast::error_code ec;
  impl->acceptor.close(ec);
  for (const auto& s : impl->plain) s->socket().close(ec);
  for (const auto& c : impl->connections) {
    beast::get_lowest_layer(c->ws).socket().close(ec);
  }
  while (impl->openPages > 0) co_await impl->pagesClosed.wait();
  std::vector<StoreCache*> caches;
  impl->devices.forEach([&](Device& d) { caches.push_back(&d.stores); });
  for (StoreCache* stores : caches) co_await stores->flushAll();
  impl->writer.flush();
}

std::string WebServer::address() const {
  return "http://" + (impl_->hosts.empty() ? std::string() : impl_->hosts.front()) + "/";
}

}  // namespace qm
