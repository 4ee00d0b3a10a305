#pragma once
// The core inside the desktop host: one page of the interface on its own interface thread (an
// io_context), with the device state a browser would give it (key-value storage, local
// databases, locks) under the user's data folder. Everything here is called from the GTK main
// thread; answers come back through callbacks run on the interface thread, which the caller
// moves to its own thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {
class AppleNotesSource;
}  // namespace qm

namespace qm::host {

struct ServedBytes {
  int status = 200;
  std::string mime;
  std::string body;
  std::string disposition;  // Content-Disposition, when any
};

class HostCore {
 public:
  using EventSink = std::function<void(std::string message)>;  // {"event","data"} text
  using Reply = std::function<void(ServedBytes)>;

  // Opens the data folder (locked for the life of the process) and starts the page's session.
  // `events` is called on the interface thread. `forTests`: every answer is checked against the
  // bridge schema and the raw record methods test code inspects libraries with are served.
  // `appleNotes`: the host's Apple Notes export, which the page's import reads directly.
  static std::unique_ptr<HostCore> start(const std::filesystem::path& dataDir, EventSink events,
                                         bool forTests, std::string& error,
                                         std::shared_ptr<AppleNotesSource> appleNotes = nullptr);
  ~HostCore();
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // One bridge request message; `done` receives its answer message.
  void request(std::string message, std::function<void(std::string)> done);
  // The stored theme ("system", "light", "dark"), for the first draw of index.html.
  std::optional<std::string> theme();
  // GET attachments/<id>[/thumbnail][?download]: the bytes of an attachment of the open session.
  void attachment(std::string path, Reply done);
  // POST attachments/upload/<secret> with its whole body.
  void upload(std::string secret, std::string body, Reply done);
  // GET backup/<secret>: the whole archive.
  void backup(std::string secret, Reply done);

  // Waits for requests still running, then for every local write; the interface thread ends.
  // After this nothing else may be called.
  void shutdown();

 private:
  struct Impl;
  explicit HostCore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::host
