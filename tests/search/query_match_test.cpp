/*
 * Tests the search language over a library of seven notes with notebooks, tags and attachments.
 * SearchLibrary builds the tables, a snapshot of them, and a SearchContext sharing a text cache,
 * pinned to Riga time and a set now. search() runs searchNotes and returns note ids in library
 * order. The parameterised suite checks each query's matches, and the remaining tests cover
 * matchTerm before negation, searching without a cache, taking now from a clock, and a new
 * snapshot with deleted records.
 */
#include "search/query_match.h"

#include <gtest/gtest.h>

#include "search/search_fixture.h"

namespace qm {
namespace {

using test::checklist;
using test::makeRecord;

// Seven notes covering every field the language knows. Local time is Riga (UTC+2 in winter).
class SearchLibrary : public ::testing::Test {
 protected:
  // Records refer to each other by id: notes to notebooks and tags, attachments to notes.
  // nb-deleted and t-deleted name no record.
  void SetUp() override {
    tables_.notebooks = {
        makeRecord({{field::id, "nb-darbs"}, {field::name, "Darbs"}, {field::stack, "Projekti"}}),
        makeRecord(
            {{field::id, "nb-darbs24"}, {field::name, "Darbs 2024"}, {field::stack, nullptr}}),
        makeRecord({{field::id, "nb-pers"}, {field::name, "Personīgi"}, {field::stack, "Māja"}})};
    tables_.tags = {makeRecord({{field::id, "t-darbs"}, {field::name, "Darbs"}}),
                    makeRecord({{field::id, "t-majas"}, {field::name, "mājas"}})};
    // The id is prepended, so each note's id is the name that search() returns and that the cases
    // list.
    auto note = [&](const char* name, Fields f) {
      f.insert(f.begin(), Field{field::id, name});
      notes_.push_back(makeRecord(std::move(f)));
    };
    note("skola", {{field::title, "Mājas darbi"},
                   {field::content,
                    "<p>Jāiet uz Skolā rīt</p>" + checklist({{"burtnīca", true}, {"", false}})},
                   {field::content_text, "Jāiet uz Skolā rīt\nburtnīca"},
                   {field::notebook_id, "nb-darbs"},
                   {field::tag_ids, Value::strings({"t-darbs"})},
                   {field::is_shortcut, true},
                   {field::created_at, "2023-12-31T22:00:00.000Z"},  // 1 January 2024 00:00 local
                   {field::modified_at, "2024-03-12T22:00:00.000Z"}});
    // Both timestamps sit one millisecond before local midnight, so this note falls on the earlier
    // local day. It was created in 2023 locally, and its update missed updated:day but not
    // updated:day-1. Its recognised text comes from the PNG attachment.
    note("kvits", {{field::title, "Kvīts"},
                   {field::content, "<p>Pirkums</p>"},
                   {field::content_text, "Pirkums"},
                   {field::notebook_id, "nb-darbs24"},
                   {field::tag_ids, Value::strings({"t-majas"})},
                   {field::reminder_at, "2024-04-01T09:00:00.000Z"},
                   {field::source_url, "https://veikals.lv/kvits"},
                   {field::created_at, "2023-12-31T21:59:59.999Z"},  // still 2023 locally
                   {field::modified_at, "2024-03-12T21:59:59.999Z"}});
    // The empty source_url does not count for sourceurl:*, and the empty tag list puts this note
    // under -tag:*. The title holds Cena:5, matched by both cena:5 and CĒNA:5.
    note("rits", {{field::title, "Cena:5 eiro"},
                  {field::content, "<p>labs rīts visiem</p>"},
                  {field::content_text, "labs rīts visiem"},
                  {field::notebook_id, "nb-pers"},
                  {field::tag_ids, Value::List{}},
                  {field::source_url, ""},
                  {field::created_at, "2020-05-05T10:00:00.000Z"},
                  {field::modified_at, "2020-05-05T10:00:00.000Z"}});
    // The checklist has one item but content_text has two lines, and piens maize still finds this
    // note, so plain words search content_text. Without modified_at it never counts as updated at
    // or after any date. Its dangling notebook id puts it under -notebook:*, yet tag:* still
    // counts its tag id.
    note("bez", {{field::title, "Iepirkumi"},
                 {field::content, checklist({{"piens", true}})},
                 {field::content_text, "piens\nmaize"},
                 {field::notebook_id, "nb-deleted"},
                 {field::tag_ids, Value::strings({"t-deleted"})},
                 {field::reminder_done_at, "2024-01-02T10:00:00.000Z"},
                 {field::created_at, "2024-02-01T10:00:00.000Z"}});
    // This note has no content field. Its text holds a URL and notebook: lapa, which queries find
    // as plain words because a space follows the colon. It is the only note with both tags, and it
    // was created at 10:00 local on the test's day, so created:day finds it.
    note("plans", {{field::title, "Plāns"},
                   {field::content_text, "https://skola.lv/raksti un notebook: lapa"},
                   {field::notebook_id, "nb-darbs"},
                   {field::tag_ids, Value::strings({"t-darbs", "t-majas"})},
                   {field::is_shortcut, false},
                   {field::created_at, "2024-03-13T08:00:00.000Z"}});
    // With only an empty title this note matches only catch-all or negated queries.
    note("tukss", {{field::title, ""}});
    // A lone hyphen is a word found only in this title, while -- negates it. ac finds āČ through
    // folding.
    note("dala", {{field::title, "Pus-dienas"}, {field::content_text, "āČ – ŽŅ"}});
    tables_.notes = notes_;
    // The PDF's mixed-case media type still matches resource:application/pdf, and the PNG's
    // recognised text joins kvits's plain-word search. resource:image, lacking a subtype, matches
    // none.
    tables_.attachments = {
        makeRecord({{field::id, "a-png"},
                    {field::note_id, "kvits"},
                    {field::mime, "image/png"},
                    {field::ocr_text, "MAXIMA čeks cena:5"}}),
        makeRecord(
            {{field::id, "a-unread"}, {field::note_id, "kvits"}, {field::mime, "image/jpeg"}}),
        makeRecord(
            {{field::id, "a-pdf"}, {field::note_id, "rits"}, {field::mime, "Application/PDF"}})};
    // The context holds the snapshot and a pointer to cache_. The zone and now are set afterwards,
    // giving date expressions Riga midnights and a Wednesday 15:30 local.
    snapshot_ = tables_.snapshot();
    ctx_ = makeSearchContext(snapshot_, &cache_);
    ctx_.zone = TimeZone::named("Europe/Riga");
    ctx_.now = test::iso("2024-03-13T13:30:00.000Z");  // Wednesday 15:30 local
  }

  // searchNotes filters notes_ in order, so expected lists follow library order.
  std::vector<std::string> search(std::string_view query) {
    std::vector<std::string> names;
    for (const auto& n : searchNotes(notes_, query, ctx_)) names.emplace_back(n->id());
    return names;
  }
  std::vector<std::string> all() const {
    std::vector<std::string> names;
    for (const auto& n : notes_) names.emplace_back(n->id());
    return names;
  }

  // cache_ is declared before ctx_, so it is destroyed after the context that points to it.
  SearchTextCache cache_;
  test::Tables tables_;
  SnapshotPtr snapshot_;
  SearchContext ctx_;
  std::vector<RecordPtr> notes_;
};

using Names = std::vector<std::string>;

struct SearchCase {
  const char* query;
  Names expected;  // in library order; {"*"} means every note
};

class SearchLanguage : public SearchLibrary, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchLanguage, FindsExactlyTheseNotes) {
  const SearchCase& c = GetParam();
  // {"*"} expands to every note id, so cases need not list all seven.
  const Names expected = c.expected == Names{"*"} ? all() : c.expected;
  EXPECT_EQ(search(c.query), expected) << "query: " << c.query;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, SearchLanguage,
    ::testing::Values(
        // Plain words: folded substrings of title, text and recognised text.
        SearchCase{"", {"*"}}, SearchCase{"   ", {"*"}}, SearchCase{"\"\"", {"*"}},
        SearchCase{"skola", {"skola", "plans"}}, SearchCase{"SKOLĀ", {"skola", "plans"}},
        SearchCase{"skol*", {"skola", "plans"}}, SearchCase{"*", {"*"}},
        SearchCase{"majas darbi", {"skola"}}, SearchCase{"darbi rīt", {"skola"}},
        SearchCase{"čeks", {"kvits"}}, SearchCase{"ceks maxima", {"kvits"}},
        SearchCase{"intitle:čeks", {}}, SearchCase{"intitle:KVITS", {"kvits"}},
        SearchCase{"intitle:mājas*", {"skola"}}, SearchCase{"\"labs rīts\"", {"rits"}},
        SearchCase{"\"rīts labs\"", {}},
        SearchCase{"-\"labs rīts\"", {"skola", "kvits", "bez", "plans", "tukss", "dala"}},
        SearchCase{"piens maize", {"bez"}}, SearchCase{"acs", {}}, SearchCase{"ac", {"dala"}},
        SearchCase{"-", {"dala"}},
        SearchCase{"--", {"skola", "kvits", "rits", "bez", "plans", "tukss"}},
        // Title and text are separate lines: a word never runs across them.
        SearchCase{"\"darbi jāiet\"", {}},
        // Tags.
        SearchCase{"tag:*", {"skola", "kvits", "bez", "plans"}},
        SearchCase{"-tag:*", {"rits", "tukss", "dala"}},
        SearchCase{"tag:darbs", {"skola", "plans"}}, SearchCase{"tag:MAJAS", {"kvits", "plans"}},
        SearchCase{"tag:darbs tag:mājas", {"plans"}},
        SearchCase{"any: tag:darbs tag:mājas", {"skola", "kvits", "plans"}},
        SearchCase{"tag:mājas ANY: tag:darbs", {"skola", "kvits", "plans"}},
        SearchCase{"tag:d*", {"skola", "plans"}}, SearchCase{"tag:**", {"skola", "kvits", "plans"}},
        SearchCase{"tag:\"\"", {}}, SearchCase{"tag:t-deleted", {}},
        // Notebooks and stacks: live notebooks only, whole-name patterns.
        SearchCase{"notebook:darbs", {"skola", "plans"}},
        SearchCase{"notebook:darbs*", {"skola", "kvits", "plans"}},
        SearchCase{"notebook:personigi", {"rits"}},
        SearchCase{"notebook:*", {"skola", "kvits", "rits", "plans"}},
        SearchCase{"-notebook:*", {"bez", "tukss", "dala"}},
        SearchCase{"notebook:\"darbs 2024\"", {"kvits"}},
        SearchCase{"stack:projekti", {"skola", "plans"}},
        SearchCase{"stack:*", {"skola", "rits", "plans"}}, SearchCase{"stack:maja", {"rits"}},
        // "name:" followed by a space is a word, not a field.
        SearchCase{"notebook: lapa", {"plans"}}, SearchCase{"notebook:", {"plans"}},
        // Unknown fields: the literal text in title and text, not in recognised text.
        SearchCase{"cena:5", {"rits"}},  // A field name is ASCII letters only, so this is a plain
                                         // word and recognised text counts.
        SearchCase{"CĒNA:5", {"kvits", "rits"}}, SearchCase{"https://skola.lv/raksti", {"plans"}},
        SearchCase{"h1:x", {}},
        // Dates, local midnight, now = Wednesday 13 March 2024 15:30.
        SearchCase{"created:banana", {"*"}}, SearchCase{"-created:banana", {}},
        SearchCase{"created:20240101", {"skola", "bez", "plans"}},
        SearchCase{"-created:20240101", {"kvits", "rits", "tukss", "dala"}},
        SearchCase{"created:day", {"plans"}}, SearchCase{"created:year", {"skola", "bez", "plans"}},
        SearchCase{"updated:day", {"skola"}}, SearchCase{"updated:day-1", {"skola", "kvits"}},
        // A note without the timestamp is never "at or after".
        SearchCase{"-updated:year-5", {"bez", "plans", "tukss", "dala"}},
        // Checklists.
        SearchCase{"todo:*", {"skola", "bez"}}, SearchCase{"todo:TRUE", {"skola", "bez"}},
        SearchCase{"todo:false", {"skola"}}, SearchCase{"todo:x", {"*"}},
        // Attachments: live ones of the snapshot, media type patterns.
        SearchCase{"resource:image/*", {"kvits"}}, SearchCase{"resource:image/jpeg", {"kvits"}},
        SearchCase{"resource:application/pdf", {"rits"}},
        SearchCase{"resource:*", {"kvits", "rits"}}, SearchCase{"resource:image", {}},
        // Reminders, source addresses, shortcuts.
        SearchCase{"remindertime:*", {"kvits"}}, SearchCase{"reminderorder:*", {"kvits"}},
        SearchCase{"remindertime:x", {"*"}}, SearchCase{"remindertime:**", {"*"}},
        SearchCase{"reminderdonetime:*", {"bez"}}, SearchCase{"sourceurl:*", {"kvits"}},
        SearchCase{"sourceurl:*VEIKALS*", {"kvits"}}, SearchCase{"sourceurl:veikals", {}},
        SearchCase{"shortcut:true", {"skola"}}, SearchCase{"shortcut:x", {"skola"}},
        SearchCase{"shortcut:FALSE", {"kvits", "rits", "bez", "plans", "tukss", "dala"}},
        // OR mode and negation together; a query of only any: matches everything.
        SearchCase{"any:", {"*"}},
        SearchCase{"any: -tag:* piens", {"rits", "bez", "tukss", "dala"}},
        SearchCase{"any: zzz yyy", {}}, SearchCase{"any: any:", {}}));

// matchTerm ignores the term's negation flag and reports the bare match, while matchQuery applies
// negation, and an empty Query matches.
TEST_F(SearchLibrary, MatchTermReportsTheResultBeforeNegation) {
  const RecordPtr skola = notes_[0];
  EXPECT_TRUE(matchTerm(skola, Term{"tag", "darbs", true}, ctx_));
  EXPECT_FALSE(matchTerm(skola, Term{std::nullopt, "čeks", true}, ctx_));
  EXPECT_FALSE(matchQuery(skola, parseQuery("-tag:darbs"), ctx_));
  EXPECT_TRUE(matchQuery(skola, Query{}, ctx_));
}

// Without a cache, folding and recognised text still work, and cache_ stays empty because nothing
// is stored in it.
TEST_F(SearchLibrary, WorksWithoutACache) {
  ctx_.cache = nullptr;
  EXPECT_EQ(search("ceks"), Names{"kvits"});
  EXPECT_EQ(search("intitle:kvits cena:5"), Names{});
  EXPECT_EQ(cache_.size(), 0u);
}

// With no now set, the clock is read on each search. Moving it to 12:00 local on the next day
// makes created:day miss plans.
TEST_F(SearchLibrary, DatesCountFromTheClockWhenNoMomentIsGiven) {
  ManualClock clock(test::iso("2024-03-13T13:30:00.000Z"));
  ctx_.now.reset();
  ctx_.clock = &clock;
  EXPECT_EQ(search("created:day"), Names{"plans"});
  clock.set(test::iso("2024-03-14T10:00:00.000Z"));
  EXPECT_EQ(search("created:day"), Names{});
}

// The first search fills cache_ under the old snapshot, and the new context reuses that cache. Yet
// čeks then finds nothing, so the recognised text follows the attachments' deletion while the
// note's own text still matches. Deleting nb-darbs also empties stack:projekti.
TEST_F(SearchLibrary, OnlyLiveRecordsOfTheContextCount) {
  // The notebook, the tag and the note's attachments deleted: a new snapshot without them.
  test::Tables t = tables_;
  // Changing the copied tables leaves tables_ and the fixture's snapshot untouched.
  t.notebooks[0] = test::deletedCopy(t.notebooks[0]);
  t.tags[0] = test::deletedCopy(t.tags[0]);
  t.attachments[0] = test::deletedCopy(t.attachments[0]);
  t.attachments[1] = test::deletedCopy(t.attachments[1]);
  EXPECT_EQ(search("čeks"), Names{"kvits"});  // warms the cache with the recognised text
  ctx_ = makeSearchContext(t.snapshot(), &cache_);
  ctx_.zone = TimeZone::named("Europe/Riga");
  EXPECT_EQ(search("notebook:darbs"), Names{});
  EXPECT_EQ(search("stack:projekti"), Names{});
  EXPECT_EQ(search("tag:darbs"), Names{});
  EXPECT_EQ(search("tag:*"), (Names{"skola", "kvits", "bez", "plans"}));  // ids still count
  EXPECT_EQ(search("resource:image/*"), Names{});
  // The recognised text went with the attachments; the note record itself did not change.
  EXPECT_EQ(search("čeks"), Names{});
  EXPECT_EQ(search("pirkums"), Names{"kvits"});
}

}  // namespace
}  // namespace qm
