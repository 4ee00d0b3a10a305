/*
 * Tests the Notes reader against a scripted host. RecordedHost plays back a recorded line stream
 * through the callback that readAppleNotes passes to exportNotes, and serves saved files from an
 * in-memory map while logging each path asked for. The tests check the notes, counts and progress
 * calls that readAppleNotes returns. They also check the helpers that turn host errors, counts,
 * progress and file names into user-facing text. A hand-built stream of malformed lines shows
 * which input is skipped and which fails a single note.
 */
#include "interchange/apple_notes_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace qm {
namespace {

// The host as the reader sees it: the recorded stream, and the files the export saved.
class RecordedHost : public AppleNotesSource {
 public:
  explicit RecordedHost(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Only counts calls and always reports success. The recorded-stream test asserts the count stays
  // zero, which proves readAppleNotes leaves finishing to its caller.
  bool finish() override {
    ++finished;
    return true;
  }
  // Hands each recorded line to the reader in order. A false return from the callback ends
  // playback with an error, as a lost channel would. Once every line is delivered, exportError, if
  // set, becomes the export's failure, so a failure can follow a complete stream.
  Status exportNotes(const std::function<bool(std::string)>& onLine) override {
    for (const std::string& l : lines_)
      if (!onLine(l)) return Error{"the channel is gone"};
    return exportError ? Status(Error{*exportError}) : Status();
  }
  // The lock covers both the map lookup and the fetched log, which matter if the reader fetches
  // files from more than one thread. The path is logged before the lookup, so misses appear in
  // fetched too. An unknown path returns an error, as a deleted export file would.
  Result<std::string> file(std::string_view path) override {
    std::lock_guard lock(mutex_);
    fetched.emplace_back(path);
    auto it = files.find(std::string(path));
    if (it == files.end()) return Error{"No such file or directory"};
    return it->second;
  }

  // Keyed by the full path exactly as the stream names it; any path not present here reads as
  // missing.
  std::map<std::string, std::string> files;
  // Every path requested, found or not, in call order.
  std::vector<std::string> fetched;
  // When set, exportNotes fails with this text after delivering all lines.
  std::optional<std::string> exportError;
  int finished = 0;

 private:
  std::vector<std::string> lines_;
  // Guards fetched and the lookups in file().
  std::mutex mutex_;
};

// One element per line of the fixture. A missing fixture yields an empty vector here, not an
// error, so the test fails later on counts.
std::vector<std::string> recording() {
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/apple_notes_stream.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns the first note with exactly this title, or null; repeated titles resolve to the earliest
// converted.
const ImportedNote* byTitle(const AppleNotesRead& read, std::string_view title) {
  for (const ImportedNote& n : read.notes)
    if (n.title == title) return &n;
  return nullptr;
}

TEST(ReadAppleNotes, RecordedStream) {
  RecordedHost host(recording());
  host.files["/tmp/quillmark-apple-notes-1/files/1/0-plāns.pdf"] = "%PDF-1.4";
  host.files["/tmp/quillmark-apple-notes-1/files/1/1-skice.png"] = "PNG";
  // Note 2's files are gone: the note is not imported, and counted once.
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  // now is the creation time given to a note whose stream carries no date; the undated note below
  // is checked against it.
  AppleNotesReadOptions options;
  options.now = "2026-12-17T12:00:00.000Z";
  options.queueLimit = 2;  // the reader waits for the converter now and then
  // Records every call so the test can check both the number of calls and the total each one
  // reports.
  options.progress = [&](std::size_t done, std::size_t total) {
    progress.emplace_back(done, total);
  };
  Result<AppleNotesRead> read = readAppleNotes(host, options);
  ASSERT_TRUE(read) << read.message();

  // The arithmetic: 30 notes announced = 27 imported + 1 locked + the failed note + note 2. The
  // other two failures are note 3's files, which do not stop note 3 from being imported.
  EXPECT_EQ(read->notes.size(), 27u);
  EXPECT_EQ(read->locked, 1u);
  EXPECT_EQ(read->failures, 4u) << "the failed note, note 2 once, and note 3's two files";
  // One progress call per announced note, so 30 calls, each with total 30.
  ASSERT_EQ(progress.size(), 30u);
  std::vector<std::string> toasts;
  // Only some done values produce toast text; for this run only 25 and 30 of 30 do.
  for (auto [done, total] : progress) {
    EXPECT_EQ(total, 30u);
    if (auto text = appleNotesProgressText(done, total)) toasts.push_back(*text);
  }
  EXPECT_EQ(toasts, (std::vector<std::string>{"Nolasītas 25 no 30 piezīmēm…",
                                              "Nolasītas 30 no 30 piezīmēm…"}));
  EXPECT_EQ(byTitle(*read, "Piezīme 2"), nullptr);
  EXPECT_EQ(host.finished, 0) << "finishing is the caller's";

  const ImportedNote* plain = byTitle(*read, "Piezīme 0");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->notebook, std::vector<std::string>{"Darbs"});
  // The note's first line is its title, so it is removed from the body and only the second
  // paragraph stays.
  EXPECT_EQ(plain->content, "<p>Teksts 0</p>") << "the title line goes";
  EXPECT_EQ(plain->created_at, "2024-03-01T08:00:00.000Z");
  EXPECT_EQ(plain->modified_at, "2024-04-01T09:30:00.000Z");
  EXPECT_EQ(read->notes.front().title, "Piezīme 0") << "in the order converted";

  const ImportedNote* nested = byTitle(*read, "Piezīme 1");
  ASSERT_TRUE(nested);
  // The folder path is listed outermost first.
  EXPECT_EQ(nested->notebook, (std::vector<std::string>{"A", "B"})) << "stack A, notebook B";
  ASSERT_EQ(nested->attachments.size(), 2u);
  EXPECT_EQ(nested->attachments[0].name, "plāns.pdf");
  EXPECT_EQ(nested->attachments[0].mime, "application/pdf");
  EXPECT_EQ(nested->attachments[0].data, "%PDF-1.4");
  EXPECT_EQ(nested->attachments[1].mime, "image/png");
  // The file block carries the attachment id, the name and the size in bytes; "%PDF-1.4" is 8
  // bytes, hence data-size="8".
  EXPECT_NE(nested->content.find("data-attachment-id=\"" + nested->attachments[0].id +
                                 "\" data-name=\"plāns.pdf\" data-size=\"8\""),
            std::string::npos)
      << nested->content;
  // A picture file becomes an img whose alt is its file name and whose id links it to its
  // attachment.
  EXPECT_NE(nested->content.find("<img alt=\"skice.png\" data-attachment-id=\"" +
                                 nested->attachments[1].id),
            std::string::npos)
      << nested->content;

  const ImportedNote* pasted = byTitle(*read, "Piezīme 4");
  ASSERT_TRUE(pasted);
  ASSERT_EQ(pasted->attachments.size(), 1u);
  EXPECT_EQ(pasted->attachments[0].mime, "image/png");
  // Equal first and last positions mean the id occurs exactly once in the body.
  EXPECT_EQ(pasted->content.find(pasted->attachments[0].id),
            pasted->content.rfind(pasted->attachments[0].id))
      << "a picture in the body is not appended again: " << pasted->content;

  const ImportedNote* undated = byTitle(*read, "Bez datuma");
  // The stream's title has surrounding whitespace; the lookup only matches after trimming.
  ASSERT_TRUE(undated) << "titles are trimmed";
  EXPECT_EQ(undated->created_at, options.now);

  const ImportedNote* other = byTitle(*read, "Piezīme 6");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->notebook, (std::vector<std::string>{"Ārā", "Iekšā"}));
}

TEST(ReadAppleNotes, AFailedExportIsTheHostsText) {
  RecordedHost host(recording());
  host.exportError = "execution error: Not authorized to send Apple events to Notes. (-1743)";
  Result<AppleNotesRead> read = readAppleNotes(host, {});
  ASSERT_FALSE(read);
  // The host's message comes back unchanged; only appleNotesErrorText maps it to the permission
  // instructions.
  EXPECT_EQ(read.message(), *host.exportError);
  EXPECT_EQ(appleNotesErrorText(read.message()),
            "Nav atļaujas lasīt Notes. Ieslēdz to: Sistēmas iestatījumi → Privātums un drošība → "
            "Automatizācija → Quillmark → Notes.");
}

TEST(ReadAppleNotes, MessagesAndLines) {
  struct Case {
    const char* error;
    bool permission;
  };
  // The permission text is chosen for any of these phrasings regardless of case, including a bare
  // error number. Any other text, even an empty one, gets the generic failure line.
  for (const Case& c : {Case{"Error -1743", true}, Case{"App is NOT AUTHORISED", true},
                        Case{"not authorized to control", true}, Case{"osascript: crashed", false},
                        Case{"", false}}) {
    EXPECT_EQ(appleNotesErrorText(c.error) == "Neizdevās nolasīt piezīmes no Notes.", !c.permission)
        << c.error;
  }
  // Each non-zero count adds one line and zero adds none, so two zeros give an empty list.
  EXPECT_EQ(appleNotesExtraLines(0, 0), std::vector<std::string>{});
  EXPECT_EQ(appleNotesExtraLines(2, 0),
            std::vector<std::string>{"Ar paroli slēgtas, netiks importētas: 2"});
  EXPECT_EQ(appleNotesExtraLines(0, 3),
            std::vector<std::string>{"Notes neatdeva, netiks importēti: 3 (piezīmes vai faili)"});
  // Not every done value yields text: 24 of 30 gives none, while 50 of 60 and a finished 7 of 7
  // do.
  EXPECT_FALSE(appleNotesProgressText(24, 30));
  EXPECT_TRUE(appleNotesProgressText(50, 60));
  EXPECT_TRUE(appleNotesProgressText(7, 7));
  // The extension is matched without regard to case. Extensions missing from the table, and names
  // with no extension, fall back to application/octet-stream.
  EXPECT_EQ(appleNotesMime("a.HEIC"), "image/heic");
  EXPECT_EQ(appleNotesMime("a.webp"), "application/octet-stream") << "not in the export's table";
  EXPECT_EQ(appleNotesMime("noext"), "application/octet-stream");
}

TEST(ReadAppleNotes, HostileLinesAreIgnoredOrFailOneNote) {
  RecordedHost host(
      {R"({"type":"start","total":4})", "not json", R"([1,2])",
       R"({"type":"note","html":5,"files":"x","failedFiles":-3,"parent":7})",
       R"({"type":"note","title":"<b>x</b>","folder":"F","parent":null,"html":"<div><img src=\"data:image/png;base64,@@@\"></div>"})",
       R"({"type":"note","title":"T","folder":"F","parent":null,"html":"<script>alert(1)</script><div>ok</div>","files":[{"name":"../../x\".png","path":"/etc/passwd"}]})",
       R"({"type":"note","title":"Z","folder":"F","html":"<div>z</div>"})", R"({"type":"end"})"});
  // The host serves even this path, so the file's data reaches the reader and its hostile name
  // reaches the body, where its quote must appear escaped.
  host.files["/etc/passwd"] = "what the host's containment check would have refused";
  Result<AppleNotesRead> read = readAppleNotes(host, {});
  ASSERT_TRUE(read);
  // Non-JSON lines and the bare array are skipped without being counted. The note with wrongly
  // typed fields is still imported. The note whose embedded picture has broken data fails as a
  // whole and counts once.
  EXPECT_EQ(read->failures, 1u) << "the malformed picture";
  ASSERT_EQ(read->notes.size(), 3u);
  // The note with no usable folder lands in the default notebook name.
  EXPECT_EQ(read->notes[0].notebook, std::vector<std::string>{"Apple Notes"});
  // Script elements are removed from the body.
  EXPECT_EQ(read->notes[1].content.find("<script"), std::string::npos);
  EXPECT_NE(read->notes[1].content.find("alt=\"../../x&quot;.png\""), std::string::npos)
      << read->notes[1].content;
  // With parent absent, the folder alone is the notebook.
  EXPECT_EQ(read->notes[2].notebook, std::vector<std::string>{"F"});
}

}  // namespace
}  // namespace qm
