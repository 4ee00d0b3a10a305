#pragma once
// Puts schema methods into a page's method table: each request's params are parsed into the
// method's struct first (a mismatch is the error "badParams" and the operation never runs),
// methods that need the session get its Repository ("sessionNotOpen" without one), and with
// answer checking on every answer is checked against the schema ("badAnswer" when it drifts).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/bridge_registry.h"
#include "app/page.h"
#include "bridge/schema_check.h"
#include "core/repository.h"

namespace qm {

namespace api {
const nlohmann::json& schema();
}

struct BridgeOptions {
  // Every answer is checked against the schema (tests; `quillmark-web --check-answers`).
  bool checkAnswers = false;
  // The raw record methods that test code seeds and inspects libraries with.
  bool testMethods = false;
};

class MethodTable {
 public:
  using Json = nlohmann::json;
  template <class P>
  using Parse = Result<P> (*)(const Json&);

  MethodTable(BridgeRegistry& registry, BridgeOptions options)
      : registry_(registry), options_(options) {}

  template <class P>
  void addSyncPage(std::string name, Parse<P> parse, Result<Json> (*op)(Page&, const P&)) {
    add(std::move(name), [parse, op](Page& page, const Json& params) -> Task<Result<Json>> {
      auto p = parse(params);
      if (!p) co_return Error{p.message(), p.code()};
      co_return op(page, *p);
    });
  }

  template <class P>
  void addSyncRepo(std::string name, Parse<P> parse,
                   Result<Json> (*op)(Page&, Repository&, const P&)) {
    add(std::move(name), [parse, op](Page& page, const Json& params) -> Task<Result<Json>> {
      auto p = parse(params);
      if (!p) co_return Error{p.message(), p.code()};
      std::shared_ptr<Repository> repo = page.repository();
      if (!repo) co_return Error{"session not open", "sessionNotOpen"};
      co_return op(page, *repo, *p);
    });
  }

  template <class P>
  void addAsyncPage(std::string name, Parse<P> parse, Task<Result<Json>> (*op)(Page&, const P&)) {
    add(std::move(name), [parse, op](Page& page, const Json& params) -> Task<Result<Json>> {
      auto p = parse(params);
      if (!p) co_return Error{p.message(), p.code()};
      co_return co_await op(page, *p);
    });
  }

 private:
  void add(std::string name, BridgeRegistry::Handler handler) {
    if (!options_.checkAnswers) {
      registry_.add(std::move(name), std::move(handler));
      return;
    }
    registry_.add(
        name, BridgeRegistry::Handler([name, h = std::move(handler)](
                                          Page& page, const Json& params) -> Task<Result<Json>> {
          Result<Json> r = co_await h(page, params);
          if (!r) co_return r;
          if (Status s = checkAnswer(api::schema(), name, *r); !s) {
            std::cerr << "[bridge] answer of " << name
                      << " does not match the schema: " << s.message() << "\n";
            co_return Error{s.message(), "badAnswer"};
          }
          co_return r;
        }));
  }

  BridgeRegistry& registry_;
  BridgeOptions options_;
};

// Every schema method (generated: bridge/generated/bridge_api.cpp).
void addSchemaMethods(MethodTable& table, bool testing);

// The method table of the application; one per set of options, built once.
const BridgeRegistry& bridgeMethods(BridgeOptions options = {});
// What a page opened at a public note address may ask, where it has no device, no session and
// no account: the address check, the texts and the shared note.
const BridgeRegistry& publicBridgeMethods(BridgeOptions options = {});

}  // namespace qm
