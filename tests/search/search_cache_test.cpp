#include "search/search_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <tuple>

#include "core/text_utils.h"
#include "search/query_match.h"
#include "search/search_fixture.h"

namespace qm {
namespace {

using test::makeRecord;

RecordPtr note(const char* id, const char* title, const char* text) {
  return makeRecord({{field::id, id}, {field::title, title}, {field::content_text, text}});
}
RecordPtr picture(const char* id, const char* noteId, Value ocr) {
  return makeRecord({{field::id, id},
                     {field::note_id, noteId},
                     {field::mime, "image/png"},
                     {field::ocr_text, ocr}});
}

TEST(SearchText, IsTheFoldedJoinOfTitleTextAndRecognisedText) {
  struct Case {
    RecordPtr note;
    std::vector<RecordPtr> attachments;
    std::string title, titleAndText, all;
  };
  const Case cases[] = {
      {note("a", "Ļoti ŠĶĒRSLIS", "Rīga\nJūrmala"),
       {},
       "loti skerslis",
       "loti skerslis\nriga\njurmala",
       "loti skerslis\nriga\njurmala\n"},
      // A line break inside the title must not move the boundaries.
      {note("b", "Divas\nRindas", "Teksts"),
       {picture("p1", "b", "ČEKS"), picture("p2", "b", nullptr), picture("p3", "b", "Summa")},
       "divas\nrindas",
       "divas\nrindas\nteksts",
       "divas\nrindas\nteksts\nceks\n\nsumma"},
      {makeRecord({{field::id, "c"}}), {}, "", "\n", "\n\n"},
  };
  for (const auto& c : cases) {
    const OwnedSearchText owned(*c.note, c.attachments);
    const NoteSearchText t = owned.view();
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.titleAndText, c.titleAndText);
    EXPECT_EQ(t.all, c.all);
    std::string joined = std::string(c.note->str(field::title)) + "\n" +
                         std::string(c.note->str(field::content_text)) + "\n" + owned.recognised();
    EXPECT_EQ(t.all, foldText(joined));
  }
}

// Haystacks are folded straight into place when they can be; a part that takes the slower way
// (or whose fold outgrows its text) is folded apart, with the same result.
TEST(SearchText, EveryPartMayTakeTheSlowerWay) {
  std::string hangul;  // folds to twice its length
  for (int i = 0; i < 30; ++i) hangul += "\uac00";
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "Garš TEKSTS ar garumzīmēm, ĀČĒĢĪĶĻŅŠŪŽ. ";
  const char* parts[] = {"Rīga", "ΟΔΟΣ", "e\u0591x", "A\xff", hangul.c_str(), longText.c_str(), ""};
  for (const char* title : parts) {
    for (const char* text : parts) {
      for (const char* ocr : parts) {
        const RecordPtr n = note("n", title, text);
        const std::vector<RecordPtr> pics = {picture("p", "n", ocr)};
        const std::string want =
            foldText(std::string(title) + "\n" + text + "\n" + std::string(ocr));
        const OwnedSearchText owned(*n, pics);
        SearchTextCache cache;
        const NoteSearchText cached = cache.texts(n, pics);
        for (const NoteSearchText& t : {owned.view(), cached}) {
          EXPECT_EQ(t.all, want) << title << " / " << text << " / " << ocr;
          EXPECT_EQ(t.title, foldText(title));
          EXPECT_EQ(t.titleAndText, foldText(std::string(title) + "\n" + text));
        }
      }
    }
  }
}

TEST(SearchTextCache, RebuildsOnlyForANewRecordValueOrChangedRecognisedText) {
  SearchTextCache cache;
  RecordPtr n = note("n", "Virsraksts", "vecais teksts");
  std::vector<RecordPtr> pics{picture("p", "n", "pirmais")};

  EXPECT_EQ(cache.texts(n, pics).all, "virsraksts\nvecais teksts\npirmais");
  EXPECT_EQ(cache.texts(n, pics).all, "virsraksts\nvecais teksts\npirmais");
  EXPECT_EQ(cache.builds(), 1u);

  // The same recognised text in a new attachment record: still the same haystack.
  pics = {picture("p", "n", "pirmais")};
  cache.texts(n, pics);
  EXPECT_EQ(cache.builds(), 1u);

  // Recognition finished with other text: rebuilt.
  pics = {picture("p", "n", "otrais")};
  EXPECT_EQ(cache.texts(n, pics).all, "virsraksts\nvecais teksts\notrais");
  EXPECT_EQ(cache.builds(), 2u);

  // A second attachment with empty text changes the join ("otrais" vs "otrais\n").
  pics.push_back(picture("q", "n", ""));
  EXPECT_EQ(cache.texts(n, pics).all, "virsraksts\nvecais teksts\notrais\n");
  EXPECT_EQ(cache.builds(), 3u);

  // An edit replaces the record value: the new text is searched.
  RecordPtr edited = note("n", "Virsraksts", "jaunais teksts");
  EXPECT_EQ(cache.texts(edited, pics).all, "virsraksts\njaunais teksts\notrais\n");
  EXPECT_EQ(cache.builds(), 4u);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(SearchTextCache, ReleasesEntriesOfReplacedRecords) {
  SearchTextCache cache;
  RecordPtr kept = note("k", "Paliek", "");
  RecordPtr replaced = note("r", "Vecais", "");
  cache.texts(kept, {});
  cache.texts(replaced, {});
  EXPECT_EQ(cache.size(), 2u);
  replaced = note("r", "Jaunais", "");  // the old value is gone
  EXPECT_EQ(cache.releaseExpired(), 1u);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.texts(kept, {}).all, "paliek\n\n");
  EXPECT_EQ(cache.builds(), 2u);
}

TEST(SearchTextCache, ReleasesByItselfAsNotesAreReplaced) {
  // One note edited 5000 times, searched after every edit: one by one and in list passes.
  for (const bool inPasses : {false, true}) {
    SearchTextCache cache;
    auto snapshot = std::make_shared<Snapshot>();
    const SearchContext ctx = makeSearchContext(snapshot, &cache);
    std::vector<RecordPtr> notes{note("n", "0", std::string(600, 'x').c_str())};
    for (int i = 1; i <= 5000; ++i) {
      if (inPasses)
        searchNotes(notes, "x", ctx);
      else
        cache.texts(notes[0], {});
      notes[0] = note("n", std::to_string(i).c_str(), std::string(600, 'x').c_str());
    }
    // Without releasing there would be 5000 entries and 3 MB of text, all but one dead.
    EXPECT_LT(cache.size(), 1100u) << inPasses;
    EXPECT_LT(cache.heldBytes(), std::size_t{2} << 20) << inPasses;
    EXPECT_EQ(cache.builds(), 5000u) << inPasses;
  }
}

TEST(SearchTextCache, AReusedAddressIsNotMistakenForTheOldRecord) {
  // Records made without make_shared free their memory while the cache still holds the weak
  // reference, so a new record can land on the old address.
  auto separate = [](const char* title) {
    return RecordPtr(new Record(Fields{{field::id, "n"}, {field::title, title}}));
  };
  SearchTextCache cache;
  RecordPtr first = separate("pirmais");
  const Record* address = first.get();
  cache.texts(first, {});
  first.reset();
  std::vector<RecordPtr> made;
  for (int i = 0; i < 64; ++i) {
    made.push_back(separate("otrais"));
    if (made.back().get() == address) break;
  }
  EXPECT_EQ(cache.texts(made.back(), {}).title, "otrais");
}

TEST(SearchTextCache, SearchFindsTheEditedNoteByItsNewTextOnly) {
  SearchTextCache cache;
  auto snapshot = std::make_shared<Snapshot>();
  SearchContext ctx = makeSearchContext(snapshot, &cache);
  std::vector<RecordPtr> notes{note("a", "Pirms", "ābols"), note("b", "Cits", "bumbieris")};
  EXPECT_EQ(searchNotes(notes, "abols", ctx).size(), 1u);
  notes[0] = note("a", "Pēc", "plūme");
  EXPECT_TRUE(searchNotes(notes, "abols", ctx).empty());
  ASSERT_EQ(searchNotes(notes, "plume", ctx).size(), 1u);
  EXPECT_EQ(cache.builds(), 3u);  // a, b, then the new a once
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A library that changes step by step in every way the cache must notice, searched through the
// cache and, as the reference, by folding every note afresh.
class ChangingLibrary {
 public:
  explicit ChangingLibrary(unsigned seed) : rng_(seed) {
    for (int i = 0; i < kNotes; ++i) notes_.push_back(makeNote(i));
    for (int i = 0; i < kNotes; i += 3) attachments_.push_back(makeAttachment(i));
  }

  // One random change; returns the words that name something now or before.
  void step() {
    switch (rng_() % 8) {
      case 0: {  // edit a title
        const auto i = rng_() % notes_.size();
        notes_[i] = RecordBuilder(*notes_[i]).set(field::title, token("tit", i)).build();
        break;
      }
      case 1: {  // edit a text
        const auto i = rng_() % notes_.size();
        notes_[i] = RecordBuilder(*notes_[i]).set(field::content_text, text(i)).build();
        break;
      }
      case 2:  // recognition finished with new text
        if (!attachments_.empty()) {
          auto& a = attachments_[rng_() % attachments_.size()];
          a = RecordBuilder(*a).set(field::ocr_text, token("ocr", rng_() % 1000)).build();
        }
        break;
      case 3:  // a new attachment
        attachments_.push_back(makeAttachment(static_cast<int>(rng_() % notes_.size())));
        break;
      case 4:  // an attachment deleted
        if (!attachments_.empty()) {
          auto& a = attachments_[rng_() % attachments_.size()];
          a = RecordBuilder(*a).set(field::deleted, true).build();
        }
        break;
      case 5:  // the same recognised text in a new attachment value (e.g. after sync)
        if (!attachments_.empty()) {
          auto& a = attachments_[rng_() % attachments_.size()];
          a = RecordBuilder(*a).set(field::server_seq, static_cast<int>(rng_() % 100)).build();
        }
        break;
      default:  // nothing changes: the same snapshot again
        return;
    }
    snapshot_.reset();
  }

  SnapshotPtr snapshot() {
    if (!snapshot_) snapshot_ = test::Tables{{}, {}, notes_, attachments_}.snapshot();
    return snapshot_;
  }

  // The list as a view might hand it over: in table order, shuffled, or with a note twice.
  std::vector<RecordPtr> list() {
    std::vector<RecordPtr> l = snapshot()->notes;
    const auto how = rng_() % 6;
    if (how == 0) std::shuffle(l.begin(), l.end(), rng_);
    if (how == 1) l.push_back(l[rng_() % l.size()]);
    if (how == 2) l.resize(l.size() / 2);
    return l;
  }

  std::vector<std::string> someWords() {
    std::vector<std::string> out;
    for (int k = 0; k < 12 && !issued_.empty(); ++k)
      out.push_back(issued_[rng_() % issued_.size()]);
    return out;
  }
  std::mt19937& rng() { return rng_; }
  std::size_t liveTextBytes() const { return notes_.size() * (kFiller + 64); }

 private:
  static constexpr int kNotes = 30;
  static constexpr std::size_t kFiller = 8000;  // enough text for dead haystacks to pile up

  std::string token(const char* kind, std::size_t i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%03zuv%05d", kind, i, ++version_);
    issued_.push_back(buf);
    return buf;
  }
  std::string text(std::size_t i) {
    return "Ā " + token("txt", i) + " " + std::string(kFiller, 'z');
  }
  RecordPtr makeNote(int i) {
    return makeRecord({{field::id, "n" + std::to_string(i)},
                       {field::title, token("tit", static_cast<std::size_t>(i))},
                       {field::content_text, text(static_cast<std::size_t>(i))}});
  }
  RecordPtr makeAttachment(int noteIndex) {
    return makeRecord({{field::id, "a" + std::to_string(++attachmentIds_)},
                       {field::note_id, "n" + std::to_string(noteIndex)},
                       {field::ocr_text, token("ocr", static_cast<std::size_t>(noteIndex))}});
  }

  std::mt19937 rng_;
  std::vector<RecordPtr> notes_, attachments_;
  SnapshotPtr snapshot_;
  std::vector<std::string> issued_;
  int version_ = 0;
  int attachmentIds_ = 0;
};

std::vector<std::string> ids(const std::vector<RecordPtr>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.emplace_back(n->id());
  return out;
}

TEST(SearchTextCache, AgreesWithFoldingAfreshThroughEveryKindOfChange) {
  ChangingLibrary lib(20241216);
  SearchTextCache cache;
  std::vector<std::pair<SnapshotPtr, std::vector<RecordPtr>>> recent;  // searched before
  for (int step = 0; step < 1500; ++step) {
    lib.step();
    SnapshotPtr snapshot = lib.snapshot();
    std::vector<RecordPtr> list = lib.list();
    recent.emplace_back(snapshot, list);
    if (recent.size() > 4) recent.erase(recent.begin());
    // Now and then an older snapshot again, as a view that has not caught up yet.
    if (lib.rng()() % 6 == 0) std::tie(snapshot, list) = recent[lib.rng()() % recent.size()];
    // Now and then a context without a shared snapshot, which the cache cannot recognise.
    SearchContext cached = lib.rng()() % 4 == 0 ? makeSearchContext(*snapshot, &cache)
                                                : makeSearchContext(snapshot, &cache);
    if (lib.rng()() % 50 == 0) cache.releaseExpired();
    SearchContext fresh = cached;
    fresh.cache = nullptr;
    // Mostly whole-list searches; sometimes note by note, which takes the cache's other road.
    const bool oneByOne = lib.rng()() % 5 == 0;
    for (const std::string& word : lib.someWords()) {
      std::vector<RecordPtr> found;
      if (oneByOne) {
        const Query q = parseQuery(word);
        for (const auto& n : list)
          if (matchQuery(n, q, cached)) found.push_back(n);
      } else {
        found = searchNotes(list, word, cached);
      }
      ASSERT_EQ(ids(found), ids(searchNotes(list, word, fresh)))
          << "step " << step << ", word " << word;
    }
    ASSERT_EQ(ids(searchNotes(list, "ā -zzzzzzzzzzzzzzzz", cached)),
              ids(searchNotes(list, "ā -zzzzzzzzzzzzzzzz", fresh)));
  }
  // Dead haystacks were given back: what is held stays near the size of the live ones.
  EXPECT_LT(cache.heldBytes(), 4 * lib.liveTextBytes() + (std::size_t{2} << 20));
}

TEST(SearchTextCache, AnOlderSnapshotKeepsItsOwnRecognisedTextAcrossCompaction) {
  const RecordPtr n0 = makeRecord({{field::id, "n0"}, {field::title, "kvīts"}});
  const SnapshotPtr older = test::Tables{{}, {}, {n0}, {picture("p0", "n0", "vecais")}}.snapshot();
  const SnapshotPtr newer = test::Tables{{}, {}, {n0}, {picture("p0", "n0", "jaunais")}}.snapshot();
  SearchTextCache cache;
  const SearchContext ctxOlder = makeSearchContext(older, &cache);
  const SearchContext ctxNewer = makeSearchContext(newer, &cache);
  using Ids = std::vector<std::string>;

  std::vector<RecordPtr> list{
      n0, makeRecord({{field::id, "big"}, {field::content_text, std::string(3 << 20, 'x')}})};
  EXPECT_EQ(ids(searchNotes(list, "vecais", ctxOlder)), Ids{"n0"});
  // One note looked at with the newer snapshot refolds its entry with the new text...
  EXPECT_TRUE(matchQuery(n0, parseQuery("jaunais"), ctxNewer));
  // ...and the big note is edited, so that compaction moves what is left.
  list[1] = makeRecord({{field::id, "big"}, {field::title, "maza"}});
  searchNotes(list, "x", ctxOlder);
  cache.releaseExpired();
  EXPECT_LT(cache.heldBytes(), std::size_t{1} << 20);
  // The older snapshot still has the old text, wherever it lives now.
  EXPECT_EQ(ids(searchNotes(list, "vecais", ctxOlder)), Ids{"n0"});
  EXPECT_EQ(ids(searchNotes(list, "jaunais", ctxOlder)), Ids{});
  EXPECT_EQ(ids(searchNotes(list, "jaunais", ctxNewer)), Ids{"n0"});
  EXPECT_EQ(ids(searchNotes(list, "vecais", ctxNewer)), Ids{});
}

TEST(SearchTextCache, ANewSnapshotRefoldsOnlyWhatChanged) {
  test::Tables t;
  for (int i = 0; i < 5; ++i)
    t.notes.push_back(
        makeRecord({{field::id, "n" + std::to_string(i)}, {field::title, "piezīme"}}));
  t.attachments = {picture("p0", "n0", "vecais"), picture("p1", "n1", "kvīts")};
  SearchTextCache cache;
  auto search = [&](const char* word) {
    return ids(searchNotes(t.notes, word, makeSearchContext(t.snapshot(), &cache)));
  };
  using Ids = std::vector<std::string>;

  EXPECT_EQ(search("vecais"), Ids{"n0"});
  EXPECT_EQ(cache.builds(), 5u);
  // Same recognised text in a new attachment value: nothing to fold.
  t.attachments[1] = picture("p1", "n1", "kvīts");
  EXPECT_EQ(search("kvits"), Ids{"n1"});
  EXPECT_EQ(cache.builds(), 5u);
  // New recognised text: that note alone.
  t.attachments[0] = picture("p0", "n0", "jaunais");
  EXPECT_EQ(search("vecais"), Ids{});
  EXPECT_EQ(search("jaunais"), Ids{"n0"});
  EXPECT_EQ(cache.builds(), 6u);
  // A picture added to a note that had none, and one deleted.
  t.attachments.push_back(picture("p2", "n3", "čeks"));
  t.attachments[1] = test::deletedCopy(t.attachments[1]);
  EXPECT_EQ(search("ceks"), Ids{"n3"});
  EXPECT_EQ(search("kvits"), Ids{});
  EXPECT_EQ(cache.builds(), 8u);
  // Only the edited note is folded again.
  t.notes[4] = makeRecord({{field::id, "n4"}, {field::title, "labota"}});
  EXPECT_EQ(search("labota"), Ids{"n4"});
  EXPECT_EQ(cache.builds(), 9u);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(SearchTextCache, TakesOverTextsFoldedElsewhereAndRefoldsWhatChangedSince) {
  test::Tables t;
  for (int i = 0; i < 6; ++i)
    t.notes.push_back(makeRecord({{field::id, "n" + std::to_string(i)},
                                  {field::title, "Piezīme " + std::to_string(i)},
                                  {field::content_text, "Ābols"}}));
  t.notes[5] = RecordBuilder(*t.notes[5]).set(field::trashed_at, "2026-12-01T00:00:00Z").build();
  t.attachments = {picture("p0", "n0", "kvīts"), picture("p1", "n1", "čeks")};
  SearchTextCache::Prebuilt folded = SearchTextCache::prebuild(*t.snapshot());
  EXPECT_EQ(folded.size(), 5u);  // the trashed note is never searched

  // Meanwhile: one note edited, one picture read anew.
  t.notes[2] = makeRecord({{field::id, "n2"}, {field::title, "Bumbieris"}});
  t.attachments[1] = picture("p1", "n1", "rēķins");

  SearchTextCache cache;
  EXPECT_EQ(cache.adopt(std::move(folded)), 4u);  // the old n2 is gone: nothing to take
  auto search = [&](const char* words) {
    return ids(searchNotes(t.notes, words, makeSearchContext(t.snapshot(), &cache)));
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(search("kvits"), Ids{"n0"});
  EXPECT_EQ(search("ceks"), Ids{});
  EXPECT_EQ(search("rekins"), Ids{"n1"});
  EXPECT_EQ(search("abols"), (Ids{"n0", "n1", "n3", "n4", "n5"}));
  EXPECT_EQ(search("bumbieris"), Ids{"n2"});
  // Folded here: the edited note, the note whose picture changed, and the trashed one that
  // this plain list (unlike a view) hands over.
  EXPECT_EQ(cache.builds(), 3u);

  // Taken over again after those searches: what the cache already has stays as it is.
  EXPECT_EQ(cache.adopt(SearchTextCache::prebuild(*t.snapshot())), 0u);
  EXPECT_EQ(search("rekins"), Ids{"n1"});
  EXPECT_EQ(search("abols"), (Ids{"n0", "n1", "n3", "n4", "n5"}));
  EXPECT_EQ(cache.builds(), 3u);
  cache.releaseExpired();
  EXPECT_EQ(search("piezime"), (Ids{"n0", "n1", "n3", "n4", "n5"}));
}

}  // namespace
}  // namespace qm
