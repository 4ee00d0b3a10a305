/*
 * Turns a note record into a stand-alone HTML page. The file name comes from the display title
 * with reserved characters replaced. The page holds the escaped title twice and then the sanitised
 * content. The snapshot overload looks the note up by id and returns nothing when it is absent.
 */
#include "interchange/note_export.h"

#include "core/text_utils.h"
#include "html/sanitizer.h"

namespace qm {

std::string exportFileName(std::string_view title) {
  std::string name = displayTitle(title);
  for (char& c : name) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return name + ".html";
}

ExportedFile exportNote(const Record& note) {
  const std::string title = escapeHtml(displayTitle(note.str(field::title)));
  ExportedFile file;
  // Built from the raw title, not the escaped one, so a title "a&b" gives "a&b.html" rather than
  // "a&amp;b.html".
  file.fileName = exportFileName(note.str(field::title));
  file.mime = "text/html";
  // The title is escaped as text, while the content goes through sanitizeHtml because it is itself
  // HTML.
  file.text = "<!doctype html><meta charset=\"utf-8\"><title>" + title + "</title><h1>" + title +
              "</h1>" + sanitizeHtml(note.str(field::content));
  return file;
}

std::optional<ExportedFile> exportNote(const Snapshot& snapshot, std::string_view noteId) {
  const Record* note = snapshot.note(noteId);
  if (!note) return std::nullopt;
  return exportNote(*note);
}

}  // namespace qm
