// Archives exchanged with the real Joplin terminal application (npm package "joplin", pinned in
// tools/joplin and installed there by scripts/bootstrap). Skipped, saying so, when it is not
// installed; QUILLMARK_JOPLIN names another copy to use instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>

#include "interchange/jex_export.h"
#include "interchange/jex_import.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;

std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::optional<std::string> joplinProgram() {
  if (const char* named = std::getenv("QUILLMARK_JOPLIN"); named && *named) return named;
  // tools/joplin/install leaves this mark only once the installed program has run.
  const std::filesystem::path installed = QM_JOPLIN_DIR;
  if (std::filesystem::exists(installed / "node_modules" / ".quillmark-ready")) {
    return (installed / "joplin").string();
  }
  return std::nullopt;
}

class JoplinPeer : public testing::RepositoryTest {
 protected:
  void SetUp() override {
    auto program = joplinProgram();
    if (!program) {
      GTEST_SKIP() << "the Joplin terminal application is not installed in " QM_JOPLIN_DIR
                      " (scripts/bootstrap runs tools/joplin/install; its output says why it "
                      "failed) and QUILLMARK_JOPLIN names none: interoperability with Joplin "
                      "not checked";
    }
    program_ = *program;
    RepositoryTest::SetUp();
    // A new profile's first run creates its database and settings, with Joplin's first-start
    // work going on in the background of the command: an import made in that run sometimes kept
    // only its first items (2 of 24 imports of one archive; none of 60 into a profile set up
    // before). The profile is therefore set up by a run of its own.
    joplin({"version"});
  }

  void TearDown() override {
    if (!program_.empty() && HasFailure()) printLogTail();
  }

  std::filesystem::path profile() const { return dir.path() / "joplin-profile"; }

  // Runs one command in this test's own profile; its output.
  std::string joplin(const std::vector<std::string>& args) {
    std::string command = shellQuoted(program_) + " --profile " + shellQuoted(profile().string());
    for (const std::string& a : args) command += " " + shellQuoted(a);
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
    return out;
  }

  // Joplin's own account of what it did, for a failure.
  void printLogTail() {
    std::ifstream log(profile() / "log.txt");
    std::deque<std::string> tail;
    for (std::string line; std::getline(log, line);) {
      tail.push_back(std::move(line));
      if (tail.size() > 60) tail.pop_front();
    }
    std::cerr << "--- the end of Joplin's log (" << (profile() / "log.txt").string() << ")\n";
    for (const std::string& line : tail) std::cerr << line << "\n";
  }

  Result<std::vector<ImportedNote>> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return readJex(in, path.filename().string(), "2026-01-01T00:00:00.000Z");
  }

  std::string program_;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(const std::filesystem::path& path) : out_(path, std::ios::binary) {}
  Task<Status> write(std::vector<std::string_view> pieces) override {
    for (std::string_view p : pieces) out_.write(p.data(), static_cast<std::streamsize>(p.size()));
    out_.flush();
    co_return out_ ? Status() : Status::failure("write failed");
  }

 private:
  std::ofstream out_;
};

TEST_F(JoplinPeer, ReadsWhatJoplinWrites) {
  joplin({"mkbook", "A"});
  joplin({"mkbook", "B", "-p", "A"});
  joplin({"mkbook", "C", "-p", "B"});
  joplin({"use", "C"});
  joplin({"mknote", "Saraksts"});
  joplin({"set", "Saraksts", "body", "Iepirkumi:\n\n- [x] Maize\n- [ ] Piens"});
  joplin({"tag", "add", "darbs", "Saraksts"});
  joplin({"mktodo", "Zvanīt"});
  joplin({"set", "Zvanīt", "todo_due", "1704153600000"});
  const auto archive = dir.path() / "joplin.jex";
  joplin({"export", "--format", "jex", archive.string()});

  auto notes = readFile(archive);
  ASSERT_TRUE(notes) << notes.message();
  ASSERT_EQ(notes->size(), 2u);
  const ImportedNote* list = nullptr;
  const ImportedNote* todo = nullptr;
  for (const ImportedNote& n : *notes) (n.title == "Saraksts" ? list : todo) = &n;
  ASSERT_TRUE(list && todo);
  EXPECT_EQ(list->notebook, (std::vector<std::string>{"A", "B / C"}));
  EXPECT_EQ(list->tags, (std::vector<std::string>{"darbs"}));
  EXPECT_NE(list->content.find("<li data-checked=\"true\" data-type=\"taskItem\">"),
            std::string::npos)
      << list->content;
  EXPECT_NE(list->content.find("<li data-checked=\"false\" data-type=\"taskItem\">"),
            std::string::npos)
      << list->content;
  EXPECT_LT(list->content.find("Maize"), list->content.find("Piens"));
  EXPECT_EQ(todo->title, "Zvanīt");
  EXPECT_EQ(todo->reminder_at, "2024-01-02T00:00:00.000Z");
  EXPECT_FALSE(todo->reminder_done_at);
}

TEST_F(JoplinPeer, JoplinReadsTheBackup) {
  RecordPtr work = repo->createNotebook("Darbi", std::string("Darbs"));
  RecordPtr home = repo->createNotebook("Mājas");
  RecordPtr tag = repo->createTag("svarīgi");
  RecordPtr plan = repo->createNote({{field::notebook_id, std::string(work->id())},
                                     {field::title, "Plāns"},
                                     {field::content, "<p>Pirmais solis</p>"},
                                     {field::tag_ids, Value::strings({std::string(tag->id())})}});
  repo->updateNote(plan->id(), {{field::reminder_at, "2024-03-05T09:00:00.000Z"},
                                {field::reminder_done_at, "2024-03-05T10:00:00.000Z"}});
  repo->createNote({{field::notebook_id, std::string(home->id())},
                    {field::title, "Iepirkumi"},
                    {field::content, "<p>Maize un piens</p>"}});
  flush();
  const auto ours = dir.path() / "ours.jex";
  {
    FileSink sink(ours);
    auto written = runTask(io, exportJex(repo, sink, {}));
    ASSERT_TRUE(written) << written.message();
  }
  joplin({"import", "--format", "jex", ours.string()});
  // The terminal application exports nothing until a notebook has been chosen.
  joplin({"use", "Mājas"});
  // What Joplin holds now, as Joplin writes it.
  const auto back = dir.path() / "back.jex";
  joplin({"export", "--format", "jex", back.string()});
  auto notes = readFile(back);
  ASSERT_TRUE(notes) << notes.message();
  ASSERT_EQ(notes->size(), 2u);
  for (const ImportedNote& n : *notes) {
    if (n.title == "Plāns") {
      EXPECT_EQ(n.notebook, (std::vector<std::string>{"Darbs", "Darbi"}));
      EXPECT_EQ(n.tags, (std::vector<std::string>{"svarīgi"}));
      EXPECT_NE(n.content.find("Pirmais solis"), std::string::npos) << n.content;
      EXPECT_EQ(n.reminder_at, "2024-03-05T09:00:00.000Z");
      EXPECT_EQ(n.reminder_done_at, "2024-03-05T10:00:00.000Z");
    } else {
      EXPECT_EQ(n.title, "Iepirkumi");
      EXPECT_EQ(n.notebook, (std::vector<std::string>{"Mājas"}));
      EXPECT_NE(n.content.find("Maize un piens"), std::string::npos) << n.content;
      EXPECT_FALSE(n.reminder_at);
    }
  }
}

}  // namespace
}  // namespace qm
