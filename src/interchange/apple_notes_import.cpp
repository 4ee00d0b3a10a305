/*
 * Converts the Apple Notes export, one JSON line at a time, into imported notes, and builds the
 * texts shown around that import. readAppleNotes owns two threads: the calling thread runs the
 * host's export and pushes each output line into a bounded queue, while a converter thread pops
 * lines, reads their type and hands "note" lines to convertAppleNote. convertAppleNote turns the
 * note's HTML into a body, stores every attachment's bytes in the spool or in the note, and
 * appends markup for any file the body does not show. The counters in AppleNotesRead are written
 * only by the converter and read only after it has joined.
 */
#include "interchange/apple_notes_import.h"

#include "core/text_utils.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "content/messages.h"
#include "content/note_body.h"
#include "core/ids.h"
#include "core/strings.h"
#include "interchange/html_import.h"
#include "interchange/markdown_import.h"

namespace qm {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxTitleUnits = 1000;
constexpr std::size_t kMaxNameUnits = 255;

// Keeps whole characters while their UTF-16 length fits `units`; a character above U+FFFF counts
// as two. With units 3, "ab😀" gives a=1, b=2, the emoji would make 4, so "ab" is returned. A
// character is never split.
std::string utf16Cut(std::string_view text, std::size_t units) {
  std::size_t i = 0, used = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = decodeUtf8(text, next);
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    i = next;
  }
  return std::string(text.substr(0, i));
}

// Empty when the field is absent or is not a string, so a message with a number in place of a
// string reads like one without the field.
std::string stringField(const Json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An ISO date of the message in the stored form; `now` when missing or unreadable.
std::string dateField(const Json& message, const char* name, const std::string& now) {
  // Parsing and formatting again puts every readable date into the same stored form, whatever form
  // the message used.
  const std::string raw = stringField(message, name);
  if (auto t = parseIso(raw)) return formatIso(*t);
  return now;
}

// Bytes into the spool when there is one.
Status store(ImportedAttachment& a, std::string bytes, AttachmentSpool* spool) {
  // The size is taken before the bytes are moved away, so it stays right in both branches.
  a.size = static_cast<std::int64_t>(bytes.size());
  if (!spool) {
    a.data = std::move(bytes);
    return {};
  }
  // With a spool the note keeps only the offset; the data is cleared so the bytes are not held
  // twice.
  Result<std::int64_t> at = spool->append(bytes);
  if (!at) return Error{at.message(), at.code()};
  a.spoolOffset = *at;
  a.data.clear();
  return {};
}

}  // namespace

std::string appleNotesMime(std::string_view name) {
  static const std::unordered_map<std::string_view, std::string_view> kTypes = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"heic", "image/heic"},
      {"txt", "text/plain"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"zip", "application/zip"},
  };
  // The last dot counts, so "a.tar.zip" is "zip"; the extension is lower-cased, so "photo.JPG"
  // gives image/jpeg. A name with no dot or with an unknown extension, including one ending in
  // ".", gives application/octet-stream.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += asciiLower(c);
  auto it = kTypes.find(ext);
  return std::string(it == kTypes.end() ? "application/octet-stream" : it->second);
}

std::optional<std::string> appleNotesProgressText(std::size_t done, std::size_t total) {
  // With 120 notes, done 50 and 120 give a text and 51 gives none. Because 0 % 25 is 0, done 0
  // also gives a text.
  if (done % 25 != 0 && done != total) return std::nullopt;
  return msg::fill(msg::appleNotesProgress,
                   {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
}

std::string appleNotesErrorText(std::string_view hostError) {
  // Any of the three markers, in any case, anywhere in the host's text picks the permission
  // message; anything else gives the general failure.
  const std::string lower = lowerCase(hostError);
  const bool refused = lower.find("-1743") != std::string::npos ||
                       lower.find("not authorised") != std::string::npos ||
                       lower.find("not authorized") != std::string::npos;
  return std::string(refused ? msg::appleNotesNoPermission : msg::appleNotesFailed);
}

std::vector<std::string> appleNotesExtraLines(std::size_t locked, std::size_t failures) {
  // The locked line comes before the failure line; a zero count adds no line, so both zero gives
  // an empty list.
  std::vector<std::string> lines;
  if (locked)
    lines.push_back(msg::fill(msg::appleNotesLockedLine, {{"count", std::to_string(locked)}}));
  if (failures)
    lines.push_back(msg::fill(msg::appleNotesFailedLine, {{"count", std::to_string(failures)}}));
  return lines;
}

Result<ImportedNote> convertAppleNote(const std::string& line, AppleNotesSource& source,
                                      const AppleNotesReadOptions& options,
                                      std::size_t& failedFiles) {
  // Reset first, so a note that fails early reports no failed files.
  failedFiles = 0;
  // Parsing without exceptions: text that is not JSON, or JSON that is not an object, fails the
  // note.
  const Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return Error{"not a note"};
  ImportedNote note;
  // The trimmed but still uncut title goes to the body conversion; the cut is made only at the
  // end.
  note.title = std::string(trimWhitespace(stringField(message, "title")));

  Result<ConvertedBody> body = convertHtmlBody(stringField(message, "html"), note.title);
  if (!body) return Error{body.message(), body.code()};
  std::string content = std::move(body->content);
  std::vector<ImportedAttachment> attachments = std::move(body->attachments);
  for (ImportedAttachment& a : attachments) {
    // The bytes are moved out of the attachment and handed back to it by store, either into its
    // data or into the spool.
    if (Status s = store(a, std::move(a.data), options.spool.get()); !s) return Error{s.message()};
  }

  if (auto files = message.find("files"); files != message.end() && files->is_array()) {
    for (const Json& f : *files) {
      if (!f.is_object()) continue;
      Result<std::string> bytes = source.file(stringField(f, "path"));
      // One file that cannot be fetched or stored fails the whole note, not just that file.
      if (!bytes) return Error{bytes.message(), bytes.code()};
      ImportedAttachment a;
      a.id = newUuid();
      a.name = utf16Cut(stringField(f, "name"), kMaxNameUnits);
      a.mime = appleNotesMime(a.name);
      if (Status s = store(a, std::move(*bytes), options.spool.get()); !s)
        return Error{s.message()};
      attachments.push_back(std::move(a));
    }
  }
  // Files the body does not show are shown at its end.
  for (const ImportedAttachment& a : attachments) {
    // An attachment whose id appears anywhere in the body counts as shown and is not added again.
    if (content.find(a.id) != std::string::npos) continue;
    // Pictures go in as an image bound to the attachment; any other file goes in as an attachment
    // block carrying its name, size and MIME type.
    if (a.mime.starts_with("image/")) {
      content += "<img data-attachment-id=\"" + escapeHtml(a.id) + "\" alt=\"" +
                 escapeHtml(a.name) + "\">";
    } else {
      content += "<div data-type=\"attachment\" data-attachment-id=\"" + escapeHtml(a.id) +
                 "\" data-name=\"" + escapeHtml(a.name) + "\" data-size=\"" +
                 std::to_string(a.size) + "\" data-mime=\"" + escapeHtml(a.mime) + "\"></div>";
    }
  }
  // Only an unsigned number is read; any other value leaves the count at zero.
  if (auto n = message.find("failedFiles"); n != message.end() && n->is_number_unsigned())
    failedFiles = n->get<std::size_t>();

  note.title = utf16Cut(note.title, kMaxTitleUnits);
  // The assembled body, including the appended markup, is put in canonical form only once, here.
  note.content = content::canonicalBody(content);
  std::string folder = stringField(message, "folder");
  // Apple Notes folders have names; a message without one still lands somewhere sensible.
  if (folder.empty()) folder = std::string(MARKDOWN_DEFAULT_NOTEBOOK);
  // With a string "parent" the note lands in the folder under that parent; otherwise in the folder
  // at the top level.
  auto parent = message.find("parent");
  if (parent != message.end() && parent->is_string()) {
    note.notebook = {parent->get<std::string>(), folder};
  } else {
    note.notebook = {folder};
  }
  note.created_at = dateField(message, "created", options.now);
  note.modified_at = dateField(message, "modified", options.now);
  note.attachments = std::move(attachments);
  return note;
}

Result<AppleNotesRead> readAppleNotes(AppleNotesSource& source,
                                      const AppleNotesReadOptions& options) {
  // The reader (this thread) hands lines to the converter through a bounded queue, so the
  // script's output keeps flowing while notes and their files are converted.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  bool ended = false;
  bool stop = false;

  AppleNotesRead read;
  // The converter thread ends when stop is set, or when the export has ended and the queue is
  // empty, so lines already queued are still converted after a successful export.
  std::thread converter([&] {
    std::size_t total = 0;
    std::size_t done = 0;
    // Progress counts handled notes only; until a "start" message arrives the total passed on is
    // 0.
    auto handled = [&] {
      ++done;
      if (options.progress) options.progress(done, total);
    };
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty() || ended || stop; });
        if (stop || queue.empty()) return;
        line = std::move(queue.front());
        queue.pop_front();
      }
      // Wakes the reader, which may be waiting for room in a full queue.
      changed.notify_all();
      // Only the message's type is looked at here; a note's line is parsed whole once.
      const Json head = Json::parse(line, nullptr, false);
      if (!head.is_object()) continue;  // not JSON (the runner's empty last line)
      const std::string type = stringField(head, "type");
      // The "end" message and any unknown type are skipped without being counted.
      if (type == "start") {
        if (auto t = head.find("total"); t != head.end() && t->is_number_unsigned())
          total = t->get<std::size_t>();
      } else if (type == "locked") {
        ++read.locked;
        handled();
      } else if (type == "failed") {
        ++read.failures;
        handled();
      } else if (type == "note") {
        std::size_t failedFiles = 0;
        // On success the note's failed files add to the failures; a failed note counts once,
        // whatever its files did.
        Result<ImportedNote> note = convertAppleNote(line, source, options, failedFiles);
        if (note) {
          read.notes.push_back(std::move(*note));
          read.failures += failedFiles;
        } else {
          ++read.failures;
        }
        handled();
      }
    }
  });

  // The reader waits while the queue holds queueLimit lines; when stop is set it returns false,
  // which stops the export.
  Status exported = source.exportNotes([&](std::string line) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return queue.size() < options.queueLimit || stop; });
    if (stop) return false;
    queue.push_back(std::move(line));
    changed.notify_all();
    return true;
  });
  {
    std::lock_guard lock(mutex);
    ended = true;
    // Stop is set only when the export failed; the converter then quits without draining what is
    // queued.
    if (!exported) stop = true;
  }
  changed.notify_all();
  // After the join, `read` is no longer shared and can be returned; on a failed export it is
  // dropped and the host's text becomes the error.
  converter.join();
  if (!exported) return Error{exported.message(), "failed"};
  return read;
}

}  // namespace qm
