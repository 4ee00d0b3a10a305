// The note editor: saving and reading what it shows.
#include "app/bridge_support.h"

namespace qm {

void addEditorMethods(BridgeRegistry& r) {
  (void)r;
}

}  // namespace qm
