// The application's method table: every schema method bound to its operation.
#include <map>

#include "bridge/method_table.h"

namespace qm {

const BridgeRegistry& bridgeMethods(BridgeOptions options) {
  // One registry for each pair of option flags, built on the first request and kept for the
  // process; the returned reference stays valid because std::map never moves its elements on
  // insert.
  static std::map<std::pair<bool, bool>, BridgeRegistry> built;
  const auto key = std::pair{options.checkAnswers, options.testMethods};
  auto it = built.find(key);
  if (it == built.end()) {
    BridgeRegistry r;
    MethodTable table(r, options);
    addSchemaMethods(table, options.testMethods);
    it = built.emplace(key, std::move(r)).first;
  }
  return it->second;
}

const BridgeRegistry& publicBridgeMethods(BridgeOptions options) {
  static std::map<std::pair<bool, bool>, BridgeRegistry> built;
  const auto key = std::pair{options.checkAnswers, options.testMethods};
  auto it = built.find(key);
  if (it == built.end()) {
    const BridgeRegistry& all = bridgeMethods(options);
    BridgeRegistry r;
    // These three handlers are copied from the full table built with the same options, so they
    // keep its answer checking; each name must be present there.
    for (const char* name : {"appRoot", "getTexts", "loadSharedNote"}) {
      r.add(name, *all.find(name));
    }
    it = built.emplace(key, std::move(r)).first;
  }
  return it->second;
}

}  // namespace qm
