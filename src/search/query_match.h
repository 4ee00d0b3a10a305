#pragma once
// Evaluating search queries against notes.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "search/query_parser.h"
#include "search/search_context.h"

namespace qm {

// Whether the term holds for the note, before its negation is applied.
bool matchTerm(const RecordPtr& note, const Term& term, const SearchContext& ctx);

// All terms hold (at least one in OR mode), each inverted when negated; no terms match every note.
bool matchQuery(const RecordPtr& note, const Query& query, const SearchContext& ctx);

// The notes that match the query text, in the given order.
std::vector<RecordPtr> searchNotes(const std::vector<RecordPtr>& notes, std::string_view query,
                                   const SearchContext& ctx);

// Entries of a list left out of a search: those whose byte in `flags` has one of `bits`.
struct SearchSkip {
  const std::vector<std::uint8_t>* flags = nullptr;
  std::uint8_t bits = 0;
  bool operator()(std::size_t i) const { return flags && ((*flags)[i] & bits) != 0; }
};

// The positions in `notes` of the notes that match, ascending. The list is searched by
// position, so the text cache stays warm for the same list however many entries are skipped.
std::vector<std::uint32_t> searchPositions(const std::vector<RecordPtr>& notes,
                                           std::string_view query, const SearchContext& ctx,
                                           SearchSkip skip = {});

// A query prepared once for many notes: values folded, dates resolved, and the notebooks and
// tags that fit a pattern found once. The context must outlive the matcher.
class QueryMatcher {
 public:
  QueryMatcher(const Query& query, const SearchContext& ctx);
  ~QueryMatcher();
  QueryMatcher(const QueryMatcher&) = delete;
  QueryMatcher& operator=(const QueryMatcher&) = delete;

  bool matches(const RecordPtr& note);
  // The same for the note at `index` of a list searched in one pass of the context's cache.
  bool matches(const RecordPtr& note, SearchTextCache::Pass& pass, std::size_t index);
  // Term i of the query for the note, before negation.
  bool holds(std::size_t term, const RecordPtr& note);

 private:
  struct Compiled;
  class NoteTexts;
  bool evaluate(Compiled& term, const RecordPtr& note, NoteTexts& texts);
  bool matches(const RecordPtr& note, NoteTexts& texts);

  const SearchContext& ctx_;
  bool any_;
  std::vector<std::unique_ptr<Compiled>> terms_;
};

}  // namespace qm
