// Two devices of one account edit at random, lose the network at random (told and untold, and
// in the middle of requests), and then settle. Afterwards both must hold the same records as the
// backend, and no text written on either device may be gone unless a user deleted it there.
#include <gtest/gtest.h>

#include <iostream>

#include <random>
#include <regex>
#include <set>

#include "core/names.h"
#include "core/record_codec.h"
#include "sync/sync_harness.h"

namespace qm::sync::testing {
namespace {

using nlohmann::json;

// Drives two devices of one account against one FakeServer on the test loop's virtual time. Every
// random choice comes from an mt19937 seeded by the caller, so the same seed gives the same
// sequence of choices. Each operation writes unique tokens into notes and records them, so a test
// can afterwards tell which texts were lost.
class Simulation {
 public:
  Simulation(asio::io_context& io, TestLoop& loop, std::shared_ptr<FakeServer> server,
             unsigned seed)
      : loop_(loop), server_(server), rng_(seed) {
    devices_.push_back(std::make_unique<Device>(io, loop, server, "a"));
    devices_.push_back(std::make_unique<Device>(io, loop, server, "b"));
    // One entry repeats another apart from case and a trailing space, so tags and notebooks can
    // get names that nearly collide.
    names_ = {"Darbs", "darbs ", "Mājas", "Ceļojumi", "Idejas", "Lasīt"};
  }

  Device& device(std::size_t i) { return *devices_[i]; }

  void run(int opsPerDevice) {
    // The server then sends server_seq as decimal text, as wire shows, so the devices must read
    // sequence numbers given as strings.
    server_->seqAsText = true;
    for (auto& d : devices_) {
      // Each device gets its own latency between 20 and 300 ms.
      d->conn->latency = Millis{pick(20, 300)};
      d->start();
    }
    std::vector<int> left(devices_.size(), opsPerDevice);
    // The sum and the choice below assume exactly the two devices the constructor makes.
    while (left[0] + left[1] > 0) {
      // While both have operations left the device is picked at random; once one is done, the
      // other takes the rest.
      const std::size_t who = left[0] == 0 ? 1 : left[1] == 0 ? 0 : pick(0, 1);
      --left[who];
      operate(who);
      maybeDisconnect(who);
      // Never two edits at one instant: every write carries a distinct time.
      loop_.advance(Millis{chance(0.6) ? pick(1, 400) : pick(400, 5000)});
    }
  }

  // Network back everywhere; runs until both devices have nothing to send and have read
  // everything the backend holds.
  bool settle() {
    // Clears both kinds of outage, told and untold, and any forced failure before the final
    // rounds.
    for (auto& d : devices_) {
      d->conn->offline = false;
      d->conn->failWith.reset();
      d->engine->setOnline(true);
    }
    for (int round = 0; round < 20; ++round) {
      // Each round gives 10 s of virtual time, a sync on each device, and another 10 s for feed
      // events and follow-up syncs, so 20 rounds allow 400 s.
      loop_.advance(Millis{10'000});
      for (auto& d : devices_) d->sync();
      loop_.advance(Millis{10'000});
      if (settled()) return true;
    }
    return false;
  }

  // Tokens a user removed together with their note (a permanent delete sees what it deletes).
  std::set<std::string> deletedByUser;
  // Every token written, with the note it was written into.
  std::map<std::string, std::string> written;
  std::map<std::string, std::string> files;  // attachment id -> its bytes

 private:
  // Both bounds are inclusive.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class T>
  const T& any(const std::vector<T>& items) {
    // Needs a non-empty vector; callers check, and notes is never empty past the first branch of
    // operate because an empty list forces a new note.
    return items[std::size_t(pick(0, int(items.size()) - 1))];
  }

  // For notes, trashed selects the trashed ones or the others; for other kinds it is ignored.
  // Deleted rows are always left out.
  std::vector<RecordPtr> live(Repository& repo, Kind kind, bool trashed = false) {
    std::vector<RecordPtr> out;
    for (const auto& r : repo.all(kind))
      if (!r->deleted() && (kind != Kind::Notes || r->isNull(field::trashed_at) != trashed))
        out.push_back(r);
    return out;
  }

  std::string token(std::size_t who, char what) {
    // The counter is shared by both devices, so tokens are unique: device 1 with the counter at 41
    // gets B42c for a content token.
    return std::string(1, char('A' + who)) + std::to_string(++counter_) + what;
  }

  Value randomTags(Repository& repo) {
    std::vector<std::string> ids;
    for (const auto& t : live(repo, Kind::Tags))
      if (chance(0.3)) ids.emplace_back(t->id());
    return Value::strings(ids);
  }

  void operate(std::size_t who) {
    Repository& repo = *devices_[who]->repo;
    auto notes = live(repo, Kind::Notes);
    // Half of the time only the oldest few notes: both devices keep meeting on them.
    if (notes.size() > 8 && chance(0.5)) notes.resize(8);
    auto trashed = live(repo, Kind::Notes, true);
    auto notebooks = live(repo, Kind::Notebooks);
    auto tags = live(repo, Kind::Tags);
    // op is weighted by the widths of its ranges, 110 in all: a new note takes 12, a title append
    // 18, a content append 20. A branch whose guard fails falls to the next test in the chain, so
    // op 60 with no notebooks trashes a note.
    const int op = pick(0, 109);
    if (op < 12 || notes.empty()) {
      const std::string t = token(who, 't'), c = token(who, 'c');
      Fields f = {{field::title, t}, {field::content, "<p>" + c + "</p>"}};
      if (!notebooks.empty() && chance(0.5))
        f.push_back({field::notebook_id, std::string(any(notebooks)->id())});
      f.push_back({field::tag_ids, randomTags(repo)});
      RecordPtr n = repo.createNote(f);
      // Both tokens point at the new note.
      written[t] = written[c] = std::string(n->id());
    } else if (op < 30) {
      const RecordPtr& n = any(notes);
      const std::string t = token(who, 't');
      // Edits append to the current text, so no edit by itself removes an earlier token.
      repo.updateNote(n->id(), {{field::title, std::string(n->str(field::title)) + " " + t}});
      written[t] = std::string(n->id());
    } else if (op < 50) {
      const RecordPtr& n = any(notes);
      const std::string c = token(who, 'c');
      repo.updateNote(n->id(),
                      {{field::content, std::string(n->str(field::content)) + "<p>" + c + "</p>"}});
      written[c] = std::string(n->id());
    } else if (op < 58) {
      repo.updateNote(any(notes)->id(), {{field::tag_ids, randomTags(repo)}});
    } else if (op < 64 && !notebooks.empty()) {
      repo.updateNote(any(notes)->id(), {{field::notebook_id, std::string(any(notebooks)->id())}});
    } else if (op < 70) {
      repo.trashNote(any(notes)->id());
    } else if (op < 75 && !trashed.empty()) {
      repo.restoreNote(any(trashed)->id());
    } else if (op < 79) {
      const RecordPtr& n = chance(0.5) || trashed.empty() ? any(notes) : any(trashed);
      for (const std::string& tok : tokensIn(*n)) deletedByUser.insert(tok);
      repo.deleteNotePermanently(n->id());
    } else if (op < 84) {
      repo.createNotebook(any(names_) + " " + std::to_string(pick(1, 3)));
    } else if (op < 87 && !notebooks.empty()) {
      repo.updateNotebook(any(notebooks)->id(), {{field::name, any(names_)}});
    } else if (op < 89 && notebooks.size() > 1) {
      repo.deleteNotebook(any(notebooks)->id());
    } else if (op < 90 && !notebooks.empty()) {
      repo.setDefaultNotebook(any(notebooks)->id());
    } else if (op < 95) {
      repo.createTag(any(names_));
    } else if (op < 98 && !tags.empty()) {
      repo.updateTag(any(tags)->id(), {{field::name, any(names_)}});
    } else if (op < 100 && !tags.empty()) {
      repo.deleteTag(any(tags)->id());
    } else if (op < 106) {
      const std::string bytes = "baiti " + token(who, 'f');
      FileData file{"pielikums.bin", "application/octet-stream", std::int64_t(bytes.size()), bytes};
      // The upload is awaited on the test loop; the bytes are recorded under the new attachment id
      // for the final read-back.
      auto added = await(loop_, repo.addAttachment(std::string(any(notes)->id()), file, kUser));
      if (added) files[std::string((*added)->id())] = bytes;
    } else {
      auto attachments = live(repo, Kind::Attachments);
      if (!attachments.empty()) repo.removeAttachment(any(attachments)->id());
    }
  }

  void maybeDisconnect(std::size_t who) {
    Device& d = *devices_[who];
    // An offline device comes back with 15% chance per operation and otherwise stays down.
    if (d.conn->offline) {
      if (chance(0.15)) {
        d.conn->offline = false;
        d.engine->setOnline(true);
      }
      return;
    }
    const int r = pick(0, 99);
    if (r < 3) {  // the platform notices
      d.conn->offline = true;
      d.engine->setOnline(false);
    } else if (r < 6) {  // the backend goes away, perhaps with a request half done
      d.conn->offline = true;
    } else if (r < 7) {
      // 1% of the time every request starts failing with this message until cleared.
      d.conn->failWith = "upstream request timeout";
    } else if (d.conn->failWith && r < 40) {
      d.conn->failWith.reset();
    }
  }

  bool settled() {
    for (auto& d : devices_) {
      for (Kind kind : RECORD_KINDS) {
        if (!d->dirty(kind).empty()) return false;
        // The cursor is kept per table and must equal the server's last sequence as decimal text;
        // a kind the server never stored (last 0) needs no cursor.
        const auto cursor = d->meta("cursor:" + std::string(tableName(kind)));
        const std::int64_t last = server_->lastSeq(kind);
        if (last > 0 && cursor != std::to_string(last)) return false;
      }
    }
    return true;
  }

 public:
  static std::set<std::string> tokensIn(const Record& note) {
    // Matches what token builds: a device letter, the counter, then t or c. File tokens end in f
    // and are not matched.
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

 private:
  TestLoop& loop_;
  std::shared_ptr<FakeServer> server_;
  std::mt19937 rng_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::string> names_;
  int counter_ = 0;
};

// Rows by id as JSON after stripBookkeeping, deleted ones included, so two devices can be compared
// row by row.
std::map<std::string, json> clean(const Repository& repo, Kind kind) {
  std::map<std::string, json> out;
  for (const auto& r : repo.all(kind)) out[std::string(r->id())] = toJson(*stripBookkeeping(*r));
  return out;
}

class Convergence : public EngineTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Convergence, TwoDevicesSettleOnTheSameRecordsAndKeepEveryText) {
  Simulation sim(io, loop, server, GetParam());
  // 1000 operations per device.
  sim.run(1000);
  ASSERT_TRUE(sim.settle());
  Repository& a = *sim.device(0).repo;
  Repository& b = *sim.device(1).repo;

  for (Kind kind : RECORD_KINDS) {
    SCOPED_TRACE(tableName(kind));
    const auto rowsA = clean(a, kind), rowsB = clean(b, kind);
    // clean keeps deleted rows too, so this compares every row A knows with the server.
    EXPECT_EQ(rowsA.size(), server->rows(kind).size());
    EXPECT_EQ(rowsA.size(), rowsB.size());
    for (const auto& [id, row] : rowsA) {
      auto other = rowsB.find(id);
      ASSERT_NE(other, rowsB.end()) << id;
      EXPECT_EQ(row, other->second) << id;
    }
  }

  // Every token survives somewhere unless its note was deleted by a user who saw it.
  std::set<std::string> kept;
  for (const auto& n : a.all(Kind::Notes))
    if (!n->deleted())
      for (const auto& t : Simulation::tokensIn(*n)) kept.insert(t);
  std::size_t lost = 0;
  for (const auto& [token, noteId] : sim.written) {
    // A token is kept if any live note on A still holds it; one in deletedByUser is excused.
    if (kept.count(token) || sim.deletedByUser.count(token)) continue;
    // Only the first ten losses are printed; lost still counts all of them.
    if (++lost <= 10) ADD_FAILURE() << "text " << token << " of note " << noteId << " is gone";
  }
  EXPECT_EQ(lost, 0u);

  // The repairs hold on the settled data.
  int defaults = 0;
  std::set<std::pair<std::string, std::string>> tagNames;
  for (const auto& nb : a.all(Kind::Notebooks))
    defaults += !nb->deleted() && nb->flag(field::is_default);
  // At most one live default notebook.
  EXPECT_LE(defaults, 1);
  for (const auto& t : a.all(Kind::Tags)) {
    if (t->deleted()) continue;
    // No two live tags share a parent and the nameKey of their name.
    EXPECT_TRUE(
        tagNames.emplace(std::string(t->str(field::parent_id)), nameKey(t->str(field::name)))
            .second)
        << t->str(field::name);
  }
  for (const auto& n : a.all(Kind::Notes)) {
    if (n->deleted()) continue;
    RecordPtr nb = a.get(Kind::Notebooks, n->str(field::notebook_id));
    // A missing notebook is allowed; a live note may not point at a deleted one.
    EXPECT_FALSE(nb && nb->deleted()) << n->id();
  }
  // Every live uploaded attachment can be read from storage on both devices.
  for (const auto& f : a.all(Kind::Attachments)) {
    if (f->deleted()) continue;
    const std::string id(f->id());
    EXPECT_TRUE(f->flag(field::uploaded)) << id;
    for (std::size_t i : {0u, 1u})
      EXPECT_EQ(await(loop, sim.device(i).repo->getAttachmentData(id)),
                std::optional<Bytes>(sim.files.at(id)))
          << id << " on device " << i;
  }

  // The run met what it is meant to meet.
  std::size_t copies = 0, rereads = 0;
  for (const auto& n : a.all(Kind::Notes))
    copies += !n->deleted() && n->str(field::title).ends_with(CONFLICT_SUFFIX);
  // Each read call on a connection is counted as a conflict re-read.
  for (std::size_t i : {0u, 1u}) rereads += sim.device(i).conn->count("read");
  std::cout << "[ seed " << GetParam() << " ] " << sim.written.size() << " texts, "
            << sim.files.size() << " files, " << copies << " conflict copies, " << rereads
            << " conflict re-reads\n";
  // These minimums fail a seed whose run produced too few texts, or no conflict copies or
  // re-reads.
  EXPECT_GT(sim.written.size(), 500u);
  EXPECT_GT(copies, 0u);
  EXPECT_GT(rereads, 0u);
}

// Three fixed seeds, each a full run of 1000 operations per device.
INSTANTIATE_TEST_SUITE_P(Seeds, Convergence, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace qm::sync::testing
