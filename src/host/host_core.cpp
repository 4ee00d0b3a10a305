/*
 * Runs the interface's page on a private io_context thread that the GTK thread reaches through
 * this class. start locks the data folder, builds the page over storage, databases and locks, then
 * starts the thread. request, attachment, upload and backup each spawn a detached coroutine on
 * that thread and answer through a callback, while theme blocks until the value is read. Requests
 * copy the shared page pointer; shutdown drains, flushes and clears it before stopping the loop,
 * so shutdown must come last.
 */
#include "host/host_core.h"

#include "core/async.h"  // <utility> before any Asio header

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <iostream>
#include <thread>

#include "app/page.h"
#include "attachments/attachment_loader.h"
#include "attachments/display_type.h"
#include "attachments/upload_tickets.h"
#include "bridge/method_table.h"
#include "core/clock.h"
#include "core/file_writer.h"
#include "interchange/backup_tickets.h"
#include "interchange/jex_export.h"
#include "session/data_dir_lock.h"
#include "session/json_file_storage.h"
#include "session/lock_service.h"
#include "session/store_cache.h"

namespace qm::host {

namespace {

// The limit handed to roomForRequest for ordinary bridge requests; shutdown passes 1 instead.
constexpr std::size_t kMaxRequestsInFlight = 64;

ServedBytes notFound() {
  return {404, "text/plain; charset=utf-8", "Not found\n", {}};
}

// The archive collected in memory: the interface turns it into a blob it saves.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  // Appends every piece in order to the caller's string, which must outlive the sink; it reports
  // no failure.
  Task<Status> write(std::vector<std::string_view> pieces) override {
    for (std::string_view p : pieces) out_.append(p);
    co_return Status();
  }

 private:
  std::string& out_;
};

// Accepts 1 to 64 characters, each a letter, digit, '-' or '_', so "a/b", "../x" or an empty id is
// rejected before any lookup.
bool validAttachmentId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

struct HostCore::Impl {
  // The initializers rely on declaration order: scheduler and stores take io, and storage takes
  // &writer, all declared above them.
  Impl(const std::filesystem::path& dataDir, std::unique_ptr<DataDirLock> lock)
      : folderLock(std::move(lock)),
        scheduler(io),
        storage(dataDir / "storage.json", &writer),
        stores(io.get_executor(), dataDir) {}

  // Declared first so it is destroyed last, after every member that writes into the folder.
  std::unique_ptr<DataDirLock> folderLock;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  LoopScheduler scheduler;
  BackgroundFileWriter writer;  // the storage file; outlives the page
  JsonFileStorage storage;
  LockService locks;
  StoreCache stores;
  AttachmentLoader attachments;
  asio::thread_pool exportWorker{1};
  std::shared_ptr<Page> page;
  std::thread thread;

  // Runs fn on the interface thread and waits for its result.
  template <class F>
  auto sync(F fn) -> decltype(fn()) {
    // Must not run on the interface thread: result.get() would block the only thread that can run
    // the task.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }
};

std::unique_ptr<HostCore> HostCore::start(const std::filesystem::path& dataDir, EventSink events,
                                          bool forTests, std::string& error,
                                          std::shared_ptr<AppleNotesSource> appleNotes) {
  std::error_code ec;
  // The error code is ignored; the lock acquisition below is what decides whether start fails.
  std::filesystem::create_directories(dataDir, ec);
  auto folderLock = DataDirLock::acquire(dataDir);
  if (!folderLock) {
    error = folderLock.message();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(dataDir, std::move(*folderLock));
  Impl* self = impl.get();
  // The page is built before the thread starts, so the loop's first task already sees self->page;
  // events are turned into text with dumpMessage and reach the caller on the interface thread.
  self->page = std::make_shared<Page>(
      PageEnv{.scheduler = self->scheduler,
              .stores = self->stores,
              .locks = &self->locks,
              .storage = self->storage,
              .appleNotes = std::move(appleNotes)},
      [events = std::move(events)](const nlohmann::json& event) { events(dumpMessage(event)); },
      bridgeMethods({.checkAnswers = forTests, .testMethods = forTests}));
  // The thread holds only the raw Impl pointer; the owning HostCore must stay alive until shutdown
  // joins it.
  self->thread = std::thread([self] { self->io.run(); });
  return std::unique_ptr<HostCore>(new HostCore(std::move(impl)));
}

HostCore::HostCore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HostCore::~HostCore() {
  if (impl_ && impl_->thread.joinable()) shutdown();
}

void HostCore::request(std::string message, std::function<void(std::string)> done) {
  Impl* self = impl_.get();
  spawnDetached(
      self->io.get_executor(),
      [](Impl* self, std::string message, std::function<void(std::string)> done) -> Task<void> {
        // The copy keeps the page alive for this request even if shutdown resets self->page
        // meanwhile; once the page is gone, the request returns without calling done.
        auto page = self->page;
        if (!page) co_return;
        co_await page->roomForRequest(kMaxRequestsInFlight);
        std::string reply = co_await page->handle(std::move(message));
        done(std::move(reply));
      }(self, std::move(message), std::move(done)),
      "host");
}

std::optional<std::string> HostCore::theme() {
  return impl_->sync([this] { return impl_->storage.get("theme"); });
}

void HostCore::attachment(std::string path, Reply done) {
  Impl* self = impl_.get();
  spawnDetached(
      self->io.get_executor(),
      [](Impl* self, std::string rest, Reply done) -> Task<void> {
        // Example: "abc/thumbnail?download" gives query "download", then rest "abc" with thumbnail
        // true; "abc?download=1" also counts as a download.
        std::string query;
        if (auto q = rest.find('?'); q != std::string::npos) {
          query = rest.substr(q + 1);
          rest.resize(q);
        }
        bool thumbnail = false;
        if (rest.ends_with("/thumbnail")) {
          thumbnail = true;
          rest.resize(rest.size() - std::string_view("/thumbnail").size());
        }
        const bool download = query == "download" || query.starts_with("download=");
        // Only an attachment of the window's open session; anything else is not found.
        auto repo = self->page ? self->page->repository() : nullptr;
        RecordPtr record =
            repo && validAttachmentId(rest) ? AttachmentLoader::record(*repo, rest) : nullptr;
        if (!record) co_return done(notFound());
        const std::string mime(record->str(field::mime));
        if (thumbnail && !mime.starts_with("image/")) co_return done(notFound());
        SharedBytes data;
        if (thumbnail) {
          data = co_await self->attachments.thumbnail(repo, rest);
        } else {
          data = co_await self->attachments.bytes(repo, rest);
        }
        if (!data) co_return done(notFound());
        // A thumbnail is always served as PNG; a full file gets the type safeDisplayType derives
        // from its stored MIME type.
        ServedBytes out{200,
                        thumbnail ? std::string("image/png") : safeDisplayType(mime),
                        std::string(*data),
                        {}};
        if (!thumbnail) {
          // The file is sent as an attachment when a download was asked for or its type cannot be
          // shown in place; thumbnails get no disposition.
          out.disposition =
              contentDisposition(download || !showableInPlace(mime), record->str(field::file_name));
        }
        done(std::move(out));
      }(self, std::move(path), std::move(done)),
      "host");
}

void HostCore::upload(std::string secret, std::string body, Reply done) {
  Impl* self = impl_.get();
  spawnDetached(
      self->io.get_executor(),
      [](Impl* self, std::string secret, std::string body, Reply done) -> Task<void> {
        // The ticket is looked up at the scheduler's current time; its repository is held weakly,
        // so a closed repository yields null here.
        auto ticket = UploadTickets::shared().take(secret, self->scheduler.now());
        auto repo = ticket ? ticket->repo.lock() : nullptr;
        auto mine = self->page ? self->page->repository() : nullptr;
        // Only an upload for the window's open repository is accepted; any other ticket is
        // answered like an unknown one.
        if (!repo || repo != mine) co_return done(notFound());
        // The body's length must equal the size announced with the ticket, or the answer is 400.
        if (body.size() != static_cast<std::size_t>(ticket->size)) {
          co_return done(
              {400, "text/plain; charset=utf-8", "Size differs from the announced one\n", {}});
        }
        if (!repo->getLive(Kind::Notes, ticket->noteId)) co_return done(notFound());
        FileData file{ticket->name, ticket->mime, ticket->size, std::move(body)};
        Result<RecordPtr> added =
            co_await repo->addAttachment(ticket->noteId, std::move(file), ticket->userId);
        // Both a failed result and a successful but null record end here; for the latter the
        // logged message is empty.
        if (!added || !*added) {
          std::cerr << "[host] storing an upload failed: " << (added ? "" : added.message())
                    << "\n";
          co_return done({500, "text/plain; charset=utf-8", "Not stored\n", {}});
        }
        const Record& r = **added;
        const nlohmann::json answer = {{"id", r.id()},
                                       {"fileName", r.str(field::file_name)},
                                       {"mime", r.str(field::mime)},
                                       {"size", ticket->size}};
        done({200, "application/json", dumpMessage(answer), {}});
      }(self, std::move(secret), std::move(body), std::move(done)),
      "host");
}

void HostCore::backup(std::string secret, Reply done) {
  Impl* self = impl_.get();
  spawnDetached(
      self->io.get_executor(),
      [](Impl* self, std::string secret, Reply done) -> Task<void> {
        const auto now = self->scheduler.now();
        // The ticket is first only peeked at, and claimed only after its repository proves to be
        // the open one.
        auto peeked = BackupTickets::shared().peek(secret, now);
        auto repo = peeked ? peeked->repo.lock() : nullptr;
        auto mine = self->page ? self->page->repository() : nullptr;
        if (!repo || repo != mine) co_return done(notFound());
        auto ticket = BackupTickets::shared().claim(secret, now);
        if (!ticket) co_return done(notFound());
        std::string archive;
        StringSink sink(archive);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            self->scheduler.now().time_since_epoch());
        auto result = co_await exportJex(repo, sink,
                                         {.mtimeSeconds = seconds.count(),
                                          .worker = Executor(self->exportWorker.get_executor())});
        if (!result) {
          std::cerr << "[host] backup failed: " << result.message() << "\n";
          BackupTickets::shared().finish(secret, false, 0);
          co_return done({500, "text/plain; charset=utf-8", "Backup failed\n", {}});
        }
        BackupTickets::shared().finish(secret, true, result->missing);
        // The whole archive is held in memory and sent as one tar body named by the ticket.
        done({200, "application/x-tar", std::move(archive),
              "attachment; filename=\"" + ticket->fileName + "\""});
      }(self, std::move(secret), std::move(done)),
      "host");
}

void HostCore::shutdown() {
  Impl* self = impl_.get();
  // A second call finds the thread already joined and returns at once.
  if (!self->thread.joinable()) return;
  // The coroutine holds a reference to this promise; waiting on its future below keeps it alive
  // until set_value.
  std::promise<void> finished;
  spawnDetached(
      self->io.get_executor(),
      [](Impl* self, std::promise<void>& finished) -> Task<void> {
        // What the interface sent before the window went is answered and written first.
        if (self->page) {
          co_await self->page->roomForRequest(1);
          co_await self->page->flush();
          co_await self->page->leave();
          self->page.reset();
        }
        co_await self->stores.flushAll();
        finished.set_value();
      }(self, finished),
      "host");
  finished.get_future().wait();
  // The background writer is flushed after the page has flushed and left, so writes queued during
  // that are included.
  self->writer.flush();
  self->work.reset();
  self->io.stop();
  self->thread.join();
}

}  // namespace qm::host
