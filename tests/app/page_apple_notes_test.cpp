// The Apple Notes import of a page: whether it is offered, the export read through the host's
// commands, the confirmation with the locked and failed counts, and the export's files removed
// at the end (but not after a failed export).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "app/bridge_registry.h"
#include "app/page.h"
#include "bridge/method_table.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::TempDir;

// Serves fixed data: exportNotes hands each line to the callback in order, file() answers for one
// path only, and finish() just counts its calls.
class FakeHost : public AppleNotesSource {
 public:
  // Locked because the import reads on a thread of its own while the test thread polls finishes().
  bool finish() override {
    std::lock_guard lock(mutex);
    ++finished;
    return true;
  }
  // Stops with "gone" as soon as the callback refuses a line; after all lines it returns the set
  // error, or success when error is empty.
  Status exportNotes(const std::function<bool(std::string)>& onLine) override {
    for (const std::string& l : lines)
      if (!onLine(l)) return Error{"gone"};
    return error.empty() ? Status() : Status(Error{error});
  }
  // Only the first test note's file resolves. "/x/files/2/0-b.pdf" gets an error, and the
  // confirmation in ReadsConfirmsWritesAndFinishes then reports one failure.
  Result<std::string> file(std::string_view path) override {
    if (path == "/x/files/0/0-a.pdf") return std::string("%PDF");
    return Error{"No such file or directory"};
  }
  int finishes() {
    std::lock_guard lock(mutex);
    return finished;
  }

  std::vector<std::string> lines;
  std::string error;
  std::mutex mutex;
  int finished = 0;
};

class PageAppleNotesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so io exists before the scheduler and stores that take
  // it, and dir exists before stores reads its path.
  PageAppleNotesTest() : scheduler(io), stores(io.get_executor(), dir.path()) {}

  std::unique_ptr<Page> page(std::shared_ptr<AppleNotesSource> source) {
    // The page gets this fixture's services, records every event it emits in events, and uses the
    // bridge table with answer checking and test methods turned on.
    auto p = std::make_unique<Page>(
        PageEnv{.scheduler = scheduler,
                .stores = stores,
                .locks = &locks,
                .storage = storage,
                .appleNotes = std::move(source)},
        [this](const json& e) { events.push_back(e); },
        bridgeMethods({.checkAnswers = true, .testMethods = true}));
    p->start();
    // Takes up to 1000 single steps of the loop until the session leaves the "loading" screen;
    // restart() is needed because run_one does nothing once the context has stopped.
    for (int i = 0; i < 1000 && call(*p, "getSession")["result"]["screen"] == "loading"; ++i) {
      io.restart();
      io.run_one();
    }
    // Then runs the virtual scheduler's ready tasks, so work queued during start is done before
    // the test begins.
    scheduler.runReady();
    return p;
  }

  json call(Page& p, std::string method, json params = json::object()) {
    const json request = {{"id", ++nextId}, {"method", method}, {"params", params}};
    return json::parse(testing::runTask(io, p.handle(request.dump())));
  }

  // Runs the loop (the import reads on a thread of its own) until the event arrives.
  json waitFor(std::string_view name) {
    // A wall-clock deadline, since the reading thread runs in real time and not on the virtual
    // scheduler.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      for (const json& e : events)
        if (e["event"] == name) return e["data"];
      io.restart();
      // Each pass runs the loop for 5 ms and then the ready scheduler tasks, before the events are
      // checked again.
      io.run_for(std::chrono::milliseconds(5));
      scheduler.runReady();
    }
    ADD_FAILURE() << "no " << name << " event";
    return nullptr;
  }

  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const json& e : events)
      if (e["event"] == "importToast") out.push_back(e["data"]["message"]);
    return out;
  }

  asio::io_context io;
  VirtualScheduler scheduler;
  TempDir dir;
  StoreCache stores;
  LockService locks;
  MemoryStorage storage;
  std::vector<json> events;
  int nextId = 0;
};

// Builds one export line for a note: an empty parent is sent as null, and the body is two divs
// built from the title.
std::string note(std::string_view title, std::string_view folder, std::string_view parent,
                 json files = json::array()) {
  return json{{"type", "note"},
              {"folder", folder},
              {"parent", parent.empty() ? json(nullptr) : json(parent)},
              {"title", title},
              {"created", "2024-01-02T03:04:05.000Z"},
              {"modified", "2024-01-03T03:04:05.000Z"},
              {"html", "<div>" + std::string(title) + "</div><div>teksts par " +
                           std::string(title) + "</div>"},
              {"files", files},
              {"failedFiles", 0}}
      .dump();
}

TEST_F(PageAppleNotesTest, NotOfferedWithoutTheHostsExport) {
  auto p = page(nullptr);
  EXPECT_EQ(call(*p, "appleNotesAvailable")["result"], false);
  EXPECT_EQ(call(*p, "importAppleNotes")["error"]["code"], "failed");
}

TEST_F(PageAppleNotesTest, ReadsConfirmsWritesAndFinishes) {
  auto host = std::make_shared<FakeHost>();
  // The four items counted in "total" are two readable notes, one locked entry and one note whose
  // file isn't served; the trailing empty line comes after "end".
  host->lines = {
      R"({"type":"start","total":4})",
      note("Pirmā", "B", "A", json::array({{{"name", "a.pdf"}, {"path", "/x/files/0/0-a.pdf"}}})),
      R"({"type":"locked"})",
      note("Pazudusī", "B", "A",
           json::array({{{"name", "b.pdf"}, {"path", "/x/files/2/0-b.pdf"}}})),
      note("Otrā", "Darbs", ""),
      R"({"type":"end"})",
      ""};
  auto p = page(host);
  EXPECT_EQ(call(*p, "appleNotesAvailable")["result"], true);
  EXPECT_EQ(host->finishes(), 1) << "the probe clears an interrupted export";

  const json start = call(*p, "importAppleNotes");
  ASSERT_TRUE(start["result"]["importId"].is_string()) << start;
  const json question = waitFor("importConfirm");
  // The counts come from the lines above: 2 new, none already present, 1 locked and 1 failed.
  EXPECT_EQ(question["title"], "Importēt 2 piezīmes?");
  EXPECT_EQ(question["message"],
            "Jaunas: 2\nJau ir Quillmark (tiks izlaistas): 0\n"
            "Ar paroli slēgtas, netiks importētas: 1\n"
            "Notes neatdeva, netiks importēti: 1 (piezīmes vai faili)");
  EXPECT_EQ(host->finishes(), 1) << "the files stay while the user decides";
  EXPECT_EQ(call(*p, "answerImport",
                 {{"importId", start["result"]["importId"]}, {"confirmed", true}})["result"],
            true);
  waitFor("importEnded");
  // The second finish comes after the confirmed import has ended.
  EXPECT_EQ(host->finishes(), 2);
  EXPECT_EQ(toasts(),
            (std::vector<std::string>{"Nolasa piezīmes no Notes…", "Nolasītas 4 no 4 piezīmēm…",
                                      "Pievienotas 2, atjauninātas 0, izlaistas 0"}));

  // Folders become notebooks and a non-empty parent shows up as well; the checks only search the
  // dumped notebooks JSON for each name.
  const json sidebar =
      call(*p, "getSidebar", {{"route", {{"view", {{"kind", "all"}}}, {"noteId", nullptr}}}});
  const std::string text = sidebar["result"]["notebooks"].dump();
  EXPECT_NE(text.find("\"A\""), std::string::npos) << "stack A: " << text;
  EXPECT_NE(text.find("\"B\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Darbs\""), std::string::npos) << text;
}

TEST_F(PageAppleNotesTest, CancelledConfirmationStillFinishes) {
  auto host = std::make_shared<FakeHost>();
  host->lines = {R"({"type":"start","total":1})", note("Viena", "F", ""), R"({"type":"end"})"};
  auto p = page(host);
  const json start = call(*p, "importAppleNotes");
  waitFor("importConfirm");
  call(*p, "answerImport", {{"importId", start["result"]["importId"]}, {"confirmed", false}});
  waitFor("importEnded");
  // No availability probe ran in this test, so this one finish is the one after the declined
  // confirmation.
  EXPECT_EQ(host->finishes(), 1);
}

TEST_F(PageAppleNotesTest, FailuresAndAnEmptyLibrary) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string error;
    std::string toast;
    int finishes;
  };
  // Both failures end without a finish and the empty library ends with one; none of the cases ever
  // asks for confirmation.
  const Case cases[] = {
      {"permission refused: no finish",
       {},
       "execution error: Not authorised to send Apple events to Notes. (-1743)",
       "Nav atļaujas lasīt Notes. Ieslēdz to: Sistēmas iestatījumi → Privātums un drošība → "
       "Automatizācija → Quillmark → Notes.",
       0},
      {"any other failure: no finish",
       {},
       "osascript: no such file",
       "Neizdevās nolasīt piezīmes no Notes.",
       0},
      {"no notes: finished",
       {R"({"type":"start","total":0})", R"({"type":"end"})"},
       "",
       "Lietotnē Notes nav piezīmju, ko importēt.",
       1},
  };
  for (const Case& c : cases) {
    // Clears the earlier cases' events so that toasts() and the confirmation count see only this
    // page.
    events.clear();
    auto host = std::make_shared<FakeHost>();
    host->lines = c.lines;
    host->error = c.error;
    auto p = page(host);
    ASSERT_TRUE(call(*p, "importAppleNotes")["result"]["importId"].is_string()) << c.what;
    waitFor("importEnded");
    EXPECT_EQ(toasts().back(), c.toast) << c.what;
    EXPECT_EQ(host->finishes(), c.finishes) << c.what;
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const json& e) { return e["event"] == "importConfirm"; }),
              0)
        << c.what;
    // Leaves the page before the next case builds a new host and page.
    testing::runTask(io, p->leave());
  }
}

}  // namespace
}  // namespace qm
