/*
 * Runs the whole .enex import flow against a test repository. A Screen records every view hook, so
 * tests can check which toasts, confirmation questions, reports and opened notebooks the flow
 * asked for, and in what order. Each run drives runEnexImport to completion with an 80-byte
 * content limit. Under that limit the shared export's three notes give one broken attachment, one
 * note over the limit and one whole note.
 */
#include "interchange/import_flow.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;

// What the views were asked to show, in order.
struct Screen {
  std::vector<std::string> toasts;
  std::vector<ImportConfirmation> questions;
  std::vector<ImportReport> reports;
  std::vector<std::string> opened;
  // What the confirm hook answers; false cancels the import.
  bool answer = true;

  // The hooks capture this, so the Screen must outlive the run that uses them.
  ImportFlowHooks hooks() {
    ImportFlowHooks h;
    h.toast = [this](const std::string& t) { toasts.push_back(t); };
    h.confirm = [this](const ImportConfirmation& c) -> Task<bool> {
      questions.push_back(c);
      co_return answer;
    };
    h.report = [this](const ImportReport& r) { reports.push_back(r); };
    h.openNotebook = [this](const std::string& id) { opened.push_back(id); };
    return h;
  }
};

// The first note's resource holds Base64 with characters outside the alphabet, the second note's
// content is past the 80-byte limit set in run, and the third note is whole.
const char* kExport =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-export>"
    "<note><title>Ar bojātu "
    "pielikumu</title><content><![CDATA[<en-note><div>viens</div></en-note>]]>"
    "</content><created>20240105T100000Z</created><tag>darbs</tag>"
    "<resource><data>QUJD!!RA==</data><mime>image/png</mime></resource></note>"
    "<note><title>Pārāk liela</title><content><![CDATA[<en-note><div>"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "</div></en-note>]]></content></note>"
    "<note><title>Vesela</title><content><![CDATA[<en-note><div>divi</div></en-note>]]></content>"
    "</note></en-export>";

class ImportFlowTest : public testing::RepositoryTest {
 protected:
  void run(Screen& screen, std::vector<EnexFile> files) {
    ImportFlowOptions o{pool.get_executor()};
    o.maxContentBytes = 80;
    // runTask drives the import coroutine to completion on io; the fixture scheduler's ready work
    // is then run before the assertions look at the Screen.
    runTask(io, runEnexImport(repo, std::move(files), screen.hooks(), o));
    scheduler.runReady();
  }
  boost::asio::thread_pool pool{1};
};

TEST_F(ImportFlowTest, BrokenPartsAreReportedAndTheRestArrives) {
  Screen first;
  // Two notes arrive. The note with the broken attachment is reported but kept without that
  // attachment, while the note over the limit is reported and skipped. The notebook opened is
  // named after the file without its extension.
  run(first, {{"Darbs.enex", {}, kExport}});
  ASSERT_EQ(first.questions.size(), 1u);
  EXPECT_EQ(first.questions[0].title, "Importēt 2 piezīmes?");
  EXPECT_EQ(first.questions[0].confirmLabel, "Importēt");
  EXPECT_EQ(first.toasts, (std::vector<std::string>{"Nolasa failu…",
                                                    "Pievienotas 2, atjauninātas 0, izlaistas 0"}));
  ASSERT_EQ(first.reports.size(), 1u);
  EXPECT_EQ(first.reports[0].lines,
            (std::vector<std::string>{
                "Darbs.enex — Ar bojātu pielikumu: Pielikums „pielikums.png” netika importēts: "
                "bojāti Base64 dati",
                "Darbs.enex — Pārāk liela: Piezīme netika importēta: tās saturs ir pārāk liels"}));
  ASSERT_EQ(first.opened.size(), 1u);
  EXPECT_EQ(repo->get(Kind::Notebooks, first.opened[0])->str(field::name), "Darbs");
  EXPECT_EQ(repo->getSnapshot()->notes.size(), 2u);

  // The same file again: all duplicates, "Labi", nothing written, no notebook opened.
  const auto writes = repo->lastWriteId();
  Screen second;
  run(second, {{"Darbs.enex", {}, kExport}});
  // The question is still asked when nothing would be written, but with the label "Labi", and no
  // result toast follows.
  ASSERT_EQ(second.questions.size(), 1u);
  EXPECT_EQ(second.questions[0].confirmLabel, "Labi");
  EXPECT_EQ(second.toasts, std::vector<std::string>{"Nolasa failu…"});
  EXPECT_TRUE(second.opened.empty());
  EXPECT_EQ(repo->lastWriteId(), writes);
}

TEST_F(ImportFlowTest, CancelledConfirmationWritesNothing) {
  Screen screen;
  screen.answer = false;
  const auto writes = repo->lastWriteId();
  run(screen, {{"a.enex", {}, kExport}});
  EXPECT_EQ(screen.questions.size(), 1u);
  EXPECT_EQ(repo->lastWriteId(), writes);
  EXPECT_TRUE(repo->getSnapshot()->notes.empty());
}

TEST_F(ImportFlowTest, AnInvalidFileImportsNothingFromAnyFile) {
  Screen screen;
  // The second file is cut off inside a note, and an uppercase extension is still read. Its
  // failure stops the flow before any question, so the valid first file is not imported either.
  run(screen, {{"laba.enex", {}, kExport}, {"Slikta.ENEX", {}, "<en-export><note>"}});
  EXPECT_TRUE(screen.questions.empty());
  EXPECT_EQ(screen.toasts,
            (std::vector<std::string>{"Nolasa failu…", "Slikta.ENEX: nederīgs .enex fails"}));
  EXPECT_TRUE(repo->getSnapshot()->notes.empty());
}

}  // namespace
}  // namespace qm
