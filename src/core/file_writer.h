#pragma once
// Small files (a device's storage, preferences) written so that a crash or power loss leaves
// the old or the new contents: a temporary file beside the target, flushed to disk, renamed
// over the target, and the folder flushed so the rename itself survives.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"

namespace qm {

Status writeFileDurably(const std::filesystem::path& file, std::string_view contents);

// One thread that writes such files off the interface thread. Files are written in the order
// they were first handed over; a newer version of a file not yet written replaces the older
// one, so a burst of changes costs one write.
class BackgroundFileWriter {
 public:
  // Makes the contents on the writer thread, just before writing.
  using Contents = std::function<std::string()>;

  BackgroundFileWriter();
  // Writes everything pending, then stops.
  ~BackgroundFileWriter();
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  void write(std::filesystem::path file, Contents contents);
  // Blocks until everything handed over so far is written.
  void flush();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::filesystem::path> order_;
  std::map<std::filesystem::path, Contents> pending_;
  bool busy_ = false;  // a file is being written
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qm
