// Two devices of one account edit at random against quillmark-backend on real time, with their
// engines waking on their own (edits, change feed), the network switched off and on, and the
// backend killed and started again in the middle of runs. Afterwards both hold the same records,
// and no text written on either device is gone unless a user deleted it there.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <regex>
#include <set>

#include "core/names.h"
#include "sync/client/two_devices.h"

namespace qm::sync::testing {
namespace {

// Drives random work on the two phones over the shared io_context. It records every token written,
// the tokens whose notes were deleted on purpose, and the bytes of each attachment added, so the
// test can check them after settling.
class LiveSimulation {
 public:
  LiveSimulation(asio::io_context& io, qm::testing::ChildBackend& server, Phone& a, Phone& b,
                 unsigned seed)
      : io_(io), server_(server), phones_{&a, &b}, rng_(seed) {}

  void run(int opsPerDevice) {
    std::vector<int> left(2, opsPerDevice);
    while (left[0] + left[1] > 0) {
      // Once one device has no operations left, the other takes every remaining step, so a run
      // makes exactly twice opsPerDevice steps.
      const std::size_t who = left[0] == 0 ? 1 : left[1] == 0 ? 0 : std::size_t(pick(0, 1));
      --left[who];
      operate(who);
      disturb(who);
      // Mostly edits in quick succession; now and then long enough for runs to happen.
      wait(chance(0.9) ? pick(0, 20) : pick(100, 1000));
    }
  }

  // disturb may leave the backend stopped or an engine offline, so both are restored before the
  // settle rounds; it returns false if the records still differ after 10 rounds.
  bool settle() {
    if (!server_.running()) server_.startAgain();
    for (Phone* p : phones_) p->engine->setOnline(true);
    return qm::sync::testing::settle(*phones_[0], *phones_[1], 10);
  }

  // The pattern matches what token() produces, for example "A12t" or "B7c". The method is static
  // so the test body can scan notes after the run.
  static std::set<std::string> tokensIn(const Record& note) {
    static const std::regex re("[AB][0-9]+[tc]");
    std::set<std::string> out;
    for (Name n : {field::title, field::content}) {
      const std::string text(note.str(n));
      for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
           it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    }
    return out;
  }

  // Tokens found in notes that the simulation deleted permanently; the loss check excuses them.
  std::set<std::string> deletedByUser;
  // Keys never repeat because counter_ rises for each token on either device.
  std::map<std::string, std::string> written;  // token -> note id
  // Holds only attachments whose upload reported success.
  std::map<std::string, std::string> files;    // attachment id -> bytes
  int crashes = 0;

 private:
  // Both bounds are included, so pick(0, 1) yields 0 or 1.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class T>
  const T& any(const std::vector<T>& items) {
    // items must not be empty; the branch conditions in operate make sure of that at each call.
    return items[std::size_t(pick(0, int(items.size()) - 1))];
  }
  // Runs the loop on real time so the engines' timers and the change feed can fire; the extra 100
  // ms is only an upper bound.
  void wait(int millis) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    runUntil(
        io_, [&] { return std::chrono::steady_clock::now() >= until; },
        std::chrono::milliseconds(millis + 100));
  }
  // For notes, trashed chooses between notes with trashed_at set and notes without it; for other
  // kinds the flag is ignored.
  std::vector<RecordPtr> live(Repository& repo, Kind kind, bool trashed = false) {
    std::vector<RecordPtr> out;
    for (const auto& r : repo.all(kind))
      if (!r->deleted() && (kind != Kind::Notes || r->isNull(field::trashed_at) != trashed))
        out.push_back(r);
    return out;
  }
  // Device letter, then a counter shared by both devices, then the kind; the fifth token made by
  // device 1 with 'c' is "B5c".
  std::string token(std::size_t who, char what) {
    return std::string(1, char('A' + who)) + std::to_string(++counter_) + what;
  }

  // op is 0..99 and the branches split that range into shares. A guard that fails passes op on to
  // the next branch: op 62 with no notebooks trashes a note instead.
  void operate(std::size_t who) {
    Phone& phone = *phones_[who];
    Repository& repo = *phone.repo;
    auto notes = live(repo, Kind::Notes);
    // Keeping only the first six makes edits on both devices meet on the same notes, which
    // provokes conflicts.
    if (notes.size() > 6 && chance(0.5)) notes.resize(6);  // both keep meeting on these
    auto trashed = live(repo, Kind::Notes, true);
    auto notebooks = live(repo, Kind::Notebooks);
    auto tags = live(repo, Kind::Tags);
    const int op = pick(0, 99);
    if (op < 14 || notes.empty()) {
      const std::string t = token(who, 't'), c = token(who, 'c');
      Fields f = {{field::title, t}, {field::content, "<p>" + c + "</p>"}};
      if (!notebooks.empty() && chance(0.5))
        f.push_back({field::notebook_id, std::string(any(notebooks)->id())});
      RecordPtr n = repo.createNote(f);
      written[t] = written[c] = std::string(n->id());
    } else if (op < 32) {
      const RecordPtr& n = any(notes);
      const std::string t = token(who, 't');
      // Appends to the current title, so earlier tokens stay in it and any that vanish count as
      // lost.
      repo.updateNote(n->id(), {{field::title, std::string(n->str(field::title)) + " " + t}});
      written[t] = std::string(n->id());
    } else if (op < 52) {
      const RecordPtr& n = any(notes);
      const std::string c = token(who, 'c');
      repo.updateNote(n->id(),
                      {{field::content, std::string(n->str(field::content)) + "<p>" + c + "</p>"}});
      written[c] = std::string(n->id());
    } else if (op < 60) {
      std::vector<std::string> ids;
      for (const auto& t : tags)
        if (chance(0.3)) ids.emplace_back(t->id());
      // Replaces the whole tag list with a random subset, which may be empty.
      repo.updateNote(any(notes)->id(), {{field::tag_ids, Value::strings(ids)}});
    } else if (op < 65 && !notebooks.empty()) {
      repo.updateNote(any(notes)->id(), {{field::notebook_id, std::string(any(notebooks)->id())}});
    } else if (op < 71) {
      repo.trashNote(any(notes)->id());
    } else if (op < 76 && !trashed.empty()) {
      repo.restoreNote(any(trashed)->id());
    } else if (op < 80) {
      const RecordPtr& n = chance(0.5) || trashed.empty() ? any(notes) : any(trashed);
      // Tokens are recorded before the delete, including any that arrived from the other device,
      // so their absence later is not reported.
      for (const std::string& tok : tokensIn(*n)) deletedByUser.insert(tok);
      repo.deleteNotePermanently(n->id());
    } else if (op < 84) {
      repo.createNotebook("Grāmata " + std::to_string(pick(1, 3)));
    } else if (op < 86 && notebooks.size() > 1) {
      repo.deleteNotebook(any(notebooks)->id());
    } else if (op < 90) {
      repo.createTag(chance(0.5) ? "darbs" : "Mājas");
    } else if (op < 92 && !tags.empty()) {
      repo.deleteTag(any(tags)->id());
    } else if (op < 97) {
      const std::string bytes = "baiti " + token(who, 'f');
      FileData file{"pielikums.bin", "application/octet-stream", std::int64_t(bytes.size()), bytes};
      // Blocks the step until the upload finishes, running the loop in the meantime.
      auto added =
          await(io_, repo.addAttachment(std::string(any(notes)->id()), file, phone.userId));
      if (added && added->ok()) files[std::string(added->value()->id())] = bytes;
    } else {
      auto attachments = live(repo, Kind::Attachments);
      // Does nothing when no attachment exists.
      if (!attachments.empty()) repo.removeAttachment(any(attachments)->id());
    }
  }

  // r is 0..199. While the backend is down, a step restarts it with a chance of 40 in 200.
  // Otherwise a step crashes it with a chance of 3 in 200, or switches this device's network with
  // a chance of 6 in 200.
  void disturb(std::size_t who) {
    SyncEngine& engine = *phones_[who]->engine;
    const int r = pick(0, 199);
    if (!server_.running()) {
      if (r < 40) server_.startAgain();
    } else if (r < 3) {  // the backend dies, perhaps in the middle of a run
      server_.crash();
      ++crashes;
    } else if (r < 9) {
      engine.setOnline(!engine.online());
    }
  }

  asio::io_context& io_;
  qm::testing::ChildBackend& server_;
  std::array<Phone*, 2> phones_;
  std::mt19937 rng_;
  int counter_ = 0;
};

// One backend process serves the whole suite, so every seed runs against it; each test gets its
// own io_context.
class LiveConvergence : public ::testing::TestWithParam<unsigned> {
 protected:
  static void SetUpTestSuite() { server = new qm::testing::ChildBackend(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  asio::io_context io;
  static inline qm::testing::ChildBackend* server = nullptr;
};

TEST_P(LiveConvergence, TwoDevicesSettleOnTheSameRecordsAndKeepEveryText) {
  Phone a(io, *server, "a"), b(io, *server, "b");
  const std::string email = newAccountEmail();
  a.signUp(email, "Parole-123-ok");
  b.signIn(email, "Parole-123-ok");
  a.openAndStart();
  b.openAndStart();
  LiveSimulation sim(io, *server, a, b, GetParam());
  sim.run(200);
  // If the devices do not converge, the record comparisons would be meaningless, so the test stops
  // here.
  ASSERT_TRUE(sim.settle());

  const auto recordsA = a.records(), recordsB = b.records();
  // A table missing on one side compares as empty through none.
  for (Kind kind : RECORD_KINDS) {
    const std::string table(tableName(kind));
    SCOPED_TRACE(table);
    static const std::map<std::string, nlohmann::json> none;
    auto rowsOf = [&](const auto& all) -> const std::map<std::string, nlohmann::json>& {
      auto it = all.find(table);
      return it == all.end() ? none : it->second;
    };
    const auto& rowsA = rowsOf(recordsA);
    const auto& rowsB = rowsOf(recordsB);
    // Equal sizes plus each id of A being found in B with an equal row means both hold the same
    // set.
    EXPECT_EQ(rowsA.size(), rowsB.size());
    for (const auto& [id, row] : rowsA) {
      auto other = rowsB.find(id);
      ASSERT_NE(other, rowsB.end()) << id;
      EXPECT_EQ(row, other->second) << id;
    }
  }

  // Once the records agree, the tokens on device A stand for both devices.
  std::set<std::string> kept;
  for (const auto& n : a.repo->all(Kind::Notes))
    if (!n->deleted())
      for (const auto& t : LiveSimulation::tokensIn(*n)) kept.insert(t);
  std::size_t lost = 0;
  for (const auto& [token, noteId] : sim.written) {
    if (kept.count(token) || sim.deletedByUser.count(token)) continue;
    // Only the first ten losses are reported one by one; the total is checked below.
    if (++lost <= 10) ADD_FAILURE() << "text " << token << " of note " << noteId << " is gone";
  }
  EXPECT_EQ(lost, 0u);
  for (const auto& f : a.repo->all(Kind::Attachments)) {
    if (f->deleted()) continue;
    const std::string id(f->id());
    // at() throws if a live attachment was never recorded in files.
    for (Phone* p : {&a, &b}) EXPECT_EQ(p->bytes(id), std::optional<Bytes>(sim.files.at(id))) << id;
  }
  // Conflict copies are counted for the log line only.
  std::size_t copies = 0;
  for (const auto& n : a.repo->all(Kind::Notes))
    copies += !n->deleted() && n->str(field::title).ends_with(CONFLICT_SUFFIX);
  std::cout << "[ seed " << GetParam() << " ] " << sim.written.size() << " texts, "
            << sim.files.size() << " files, " << copies << " conflict copies, " << sim.crashes
            << " backend crashes\n";
  // Guards against a run that did little real work; 400 steps with roughly half of them writing
  // tokens should clear this bound.
  EXPECT_GT(sim.written.size(), 100u);
}

// A single seed; adding values runs the simulation once per seed.
INSTANTIATE_TEST_SUITE_P(Seeds, LiveConvergence, ::testing::Values(11u));

}  // namespace
}  // namespace qm::sync::testing
