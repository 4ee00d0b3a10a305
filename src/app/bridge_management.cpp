// The notebook and tag management views, and templates.
#include "app/bridge_support.h"

namespace qm {

void addManagementMethods(BridgeRegistry& r) {
  (void)r;
}

}  // namespace qm
