// The Apple Notes commands with a stand-in for the script runner: a shell script that checks
// the arguments it is given, replays a recorded stream and saves a file as the real script does.
#include "host/apple_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace qm::host {
namespace {

namespace fs = std::filesystem;

// Four lines as the real script streams them: start, one note, a locked note and a failed one. The
// note's html holds a JSON escape (backslash and n, not a line break) and non-ASCII text, and its
// line ends in "\r\n", so the reader must strip the carriage return as well as the line feed.
const char* kRecorded =
    R"({"type":"start","total":4})"
    "\n"
    R"({"type":"note","folder":"Darbs","parent":null,"title":"Pirmā","created":"2024-01-02T03:04:05.000Z","modified":"2024-01-02T03:04:05.000Z","html":"<div>ā\nb</div>","files":[],"failedFiles":0})"
    "\r\n"
    R"({"type":"locked"})"
    "\n"
    R"({"type":"failed"})"
    "\n";

// Each test gets a folder named after the process id, so parallel runs of the binary do not
// collide. "tmp" is the root under which exports create their folders, and "outside.txt" is a file
// no export owns, used to prove that reads stay inside the export.
class AppleNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qm-apple-notes-" + std::to_string(::getpid()));
    // Clears a folder left behind by an earlier run that crashed before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "recorded.jsonl", std::ios::binary) << kRecorded;
    std::ofstream(dir / "outside.txt") << "not yours";
  }
  void TearDown() override { fs::remove_all(dir); }

  // A runner: `body` runs after the argument checks, with $4 the files root.
  fs::path runner(const std::string& body) {
    // The script refuses any call unless $1 is "-l", $2 is "JavaScript", $3 is a non-empty file
    // (the script) and $4 an existing folder (the files root). Otherwise it exits 3 with the
    // arguments on stderr, so a wrong call shows up in the export's error.
    const fs::path p = dir / "runner.sh";
    std::ofstream(p)
        << "#!/bin/sh\n"
           "[ \"$1\" = -l ] && [ \"$2\" = JavaScript ] && [ -s \"$3\" ] && [ -d \"$4\" ] "
           "|| { echo \"bad arguments: $*\" >&2; exit 3; }\n"
        << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }

  fs::path dir;
};

// The body replays the recording, saves an attachment whose name has a colon, emits one note line
// of about 3 MB, and ends with the end line plus an empty line.
TEST_F(AppleNotesTest, LinesArriveInOrderLongOnesWholeAndFilesReadBack) {
  AppleNotesExports exports(
      runner("cat '" + (dir / "recorded.jsonl").string() +
             "'\n"
             "mkdir -p \"$4/0\" && printf 'pielikums' > \"$4/0/0-a:b.txt\"\n"
             "printf '{\"type\":\"note\",\"html\":\"' ; head -c 3000000 /dev/zero | tr '\\0' x; "
             "printf '\"}\\n'\n"
             "echo \"$3\" > \"$4/script-path\"\n"
             "printf '{\"type\":\"end\"}\\n\\n'"),
      dir / "tmp");
  ASSERT_TRUE(exports.available());
  std::vector<std::string> lines;
  Status s = exports.exportNotes([&](std::string line) {
    lines.push_back(std::move(line));
    return true;
  });
  ASSERT_TRUE(s) << s.message();
  // Seven lines: the four recorded ones, the long note, the end and the trailing empty line, which
  // shows that empty lines are passed on rather than dropped.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], R"({"type":"start","total":4})");
  EXPECT_EQ(lines[1].substr(0, 34), R"({"type":"note","folder":"Darbs","p)");
  EXPECT_EQ(lines[1].back(), '}') << "the carriage return before the line feed goes too";
  EXPECT_EQ(lines[2], R"({"type":"locked"})");
  EXPECT_EQ(lines[3], R"({"type":"failed"})");
  // 25 is the 23 characters of `{"type":"note","html":"` plus the closing quote and brace; the
  // line feed is not part of the line. The 3,000,000 x's must arrive as one string, not split.
  EXPECT_EQ(lines[4].size(), 3000000u + 25u);
  EXPECT_EQ(lines[5], R"({"type":"end"})");
  EXPECT_EQ(lines[6], "");  // the runner's empty line after the end; the consumer ignores it

  // The folder: named with nanoseconds, the script inside, kept until finished.
  auto export_dir = exports.current();
  ASSERT_TRUE(export_dir);
  const std::string name = export_dir->filename().string();
  // The prefix "quillmark-apple-notes-" is 22 characters, so what is left is the number, which
  // must have at least 18 digits.
  ASSERT_EQ(name.rfind("quillmark-apple-notes-", 0), 0u);
  EXPECT_GE(name.size() - 22, 18u) << "nanoseconds since 1970";
  std::ifstream script(*export_dir / "export.js", std::ios::binary);
  std::stringstream text;
  text << script.rdbuf();
  // The script is read back in binary mode and must equal `appleNotesScript()` byte for byte, as
  // written before the runner started.
  EXPECT_EQ(text.str(), appleNotesScript());

  auto bytes = exports.file((*export_dir / "files" / "0" / "0-a:b.txt").string());
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(*bytes, "pielikums");
  // Through a path with "..", still inside: fine.
  auto again = exports.file((*export_dir / "files" / "0" / ".." / "0" / "0-a:b.txt").string());
  ASSERT_TRUE(again) << again.message();
}

// Before any export has run, `file()` refuses even an existing path. The runner only saves one
// attachment and streams no lines, which still counts as a successful export.
TEST_F(AppleNotesTest, OnlyFilesInsideTheCurrentExportAreRead) {
  AppleNotesExports exports(runner("mkdir -p \"$4/0\" && printf 'x' > \"$4/0/0-f.txt\""),
                            dir / "tmp");
  EXPECT_EQ(exports.file((dir / "outside.txt").string()).message(), "no import running");
  ASSERT_TRUE(exports.exportNotes([](std::string) { return true; }));
  const fs::path files = *exports.current() / "files";
  // A file link and a folder link, both inside "files" but pointing outside it. Refusing them
  // shows that the check follows where links lead rather than comparing the spelled path.
  fs::create_symlink(dir / "outside.txt", files / "0" / "link.txt");
  fs::create_directory_symlink(dir, files / "0" / "up");
  // A sibling whose name starts like the export folder is not inside it.
  const fs::path sibling = exports.current()->string() + "-other";
  fs::create_directories(sibling);
  std::ofstream(sibling / "x") << "x";
  struct Case {
    fs::path path;
    const char* error;  // contained in the message
  };
  // Every case must fail with a message containing `error`. The missing file lies inside the
  // export, so it passes the containment check and fails only when opened, giving the system's "No
  // such file" text.
  const Case cases[] = {
      {files / ".." / ".." / ".." / "outside.txt", "not part of this import"},
      {files / "0" / "link.txt", "not part of this import"},
      {files / "0" / "up" / "outside.txt", "not part of this import"},
      {dir / "outside.txt", "not part of this import"},
      {sibling / "x", "not part of this import"},
      {files / "0" / "missing.txt", "No such file"},
  };
  for (const auto& c : cases) {
    auto r = exports.file(c.path.string());
    ASSERT_FALSE(r) << c.path;
    EXPECT_NE(r.message().find(c.error), std::string::npos) << c.path << ": " << r.message();
  }
  EXPECT_TRUE(exports.file((files / "0" / "0-f.txt").string()));

  const fs::path gone = *exports.current();
  // `finish()` deletes the export's folder and unregisters it, so later reads are refused as if no
  // import had run; a second call with nothing registered must not fail.
  exports.finish();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(exports.file((files / "0" / "0-f.txt").string()).message(), "no import running");
  exports.finish();  // nothing registered: still fine
  fs::remove_all(sibling);
}

// The runner streams one line, then writes an error to stderr wrapped in blank lines and leading
// spaces, and exits 1.
TEST_F(AppleNotesTest, AFailingRunnerGivesItsTrimmedErrorAndABrokenStreamStops) {
  AppleNotesExports refused(
      runner("echo '{\"type\":\"start\",\"total\":1}'\n"
             "printf '\\n  execution error: Notes got an error: Not authorised to send Apple "
             "events to Notes. (-1743)\\n\\n' >&2\nexit 1"),
      dir / "tmp");
  std::vector<std::string> lines;
  Status s = refused.exportNotes([&](std::string l) {
    lines.push_back(l);
    return true;
  });
  ASSERT_FALSE(s);
  // The status carries the stderr text with the surrounding whitespace trimmed, and the line
  // streamed before the failure was still delivered.
  EXPECT_EQ(s.message(),
            "execution error: Notes got an error: Not authorised to send Apple events to Notes. "
            "(-1743)");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(refused.current()) << "the folder stays registered after a failure";

  // Invalid UTF-8 stops the export; so does a channel that no longer takes lines.
  AppleNotesExports broken(runner("printf '{\"a\":1}\\n\\377\\376\\n{\"b\":2}\\n'"), dir / "tmp");
  lines.clear();
  s = broken.exportNotes([&](std::string l) {
    lines.push_back(l);
    return true;
  });
  EXPECT_FALSE(s);
  EXPECT_EQ(lines, std::vector<std::string>{"{\"a\":1}"});
  AppleNotesExports gone(runner("printf 'a\\nb\\nc\\n'"), dir / "tmp");
  int taken = 0;
  // `++taken < 2` is true for the first line and false for the second (taken becomes 2), so the
  // export fails after two calls and "c" is never offered.
  EXPECT_FALSE(gone.exportNotes([&](std::string) { return ++taken < 2; }));
  EXPECT_EQ(taken, 2);

  // A new export removes the folder of the one before.
  const fs::path earlier = *broken.current();
  ASSERT_TRUE(fs::exists(earlier));
  // A runner path that does not exist makes the commands unavailable, and an export attempt fails
  // instead of running anything.
  AppleNotesExports none(dir / "no-such-runner", dir / "tmp");
  EXPECT_FALSE(none.available());
  EXPECT_FALSE(none.exportNotes([](std::string) { return true; }));
  // The second export of `broken` deletes the folder its first export left registered.
  broken.exportNotes([](std::string) { return true; });
  EXPECT_FALSE(fs::exists(earlier));
}

// The core's import reading the real commands: the stream, a saved file fetched back, the locked
// note counted, and the export's folder gone once finished.
TEST_F(AppleNotesTest, TheCoresReaderReadsThroughTheCommands) {
  // The attachment is saved under "$4/1", and printf writes the same full path into the note's
  // `files` entry, so the reader fetches it back through `file()`. The start line announces 2
  // entries: one locked note and one readable note.
  auto exports = std::make_shared<AppleNotesExports>(
      runner("mkdir -p \"$4/1\" && printf 'pielikums' > \"$4/1/0-plāns.txt\"\n"
             "printf '{\"type\":\"start\",\"total\":2}\\n{\"type\":\"locked\"}\\n'\n"
             "printf '{\"type\":\"note\",\"folder\":\"B\",\"parent\":\"A\",\"title\":\"T\","
             "\"created\":\"2024-01-02T03:04:05.000Z\",\"modified\":\"2024-01-02T03:04:05.000Z\","
             "\"html\":\"<div>T</div><div>x</div>\",\"files\":[{\"name\":\"plāns.txt\","
             "\"path\":\"%s/1/0-plāns.txt\"}],\"failedFiles\":0}\\n' \"$4\"\n"
             "printf '{\"type\":\"end\"}\\n\\n'"),
      dir / "tmp");
  AppleNotesHostSource source(exports);
  Result<AppleNotesRead> read = readAppleNotes(source, {});
  ASSERT_TRUE(read) << read.message();
  // The locked line is counted, not turned into a note, and no attachment failed to read.
  EXPECT_EQ(read->locked, 1u);
  EXPECT_EQ(read->failures, 0u);
  ASSERT_EQ(read->notes.size(), 1u);
  // The notebook path runs from `parent` to `folder`, so "A" comes before "B".
  EXPECT_EQ(read->notes[0].notebook, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(read->notes[0].attachments.size(), 1u);
  EXPECT_EQ(read->notes[0].attachments[0].data, "pielikums");
  EXPECT_EQ(read->notes[0].attachments[0].mime, "text/plain");
  ASSERT_TRUE(exports->current());
  const fs::path folder = *exports->current();
  // Finishing the source finishes the export, which removes its folder.
  EXPECT_TRUE(source.finish());
  EXPECT_FALSE(fs::exists(folder));

  // An empty runner path gives a source whose `finish()` reports false.
  AppleNotesHostSource none(std::make_shared<AppleNotesExports>("", dir / "tmp"));
  EXPECT_FALSE(none.finish()) << "no runner: Apple Notes is not offered";
}

}  // namespace
}  // namespace qm::host
