/*
 * Turns one archive read from a tar stream into ImportedNote values, and importJexFiles joins the
 * notes of several such files. The tar reader keeps only resource bytes and ".md" items; the items
 * are then indexed by type with encrypted ones skipped, tag links are resolved to titles, and each
 * note's folder chain becomes a notebook path. For every note, the resources its body references
 * are copied as new attachments, the body is rendered to HTML unless it already is, and
 * BodyConversion rewrites checklists, to-dos, pictures and links before the body is put into its
 * stored form.
 */
#include "interchange/jex_import.h"

#include <md4c-html.h>

#include <fstream>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "content/messages.h"
#include "content/note_body.h"
#include "core/ids.h"
#include "core/repository.h"
#include "core/strings.h"
#include "html/html_dom.h"
#include "html/html_parser.h"
#include "interchange/jex_item.h"
#include "interchange/tar.h"

namespace qm {
namespace {

using html::Node;

// Name given to an attachment whose resource item has neither a file name nor a title.
constexpr std::string_view kAttachmentFallback = "pielikums";

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The resource id of an address ":/" + 32 hexadecimal digits (an anchor after it allowed).
std::optional<std::string> resourceRef(std::string_view address) {
  // 34 is the two characters of ":/" plus 32 digits. A ":/" and 32 hex digits followed by "#h"
  // passes and yields the 32 digits; followed by "x" it fails, since only '#' may come right after
  // the id. The digits keep their case, so callers lower them.
  if (address.size() < 34 || !address.starts_with(":/")) return std::nullopt;
  for (std::size_t i = 2; i < 34; ++i) {
    if (!isHex(address[i])) return std::nullopt;
  }
  if (address.size() > 34 && address[34] != '#') return std::nullopt;
  return std::string(address.substr(2, 32));
}

// Every ":/<32 hex>" in the text, in order of first appearance.
std::vector<std::string> resourceRefs(std::string_view body) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // Unlike resourceRef, nothing must follow the 32 digits, so ":/" plus 40 hex digits yields its
  // first 32. Repeats are compared as written, so one id in two cases appears twice; readJex
  // lowers each and skips the second.
  for (std::size_t at = body.find(":/"); at != std::string_view::npos;
       at = body.find(":/", at + 2)) {
    // A ":/" this close to the end cannot hold 32 digits, and no later one can, so the search
    // stops.
    if (at + 34 > body.size()) break;
    bool hex = true;
    for (std::size_t i = at + 2; i < at + 34 && hex; ++i) hex = isHex(body[i]);
    if (!hex) continue;
    std::string id(body.substr(at + 2, 32));
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

std::string lowered(std::string_view s) {
  std::string out;
  for (char c : s) out += asciiLower(c);
  return out;
}

// Used only when a resource item has no "mime"; `ext` arrives lowered, and an empty or unknown
// extension gives application/octet-stream.
std::string_view mimeForExtension(std::string_view ext) {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {"png", "image/png"},      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},      {"webp", "image/webp"}, {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"}};
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

std::string_view lastSegment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Resources count at the top level or under any folder: "x/resources/abc.png" qualifies.
bool underResources(std::string_view path) {
  return path.starts_with("resources/") || path.find("/resources/") != std::string_view::npos;
}

// Only the last extension goes: "a.b.png" gives "a.b"; a name without a dot is kept whole. The
// result keys resource bytes to the resource item's id.
std::string withoutExtension(std::string_view segment) {
  const std::size_t dot = segment.rfind('.');
  return std::string(dot == std::string_view::npos ? segment : segment.substr(0, dot));
}

bool isCheckbox(const Node& n) {
  // The type is trimmed and compared without case, so type=" CheckBox " counts.
  return n.isElement("input") && equalsNoCase(trimWhitespace(n.attrValue("type")), "checkbox");
}

// A checkbox that is a child of the item or of one of its direct-child paragraphs.
bool holdsCheckbox(const Node& li) {
  // Only element children of the item and of its direct paragraphs are looked at; a checkbox
  // inside a span of the item does not make it a checklist item.
  for (const Node* c = li.firstElementChild(); c; c = c->nextElementSibling()) {
    if (isCheckbox(*c)) return true;
    if (c->isElement("p")) {
      for (const Node* g = c->firstElementChild(); g; g = g->nextElementSibling()) {
        if (isCheckbox(*g)) return true;
      }
    }
  }
  return false;
}

std::unique_ptr<Node> taskItem(bool checked) {
  return Node::element("li",
                       {{"data-type", "taskItem"}, {"data-checked", checked ? "true" : "false"}});
}

std::unique_ptr<Node> taskList() {
  return Node::element("ul", {{"data-type", "taskList"}});
}

// Accepts null so a missing previous sibling can be passed straight in.
bool isTaskList(const Node* n) {
  return n && n->isElement("ul") && n->attrValue("data-type") == "taskList";
}

// Elements a paragraph may hold as they are. A paragraph given anything else is not what an HTML
// parser would build, so such a tree is written out and read again before it is stored.
bool isPhrasing(const Node& n) {
  static const std::unordered_set<std::string_view> kPhrasing = {
      "a",     "abbr", "b",      "big",    "br",  "cite",  "code", "del", "em", "font",
      "i",     "img",  "input",  "ins",    "kbd", "label", "mark", "q",   "s",  "samp",
      "small", "span", "strike", "strong", "sub", "sup",   "time", "tt",  "u",  "var"};
  // Text and other non-element nodes always count as phrasing.
  return !n.isElement() || kPhrasing.contains(n.name());
}

// True when a new paragraph had to take something a paragraph cannot hold.
bool convertChecklists(Node& body) {
  bool misnested = false;
  // A list converts only when it has at least one li child and every li holds a checkbox; its
  // other element children are ignored.
  for (Node* ul : body.findAll("ul")) {
    std::vector<Node*> items;
    bool all = true;
    for (Node* c : ul->elementChildren()) {
      if (!c->isElement("li")) continue;
      items.push_back(c);
      all = all && holdsCheckbox(*c);
    }
    if (items.empty() || !all) continue;
    ul->setAttr("data-type", "taskList");
    for (Node* li : items) {
      Node* box = li->findFirstIf([](const Node& n) { return isCheckbox(n); });
      // Checked means the attribute is present at all, whatever its value.
      const bool checked = box && box->hasAttr("checked");
      // All the item's attributes are dropped so that only the task markers remain.
      li->attributes().clear();
      li->setAttr("data-type", "taskItem");
      li->setAttr("data-checked", checked ? "true" : "false");
      if (box) box->remove();
      bool hasParagraph = false;
      for (Node* c = li->firstElementChild(); c && !hasParagraph; c = c->nextElementSibling()) {
        hasParagraph = c->isElement("p");
      }
      // Without a paragraph, the item's leading children up to its first nested ul are wrapped in
      // a new first paragraph; the nested list and anything after it stay direct children.
      if (!hasParagraph) {
        auto p = Node::element("p");
        while (Node* c = li->firstChild()) {
          if (c->isElement("ul")) break;
          misnested = misnested || !isPhrasing(*c);
          p->appendChild(c->remove());
        }
        li->prependChild(std::move(p));
      }
    }
  }
  return misnested;
}

// Elements tagged as to-dos (data-tag="to-do…") become checklist items. True as above.
bool convertTaggedTodos(Node& body) {
  bool misnested = false;
  // The matches are collected before anything moves. A tagged element nested in another is carried
  // into the outer one's new paragraph and still converted there.
  auto todos = body.findAllIf(
      [](const Node& n) { return n.isElement() && n.attrValue("data-tag").starts_with("to-do"); });
  for (Node* e : todos) {
    // Elements already taken out of the tree are passed over.
    if (!e->parent()) continue;
    // Any "completed" in the tag marks the item done, e.g. "to-do:completed".
    auto item = taskItem(e->attrValue("data-tag").find("completed") != std::string_view::npos);
    Node* p = item->appendChild(Node::element("p"));
    // Once set, misnested stays true for the rest of the loop.
    for (const Node* c = e->firstChild(); c && !misnested; c = c->nextSibling()) {
      misnested = !isPhrasing(*c);
    }
    e->moveChildrenTo(*p);
    Node* previous = e->previousElementSibling();
    // Consecutive to-dos gather into one list: when the previous element sibling is a task list,
    // including one just made from the previous to-do, the item joins it.
    if (isTaskList(previous)) {
      previous->appendChild(std::move(item));
      e->remove();
    } else {
      auto list = taskList();
      list->appendChild(std::move(item));
      e->replaceWith(std::move(list));
    }
  }
  return misnested;
}

// An attachment carried into one note under its new id, used to rewrite that note's references.
struct Taken {
  std::string id;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
};

std::unique_ptr<Node> pictureFor(const Taken& a) {
  return Node::element("img", {{"data-attachment-id", a.id}, {"alt", a.name}});
}

std::unique_ptr<Node> fileBlockFor(const Taken& a) {
  return Node::element("div", {{"data-type", "attachment"},
                               {"data-attachment-id", a.id},
                               {"data-name", a.name},
                               {"data-size", std::to_string(a.size)},
                               {"data-mime", a.mime}});
}

class BodyConversion {
 public:
  BodyConversion(const std::unordered_map<std::string, Taken>& taken,
                 const std::unordered_set<std::string>& noteIds)
      : taken_(taken), noteIds_(noteIds) {}

  // Scripts and styles go first so no later step sees them; an input without a body gives an empty
  // string.
  std::string convert(std::string_view htmlText) {
    auto document = html::parseDocument(htmlText);
    Node* body = html::documentBody(*document);
    if (!body) return {};
    for (Node* n : body->findAllIf(
             [](const Node& e) { return e.isElement("script") || e.isElement("style"); })) {
      n->remove();
    }
    bool misnested = convertChecklists(*body);
    misnested = convertTaggedTodos(*body) || misnested;
    pictures(*body);
    links(*body);
    // Sanitised and written in the stored form straight from this tree: parsing every body
    // once more was most of the time of reading a large archive. A tree no parser would build
    // is read back from its text first, as the sanitiser would see it.
    if (misnested) return content::canonicalBody(trimWhitespace(html::innerHtml(*body)));
    return content::canonicalBodyOfTree(*body);
  }

 private:
  // References may be in any case; the lookup is by the lowered id, and an anchor after it is
  // allowed.
  const Taken* takenFor(std::string_view address) const {
    auto ref = resourceRef(address);
    if (!ref) return nullptr;
    auto it = taken_.find(lowered(*ref));
    return it == taken_.end() ? nullptr : &it->second;
  }

  // A resolved picture keeps only its alt (or the attachment's name when it has none) and the
  // attachment id. An unresolved one survives only as an http, https or data:image address, so a
  // reference to a resource without bytes is removed.
  void pictures(Node& body) {
    for (Node* img : body.findAll("img")) {
      const std::string src(img->attrValue("src"));
      if (const Taken* a = takenFor(src)) {
        std::string alt(img->attrValue("alt"));
        img->attributes().clear();
        img->setAttr("alt", alt.empty() ? a->name : alt);
        img->setAttr("data-attachment-id", a->id);
      } else if (!startsWithNoCase(src, "http:") && !startsWithNoCase(src, "https:") &&
                 !startsWithNoCase(src, "data:image/")) {
        img->remove();
      }
    }
  }

  void links(Node& body) {
    for (Node* e :
         body.findAllIf([](const Node& n) { return n.isElement("a") || n.isElement("object"); })) {
      const bool object = e->isElement("object");
      const std::string address(e->attrValue(object ? "data" : "href"));
      auto ref = resourceRef(address);
      // Ordinary links stay; an object not pointing at a resource is removed.
      if (!ref) {
        if (object) e->remove();
        continue;
      }
      if (const Taken* a = takenFor(address)) {
        // An image attachment replaces the link, its text included.
        if (a->mime.starts_with("image/")) {
          e->replaceWith(pictureFor(*a));
          continue;
        }
        // Other files get a block after the enclosing paragraph, or after the link itself; the
        // link goes, and a paragraph left with no text and no picture goes too.
        Node* p = e->parent() ? e->parent()->closest("p") : nullptr;
        Node* anchor = p ? p : e;
        anchor->after(fileBlockFor(*a));
        e->remove();
        if (p && trimWhitespace(p->textContent()).empty() && !p->findFirst("img")) p->remove();
        continue;
      }
      // A link to a note of the same archive points at that note's expanded id; anything else
      // resolving to neither, objects included, stays as it is.
      if (!object && noteIds_.contains(lowered(*ref))) {
        e->setAttr("href", "#/all?note=" + jex::expandId(lowered(*ref)));
      }
    }
  }

  // Held by reference, so the maps must outlive the conversion; readJex makes one per note.
  const std::unordered_map<std::string, Taken>& taken_;
  const std::unordered_set<std::string>& noteIds_;
};

struct Folder {
  std::string title;
  std::string parent;
};

// Only a trailing ".jex" in any case is cut: "Work.JEX" gives "Work", "a.jex.zip" stays.
std::string notebookFromFile(std::string_view fileName) {
  if (fileName.size() >= 4 && equalsNoCase(fileName.substr(fileName.size() - 4), ".jex")) {
    fileName.remove_suffix(4);
  }
  return std::string(fileName);
}

}  // namespace

std::string renderMarkdown(std::string_view markdown) {
  std::string out;
  // GitHub dialect; the output arrives in pieces through the callback and a leading UTF-8
  // byte-order mark is skipped.
  md_html(
      markdown.data(), static_cast<MD_SIZE>(markdown.size()),
      [](const MD_CHAR* text, MD_SIZE size, void* user) {
        static_cast<std::string*>(user)->append(text, size);
      },
      &out, MD_DIALECT_GITHUB, MD_HTML_FLAG_SKIP_UTF8_BOM);
  return out;
}

Result<std::vector<ImportedNote>> readJex(std::istream& in, std::string_view fileName,
                                          std::string_view importTime) {
  std::vector<jex::Item> items;
  std::unordered_map<std::string, std::string> resourceBytes;
  std::size_t members = 0;
  tar::Reader reader;
  // Every member is counted, wanted or not, so only an archive with no members at all fails the
  // check below.
  reader.wants = [&](const tar::Member& m) {
    ++members;
    return underResources(m.name) || lastSegment(m.name).ends_with(".md");
  };
  reader.onMember = [&](const tar::Member& m, std::string data) {
    if (underResources(m.name)) {
      // Keyed by the lowered file name without extension; a later member with the same key
      // replaces the earlier one.
      resourceBytes[lowered(withoutExtension(lastSegment(m.name)))] = std::move(data);
    } else {
      items.push_back(jex::parseItem(data));
    }
  };
  tar::readArchive(in, reader);
  if (members == 0) {
    return Error{msg::fill(msg::importInvalidJex, {{"file", fileName}})};
  }

  // Index what is not encrypted.
  std::unordered_map<std::string, Folder> folders;
  std::unordered_set<std::string> noteIds;
  std::unordered_map<std::string, std::string> tagTitles;
  std::unordered_map<std::string, std::vector<std::string>> noteTags;
  std::unordered_map<std::string, const jex::Item*> resources;
  std::vector<const jex::Item*> notes;
  std::vector<const jex::Item*> links;
  for (const jex::Item& item : items) {
    // Encrypted items are skipped whatever their type.
    if (item.get("encryption_applied") == "1") continue;
    const std::string_view type = item.get("type_");
    const std::string id(item.get("id"));
    if (type == jex::kFolder) {
      folders[id] = Folder{item.title, std::string(item.get("parent_id"))};
    } else if (type == jex::kNote) {
      noteIds.insert(lowered(id));
      notes.push_back(&item);
    } else if (type == jex::kTag) {
      tagTitles[id] = item.title;
    } else if (type == jex::kNoteTag) {
      links.push_back(&item);
    } else if (type == jex::kResource) {
      resources[lowered(id)] = &item;
    }
  }
  // Links to unknown or untitled tags are dropped; a tag linked twice is listed twice. Note ids
  // are kept as written, matched exactly below.
  for (const jex::Item* link : links) {
    auto tag = tagTitles.find(std::string(link->get("tag_id")));
    if (tag == tagTitles.end() || tag->second.empty()) continue;
    noteTags[std::string(link->get("note_id"))].push_back(tag->second);
  }

  const std::string fileNotebook = notebookFromFile(fileName);
  // Walks up the parent chain, untitled folders named EMPTY_NAME, then puts the root first. No
  // folder gives the file's name; one level gives its title; deeper gives the root and the rest
  // joined, so A > B > C gives {"A", "B / C"}.
  auto notebookOf = [&](std::string_view parentId) {
    std::vector<std::string> path;
    std::unordered_set<std::string> seen;  // a cycle ends the walk where it closes
    std::string id(parentId);
    while (!id.empty() && seen.insert(id).second) {
      auto it = folders.find(id);
      if (it == folders.end()) break;
      path.push_back(it->second.title.empty() ? std::string(EMPTY_NAME) : it->second.title);
      id = it->second.parent;
    }
    std::reverse(path.begin(), path.end());
    if (path.empty()) return std::vector<std::string>{fileNotebook};
    if (path.size() == 1) return path;
    std::string name = path[1];
    for (std::size_t i = 2; i < path.size(); ++i) name += " / " + path[i];
    return std::vector<std::string>{path[0], name};
  };

  std::vector<ImportedNote> out;
  out.reserve(notes.size());
  for (const jex::Item* item : notes) {
    ImportedNote note;
    std::unordered_map<std::string, Taken> taken;
    // Each note copies its own attachments under fresh ids, so a resource used by two notes is
    // stored twice. A reference lacking either the item or the bytes is skipped.
    for (const std::string& ref : resourceRefs(item->body)) {
      const std::string key = lowered(ref);
      if (taken.contains(key)) continue;
      auto res = resources.find(key);
      auto bytes = resourceBytes.find(key);
      if (res == resources.end() || bytes == resourceBytes.end()) continue;
      const jex::Item& r = *res->second;
      std::string ext(r.get("file_extension"));
      const std::string_view fileNameMeta = r.get("filename");
      // The extension comes from file_extension, else from after the file name's last dot.
      if (ext.empty()) {
        const std::size_t dot = fileNameMeta.rfind('.');
        if (dot != std::string_view::npos) ext = fileNameMeta.substr(dot + 1);
      }
      ext = lowered(ext);
      ImportedAttachment a;
      a.id = newUuid();
      a.mime =
          r.get("mime").empty() ? std::string(mimeForExtension(ext)) : std::string(r.get("mime"));
      // For example, no file name, title "scan" and extension "pdf" give "scan.pdf"; a title with
      // a dot is used unchanged.
      if (!fileNameMeta.empty()) {
        a.name = fileNameMeta;
      } else if (r.title.find('.') != std::string::npos) {
        a.name = r.title;
      } else {
        a.name = r.title.empty() ? std::string(kAttachmentFallback) : r.title;
        if (!ext.empty()) a.name += "." + ext;
      }
      // Copied, since other notes may take the same bytes.
      a.data = bytes->second;
      a.size = static_cast<std::int64_t>(a.data.size());
      taken[key] = Taken{a.id, a.name, a.mime, a.size};
      note.attachments.push_back(std::move(a));
    }

    // User-set times win; creation falls back to the import time, modification to creation.
    auto created = jex::readTime(item->get("user_created_time"));
    if (!created) created = jex::readTime(item->get("created_time"));
    note.created_at = created ? *created : std::string(importTime);
    auto modified = jex::readTime(item->get("user_updated_time"));
    if (!modified) modified = jex::readTime(item->get("updated_time"));
    note.modified_at = modified ? *modified : note.created_at;
    // Due and completion times are read only for to-dos, and completion only once a due time was
    // read.
    if (item->get("is_todo") == "1") {
      note.reminder_at = jex::readTime(item->get("todo_due"));
      if (note.reminder_at) note.reminder_done_at = jex::readTime(item->get("todo_completed"));
    }
    if (!item->get("source_url").empty()) note.source_url = std::string(item->get("source_url"));
    const std::string id(item->get("id"));
    if (auto tags = noteTags.find(id); tags != noteTags.end()) note.tags = tags->second;
    note.id = jex::expandId(id);
    note.title = item->title;
    note.notebook = notebookOf(item->get("parent_id"));
    // A markup_language of "2" is taken as HTML as it stands; anything else is rendered as
    // markdown first.
    const std::string html =
        item->get("markup_language") == "2" ? item->body : renderMarkdown(item->body);
    // noteIds holds every note of the archive, so links to notes later in it resolve too.
    note.content = BodyConversion(taken, noteIds).convert(html);
    out.push_back(std::move(note));
  }
  return out;
}

Result<std::vector<ImportedNote>> importJexFiles(const std::vector<JexFile>& files,
                                                 std::string_view importTime) {
  std::vector<ImportedNote> all;
  // Files are read in order; the first one that cannot be opened or read ends the import, and the
  // notes of earlier files are discarded.
  for (const JexFile& file : files) {
    std::ifstream in(file.path, std::ios::binary);
    if (!in) return Error{msg::fill(msg::importInvalidJex, {{"file", file.name}})};
    auto notes = readJex(in, file.name, importTime);
    if (!notes) return notes;
    for (ImportedNote& n : *notes) all.push_back(std::move(n));
  }
  return all;
}

}  // namespace qm
