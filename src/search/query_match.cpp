/*
 * Evaluates parsed queries against note records. The QueryMatcher constructor compiles each term
 * once: it picks a kind from the field name, folds values and resolves date expressions against
 * one evaluation time. evaluate tests a compiled term against a note, building on first use the
 * notebook, tag and media-type lookups the term needs. NoteTexts fetches a note's folded haystack
 * at most once per note, from a cache pass, the context's cache or its own copy. The free
 * functions wrap a matcher for one note or for a whole list.
 */
#include "search/query_match.h"

#include "core/strings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/ids.h"
#include "core/text_utils.h"
#include "search/date_expr.h"
#include "search/substring_finder.h"
#include "search/wildcard.h"

namespace qm {
namespace {

enum class TermKind {
  Always,        // a term that holds for every note (e.g. created:banana, todo:x)
  Text,          // plain word or phrase: the whole haystack
  Title,         // intitle:
  TitleAndText,  // unknown field: "name:value" in title and text, not in recognised text
  Notebook,
  Stack,
  Tag,
  TagAny,  // tag:*
  Since,   // created:, updated:
  Todo,
  Resource,
  ReminderSet,
  ReminderDoneSet,
  SourceUrl,
  Shortcut,
};

enum class TodoWant { AnyItem, Checked, Unchecked };

// Only one star is removed, so "a**" keeps "a*".
std::string_view withoutTrailingStar(std::string_view v) {
  return !v.empty() && v.back() == '*' ? v.substr(0, v.size() - 1) : v;
}

// An absent field and an empty string both count as not set.
bool isSetAndNotEmpty(const Record& r, Name name) {
  const auto v = r.optStr(name);
  return v && !v->empty();
}

}  // namespace

// One compiled term. finder serves Text, Title and TitleAndText; pattern serves Notebook, Stack,
// Tag, Resource and SourceUrl; dateField and since are set only for Since.
struct QueryMatcher::Compiled {
  TermKind kind = TermKind::Always;
  bool negate = false;
  std::optional<SubstringFinder> finder;
  std::string pattern;  // folded
  const Name* dateField = nullptr;
  TimePoint since{};
  TodoWant todo = TodoWant::AnyItem;
  bool wantStarred = true;
  bool anyUrl = false;

  // Filled on first use: ids of the context's notebooks or tags that fit the pattern, and the
  // verdicts on media types seen so far.
  bool idsReady = false;
  // These are views of the keys of the context's notebook or tag maps, so they stay valid only
  // while those maps do.
  std::unordered_set<std::string_view> ids;
  // Keyed by the media type, so each distinct type is folded and matched once per term.
  std::unordered_map<std::string, bool> mimeFits;
};

// The note's folded texts, fetched once per note however many terms need them.
class QueryMatcher::NoteTexts {
 public:
  // Holds a reference to the caller's RecordPtr, so it lives only on the stack of the call that
  // evaluates that note.
  NoteTexts(const SearchContext& ctx, const RecordPtr& note, SearchTextCache::Pass* pass = nullptr,
            std::size_t index = 0)
      : ctx_(ctx), note_(note), pass_(pass), index_(index) {}
  const NoteSearchText& get() {
    // The texts are built lazily, so a note tested only by terms that need no text is never
    // folded.
    if (ready_) return view_;
    ready_ = true;
    if (pass_) {
      view_ = pass_->texts(index_, note_);
    } else if (ctx_.cache) {
      view_ = ctx_.cache->texts(note_, ctx_.attachmentsOf(note_->id()));
    } else {
      // owned_ holds the bytes that view_ points into, so the view lives exactly as long as this
      // object.
      owned_ = OwnedSearchText(*note_, ctx_.attachmentsOf(note_->id()));
      view_ = owned_.view();
    }
    return view_;
  }

 private:
  const SearchContext& ctx_;
  const RecordPtr& note_;
  SearchTextCache::Pass* pass_;
  std::size_t index_;
  bool ready_ = false;
  NoteSearchText view_;
  OwnedSearchText owned_;
};

QueryMatcher::QueryMatcher(const Query& query, const SearchContext& ctx)
    : ctx_(ctx), any_(query.any) {
  // Fetched only when a date term appears, then shared, so created: and updated: terms count back
  // from the same moment.
  std::optional<TimePoint> now;  // one moment for the whole evaluation
  for (const Term& term : query.terms) {
    auto c = std::make_unique<Compiled>();
    c->negate = term.negate;
    const std::string_view value = term.value;
    const std::string_view f = term.field ? std::string_view(*term.field) : std::string_view();
    if (!term.field) {
      c->kind = TermKind::Text;
      c->finder.emplace(foldText(withoutTrailingStar(value)));
    } else if (f == "intitle") {
      c->kind = TermKind::Title;
      c->finder.emplace(foldText(withoutTrailingStar(value)));
    } else if (f == "notebook" || f == "stack") {
      c->kind = f == "notebook" ? TermKind::Notebook : TermKind::Stack;
      c->pattern = foldText(value);
    } else if (f == "tag") {
      c->kind = value == "*" ? TermKind::TagAny : TermKind::Tag;
      c->pattern = foldText(value);
    } else if (f == "created" || f == "updated") {
      if (!now) now = ctx.evaluationTime();
      if (const auto since = parseDateExpr(value, *now, ctx.zone)) {
        c->kind = TermKind::Since;
        c->since = *since;
        c->dateField = f == "created" ? &field::created_at : &field::modified_at;
      }
    } else if (f == "todo") {
      if (value == "*") {
        c->kind = TermKind::Todo;
        c->todo = TodoWant::AnyItem;
      } else if (equalsNoCase(value, "true")) {
        c->kind = TermKind::Todo;
        c->todo = TodoWant::Checked;
      } else if (equalsNoCase(value, "false")) {
        c->kind = TermKind::Todo;
        c->todo = TodoWant::Unchecked;
      }
    } else if (f == "resource") {
      c->kind = TermKind::Resource;
      c->pattern = foldText(value);
    } else if (f == "remindertime" || f == "reminderorder") {
      if (value == "*") c->kind = TermKind::ReminderSet;
    } else if (f == "reminderdonetime") {
      if (value == "*") c->kind = TermKind::ReminderDoneSet;
    } else if (f == "sourceurl") {
      c->kind = TermKind::SourceUrl;
      c->anyUrl = value == "*";
      c->pattern = foldText(value);
    } else if (f == "shortcut") {
      c->kind = TermKind::Shortcut;
      // Any value but "false" (in any case) asks for shortcuts, e.g. "shortcut:yes".
      c->wantStarred = !equalsNoCase(value, "false");
    } else {
      // Not a field we know: the text as typed, e.g. a web address or "cena:5".
      c->kind = TermKind::TitleAndText;
      // The parser lower-cased the field name, so "Cena:5" is searched for as "cena:5".
      std::string literal(f);
      literal += ':';
      literal += value;
      c->finder.emplace(foldText(literal));
    }
    terms_.push_back(std::move(c));
  }
}

QueryMatcher::~QueryMatcher() = default;

bool QueryMatcher::evaluate(Compiled& t, const RecordPtr& note, NoteTexts& texts) {
  const Record& n = *note;
  switch (t.kind) {
    case TermKind::Always:
      return true;
    case TermKind::Text:
      return t.finder->in(texts.get().all);
    case TermKind::Title:
      return t.finder->in(texts.get().title);
    case TermKind::TitleAndText:
      return t.finder->in(texts.get().titleAndText);
    case TermKind::Notebook:
    case TermKind::Stack:
      // On first use the context's notebooks are scanned once for this term; later notes only look
      // up their notebook id in the set.
      if (!t.idsReady) {
        if (ctx_.notebooks) {
          for (const auto& [id, nb] : *ctx_.notebooks) {
            if (t.kind == TermKind::Notebook) {
              if (wildcardMatchFolded(t.pattern, foldText(nb->str(field::name)))) t.ids.insert(id);
            } else if (isSetAndNotEmpty(*nb, field::stack) &&
                       wildcardMatchFolded(t.pattern, foldText(nb->str(field::stack)))) {
              t.ids.insert(id);
            }
          }
        }
        t.idsReady = true;
      }
      return t.ids.count(n.str(field::notebook_id)) > 0;
    case TermKind::Tag: {
      if (!t.idsReady) {
        if (ctx_.tags)
          for (const auto& [id, tag] : *ctx_.tags)
            if (wildcardMatchFolded(t.pattern, foldText(tag->str(field::name)))) t.ids.insert(id);
        t.idsReady = true;
      }
      const Value* ids = n.find(field::tag_ids);
      // A missing or non-list tag_ids fails the term, as do non-string entries below.
      if (!ids || !ids->isList()) return false;
      for (const Value& id : ids->asList())
        if (id.isString() && t.ids.count(id.asString())) return true;
      return false;
    }
    case TermKind::TagAny: {
      // Ids of deleted or unknown tags count: the list is simply not empty.
      const Value* ids = n.find(field::tag_ids);
      return ids && ids->isList() && !ids->asList().empty();
    }
    case TermKind::Since: {
      // A missing or unreadable timestamp never matches. The bound is inclusive.
      const auto at = parseIso(n.str(*t.dateField));
      return at && *at >= t.since;
    }
    case TermKind::Todo: {
      const TaskCounts counts = countTasks(n.str(field::content));
      switch (t.todo) {
        case TodoWant::AnyItem:
          return counts.done + counts.open > 0;
        case TodoWant::Checked:
          return counts.done > 0;
        case TodoWant::Unchecked:
          return counts.open > 0;
      }
      return false;
    }
    case TermKind::Resource:
      for (const auto& a : ctx_.attachmentsOf(n.id())) {
        const std::string_view mime = a->str(field::mime);
        auto it = t.mimeFits.find(std::string(mime));
        if (it == t.mimeFits.end())
          it = t.mimeFits.emplace(mime, wildcardMatchFolded(t.pattern, foldText(mime))).first;
        if (it->second) return true;
      }
      return false;
    case TermKind::ReminderSet:
      return isSetAndNotEmpty(n, field::reminder_at);
    case TermKind::ReminderDoneSet:
      return isSetAndNotEmpty(n, field::reminder_done_at);
    case TermKind::SourceUrl: {
      const auto url = n.optStr(field::source_url);
      if (!url || url->empty()) return false;
      return t.anyUrl || wildcardMatchFolded(t.pattern, foldText(*url));
    }
    case TermKind::Shortcut:
      // Compared with equality, so "shortcut:false" matches notes whose flag is false.
      return n.flag(field::is_shortcut) == t.wantStarred;
  }
  return false;
}

bool QueryMatcher::holds(std::size_t term, const RecordPtr& note) {
  // A fresh NoteTexts per call: the texts are fetched again for each term asked about.
  NoteTexts texts(ctx_, note);
  return evaluate(*terms_.at(term), note, texts);
}

bool QueryMatcher::matches(const RecordPtr& note) {
  NoteTexts texts(ctx_, note);
  return matches(note, texts);
}

bool QueryMatcher::matches(const RecordPtr& note, SearchTextCache::Pass& pass, std::size_t index) {
  NoteTexts texts(ctx_, note, &pass, index);
  return matches(note, texts);
}

bool QueryMatcher::matches(const RecordPtr& note, NoteTexts& texts) {
  // With no terms, every note matches in both modes.
  if (terms_.empty()) return true;
  for (const auto& t : terms_) {
    // The inequality with negate inverts the result of a negated term.
    const bool result = evaluate(*t, note, texts) != t->negate;
    if (any_ && result) return true;
    if (!any_ && !result) return false;
  }
  // Reaching the end means every term held in AND mode, or none held in OR mode.
  return !any_;
}

// Builds a matcher for each call. holds ignores the term's negation.
bool matchTerm(const RecordPtr& note, const Term& term, const SearchContext& ctx) {
  Query single;
  single.terms.push_back(term);
  QueryMatcher matcher(single, ctx);
  return matcher.holds(0, note);
}

bool matchQuery(const RecordPtr& note, const Query& query, const SearchContext& ctx) {
  QueryMatcher matcher(query, ctx);
  return matcher.matches(note);
}

std::vector<std::uint32_t> searchPositions(const std::vector<RecordPtr>& notes,
                                           std::string_view query, const SearchContext& ctx,
                                           SearchSkip skip) {
  QueryMatcher matcher(parseQuery(query), ctx);
  std::vector<std::uint32_t> found;
  if (ctx.cache) {
    // The pass stays open for the loop; its destructor, when this block ends, finishes it.
    auto pass = ctx.cache->beginPass(notes.size(), ctx.attachmentsByNote, ctx.snapshot);
    for (std::size_t i = 0; i < notes.size(); ++i) {
      // The prefetch runs for every index, skipped ones included. It shifts its build bits once
      // per call, so skipping it would misalign the stages.
      pass.prefetch(notes, i);
      if (skip(i)) continue;
      if (matcher.matches(notes[i], pass, i)) found.push_back(static_cast<std::uint32_t>(i));
    }
  } else {
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (!skip(i) && matcher.matches(notes[i])) found.push_back(static_cast<std::uint32_t>(i));
  }
  return found;
}

std::vector<RecordPtr> searchNotes(const std::vector<RecordPtr>& notes, std::string_view query,
                                   const SearchContext& ctx) {
  const std::vector<std::uint32_t> positions = searchPositions(notes, query, ctx);
  // Copying a record pointer writes its reference count, which sits beside the record: the
  // copies are fetched well ahead.
  constexpr std::size_t kAhead = 32;
  std::vector<RecordPtr> found;
  found.reserve(positions.size());
  for (std::size_t j = 0; j < positions.size(); ++j) {
    // The second argument asks for a write prefetch, since pushing the copy updates the reference
    // count.
    if (j + kAhead < positions.size()) __builtin_prefetch(notes[positions[j + kAhead]].get(), 1);
    found.push_back(notes[positions[j]]);
  }
  return found;
}

}  // namespace qm
