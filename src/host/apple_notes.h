#pragma once
// Reading Apple Notes through its scripting interface: the export script (JavaScript for
// Automation, run by osascript on macOS) is written into a fresh export folder and run; every
// line it prints (one JSON message per line) is handed on at once, in order; files it saves are
// read back only from inside that folder. On Linux there is no runner unless one is configured
// (tests), and the interface offers the Markdown folder route instead.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "interchange/apple_notes_import.h"

namespace qm::host {

// The export script.
std::string_view appleNotesScript();

class AppleNotesExports {
 public:
  // `runner`: the script runner (/usr/bin/osascript); `tempRoot`: where export folders go.
  AppleNotesExports(std::filesystem::path runner, std::filesystem::path tempRoot);
  ~AppleNotesExports();

  bool available() const;

  // apple_notes_export. Blocks until the script has ended: run it on a worker thread. `onLine`
  // gets every line of the script's output as it comes; it returns false when the line cannot
  // be delivered, which stops the export.
  Status exportNotes(const std::function<bool(std::string line)>& onLine);
  // apple_notes_file: the bytes of a file of the current export.
  Result<std::string> file(std::string_view path);
  // apple_notes_finish: the current export's folder goes; never fails.
  void finish();
  // The registered export folder, if any.
  std::optional<std::filesystem::path> current();

 private:
  std::filesystem::path runner_;
  std::filesystem::path tempRoot_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> dir_;
};

// The export as the core's Apple Notes import reads it, in the host's process.
class AppleNotesHostSource : public AppleNotesSource {
 public:
  explicit AppleNotesHostSource(std::shared_ptr<AppleNotesExports> exports)
      : exports_(std::move(exports)) {}
  bool finish() override {
    if (!exports_->available()) return false;
    exports_->finish();
    return true;
  }
  Status exportNotes(const std::function<bool(std::string line)>& onLine) override {
    return exports_->exportNotes(onLine);
  }
  Result<std::string> file(std::string_view path) override { return exports_->file(path); }

 private:
  std::shared_ptr<AppleNotesExports> exports_;
};

}  // namespace qm::host
