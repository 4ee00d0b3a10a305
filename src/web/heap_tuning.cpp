#include "web/heap_tuning.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qm {

void preferHugePageHeap(char** argv) {
  static constexpr const char* kMarker = "QUILLMARK_HEAP_TUNED";
  if (std::getenv(kMarker)) return;  // already restarted once: never loop
  setenv(kMarker, "1", 1);
  std::string tunables = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1";
  if (const char* existing = std::getenv("GLIBC_TUNABLES"); existing && *existing)
    tunables = std::string(existing) + ":" + tunables;
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  execv("/proc/self/exe", argv);
  // exec failed (no /proc, say): carry on with the default heap.
}

}  // namespace qm
