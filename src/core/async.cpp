/*
 * Starts a detached coroutine; a failure ends as one log line under the given area instead of
 * escaping the completion handler.
 */
#include "core/async.h"

#include <string>

#include "core/log.h"

namespace qm {

void spawnDetached(const Executor& ex, Task<void> task, const char* area) {
  asio::co_spawn(ex, std::move(task), [area](std::exception_ptr e) {
    if (!e) return;
    try {
      // Rethrown only to read the message.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      logLine(area, ex.what());
    } catch (...) {
      logLine(area, "unknown failure");
    }
  });
}

}  // namespace qm
