#pragma once
// Diagnostic lines of the core ("[store] …"). Where they go is the host program's choice: it
// installs a sink at start; without one they are dropped.
#include <functional>
#include <string_view>

namespace qm {

// Called with the area ("store", "storage" …) and the text, from any thread, one call at a time.
using LogSink = std::function<void(std::string_view area, std::string_view text)>;

void setLogSink(LogSink sink);
void logLine(std::string_view area, std::string_view text);

// A sink that writes "[area] text" lines to standard error.
LogSink stderrLogSink();

}  // namespace qm
