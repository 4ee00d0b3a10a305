#include "core/async.h"

#include <iostream>

namespace qm {

void spawnDetached(const Executor& ex, Task<void> task, const char* area) {
  asio::co_spawn(ex, std::move(task), [area](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::cerr << "[" << area << "] " << ex.what() << "\n";
    } catch (...) {
      std::cerr << "[" << area << "] unknown failure\n";
    }
  });
}

}  // namespace qm
