#include "core/log.h"

#include <iostream>
#include <mutex>

namespace qm {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  currentSink() = std::move(sink);
}

void logLine(std::string_view area, std::string_view text) {
  // The store thread and the interface thread both report; one line at a time.
  std::lock_guard lock(sinkMutex());
  if (currentSink()) currentSink()(area, text);
}

LogSink stderrLogSink() {
  return [](std::string_view area, std::string_view text) {
    std::cerr << "[" << area << "] " << text << "\n";
  };
}

}  // namespace qm
