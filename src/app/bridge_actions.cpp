// Note actions: what each asks of the user, and its effect.
#include "app/bridge_support.h"

namespace qm {

void addActionMethods(BridgeRegistry& r) {
  (void)r;
}

}  // namespace qm
