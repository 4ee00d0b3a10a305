#pragma once
// A page's method table: one entry per operation the views may ask for (the application's
// table is built from the bridge schema, src/bridge). A handler takes the request's params and
// answers a JSON result or an error value; exceptions are bugs and are caught by the page that
// dispatches.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"

namespace qm {

class Page;

class BridgeRegistry {
 public:
  using Json = nlohmann::json;
  using Handler = std::function<Task<Result<Json>>(Page&, const Json& params)>;
  using SyncHandler = std::function<Result<Json>(Page&, const Json& params)>;

  void add(std::string name, Handler handler);
  void add(std::string name, SyncHandler handler);
  const Handler* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace qm
