// Every method of the bridge schema, called on an open page: with well-formed params it answers
// something that matches its result type; with each parameter of a wrong type, missing, or an
// unknown one added, it answers the error "badParams" naming the parameter, and never crashes.
#include <gtest/gtest.h>

#include <set>

#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/method_table.h"
#include "bridge/schema_check.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

const json& schema() {
  return api::schema();
}

const json& resolve(const json& t) {
  if (t.at("k") == "ref" && !t.value("enum", false)) {
    return resolve(schema().at("types").at(t.at("name").get<std::string>()));
  }
  return t;
}

// A value of the type, as small as it gets.
json validValue(const json& type) {
  const json& t = resolve(type);
  const std::string k = t.at("k");
  if (k == "prim") {
    const std::string p = t.at("p");
    if (p == "string") return "x";
    if (p == "integer" || p == "number") return 1;
    if (p == "boolean") return false;
    return nullptr;
  }
  if (k == "lit") return t.at("v");
  if (k == "ref") return schema().at("enums").at(t.at("name").get<std::string>()).at(0);
  if (k == "array") return json::array();
  if (k == "record") return json::object();
  if (k == "union") return validValue(t.at("of").at(0));
  json out = json::object();
  for (const json& f : t.at("fields")) {
    if (!f.at("optional").get<bool>())
      out[f.at("name").get<std::string>()] = validValue(f.at("type"));
  }
  return out;
}

// The JSON kinds a type takes at its top level ("string", "number", "boolean", "null", "array",
// "object"), found without the checker under test.
void kindsOf(const json& type, std::set<std::string>& out) {
  const json& t = resolve(type);
  const std::string k = t.at("k");
  if (k == "prim") {
    const std::string p = t.at("p");
    if (p == "json") {
      out.insert({"string", "number", "boolean", "null", "array", "object"});
    } else {
      out.insert(p == "integer" ? "number" : p);
    }
  } else if (k == "lit") {
    out.insert(t.at("v").is_string() ? "string" : "boolean");
  } else if (k == "ref") {
    out.insert("string");  // an enum
  } else if (k == "array") {
    out.insert("array");
  } else if (k == "union") {
    for (const json& alt : t.at("of")) kindsOf(alt, out);
  } else {
    out.insert("object");
  }
}

// Values that the type cannot take: every kind it does not accept, a fraction for an integer,
// an unknown value for an enum, and an empty object for an object with required fields.
std::vector<json> wrongValues(const json& type) {
  std::set<std::string> kinds;
  kindsOf(type, kinds);
  const std::vector<std::pair<std::string, json>> candidates = {
      {"string", "wrong"}, {"number", 42},           {"boolean", true},
      {"null", nullptr},   {"array", json::array()}, {"object", json{{"wrong", 1}}}};
  std::vector<json> out;
  for (const auto& [kind, value] : candidates) {
    if (!kinds.contains(kind)) out.push_back(value);
  }
  const json& t = resolve(type);
  if (t.at("k") == "prim" && t.at("p") == "integer") out.push_back(1.5);
  if (t.at("k") == "ref") out.push_back("no-such-value");
  if (t.at("k") == "object") {
    for (const json& f : t.at("fields")) {
      if (!f.at("optional").get<bool>()) {
        out.push_back(json::object());
        break;
      }
    }
  }
  return out;
}

class SchemaParamsTest : public ::testing::Test {
 protected:
  SchemaParamsTest() : scheduler(io), stores(io.get_executor(), dir.path()) {}

  void SetUp() override {
    p = std::make_unique<Page>(
        PageEnv{scheduler, stores, &locks, storage}, [](const json&) {},
        bridgeMethods({.checkAnswers = true, .testMethods = true}));
    p->start();
    for (int i = 0; i < 1000 && call("getSession", {})["result"]["screen"] == "loading"; ++i) {
      io.restart();
      io.run_one();
    }
    scheduler.runReady();
    ASSERT_EQ(call("getSession", {})["result"]["screen"], "open");
  }

  json call(const std::string& method, const json& params) {
    const json request = {{"id", 1}, {"method", method}, {"params", params}};
    return json::parse(testing::runTask(io, p->handle(request.dump())));
  }

  asio::io_context io;
  VirtualScheduler scheduler;
  testing::TempDir dir;
  StoreCache stores;
  LockService locks;
  MemoryStorage storage;
  std::unique_ptr<Page> p;
};

TEST_F(SchemaParamsTest, EveryMethodRefusesWrongParamsWithTheSchemasError) {
  const json& methods = schema().at("methods");
  ASSERT_GT(methods.size(), 30u);
  for (const auto& [method, m] : methods.items()) {
    SCOPED_TRACE(method);
    const json valid = validValue(m.at("params"));
    std::vector<std::pair<json, std::string>> cases;  // params, the parameter the error names
    cases.push_back({json::array(), "params"});
    cases.push_back({"params", "params"});
    json extra = valid;
    extra["noSuchParam"] = 1;
    cases.push_back({extra, "params.noSuchParam"});
    for (const json& f : m.at("params").at("fields")) {
      const std::string name = f.at("name");
      for (const json& wrong : wrongValues(f.at("type"))) {
        json params = valid;
        params[name] = wrong;
        cases.push_back({params, "params." + name});
      }
      if (!f.at("optional").get<bool>()) {
        json params = valid;
        params.erase(name);
        cases.push_back({params, "params." + name});
      }
    }
    for (const auto& [params, names] : cases) {
      SCOPED_TRACE(params.dump());
      const json answer = call(method, params);
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      EXPECT_EQ(answer["error"]["code"], "badParams") << answer.dump();
      EXPECT_NE(answer["error"]["message"].get<std::string>().find(names), std::string::npos)
          << answer.dump();
    }
  }
}

TEST_F(SchemaParamsTest, EveryMethodAnswersWellFormedParamsWithItsResultType) {
  for (const auto& [method, m] : schema().at("methods").items()) {
    SCOPED_TRACE(method);
    const json answer = call(method, validValue(m.at("params")));
    if (answer.contains("error")) {
      // An operation may refuse what the schema lets through (an unknown section), never with
      // a crash, a params error or an answer of the wrong shape.
      const std::string code = answer["error"]["code"];
      EXPECT_TRUE(code == "failed") << answer.dump();
    } else {
      EXPECT_TRUE(checkAnswer(schema(), method, answer["result"])) << answer.dump();
    }
  }
}

TEST(SchemaCheckTest, AnswersThatDriftFromTheSchemaAreCaught) {
  const json item = {
      {"label", "Pārdēvēt"}, {"icon", "rename"}, {"action", "renameTag"}, {"args", {{"id", "t1"}}}};
  EXPECT_TRUE(checkAnswer(schema(), "entityMenu", json::array({item, {{"separator", true}}})));
  struct Case {
    const char* what;
    json item;
  };
  const Case drifted[] = {
      {"misspelt action",
       {{"label", "x"}, {"icon", nullptr}, {"action", "renameTg"}, {"args", json::object()}}},
      {"positional args",
       {{"label", "x"}, {"icon", nullptr}, {"action", "renameTag"}, {"args", json::array({"t1"})}}},
      {"unknown icon",
       {{"label", "x"}, {"icon", "bell"}, {"action", "renameTag"}, {"args", json::object()}}},
      {"extra field",
       {{"label", "x"},
        {"icon", nullptr},
        {"action", "renameTag"},
        {"args", json::object()},
        {"x", 1}}},
      {"no label", {{"icon", nullptr}, {"action", "renameTag"}, {"args", json::object()}}},
  };
  for (const Case& c : drifted) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(checkAnswer(schema(), "entityMenu", json::array({c.item})));
  }
}

}  // namespace
}  // namespace qm
