// The signed-in page reads its session's pictures, and the search view finds them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/page.h"
#include "bridge/method_table.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads "pūce" in every picture.
class OwlEngine final : public OcrEngine {
 public:
  // Ignores the picture bytes, its type and the cancel flag, and always returns the same two-line
  // text, so every attachment reads as containing "pūce".
  Result<OcrOutput> recognise(const Bytes&, std::string_view, const std::atomic<bool>&) override {
    return OcrOutput{"Gudrā pūce\nsēž zarā", 93};
  }
};

class PageOcrTest : public ::testing::Test {
 protected:
  PageOcrTest() : scheduler(io), stores(io.get_executor(), dir.path()) {
    // The last PageEnv member is the engine factory, so this page reads pictures only with
    // OwlEngine; events the page sends are dropped.
    page = std::make_unique<Page>(
        PageEnv{scheduler, stores, &locks, storage, TimeZone::system(), REMINDER_CHECK_PERIOD,
                []() -> Result<std::unique_ptr<OcrEngine>> {
                  return std::unique_ptr<OcrEngine>(new OwlEngine);
                }},
        [](const json&) {}, bridgeMethods({.checkAnswers = true, .testMethods = true}));
  }

  // Every request uses id 1 and runs the page's handler on io until it finishes, then parses the
  // JSON reply.
  json call(std::string method, json params = json::object()) {
    const json request = {{"id", 1}, {"method", method}, {"params", params}};
    return json::parse(testing::runTask(io, page->handle(request.dump())));
  }

  std::vector<std::string> searchTitles(const std::string& query) {
    const json list =
        call("getNoteList", {{"route", {{"view", {{"kind", "search"}, {"query", query}}}}}});
    std::vector<std::string> titles;
    for (const auto& card : list["result"]["items"]) titles.push_back(card["title"]);
    return titles;
  }

  // Polls on real time for up to 30 s, running ready virtual-time work on each pass; it returns
  // false on timeout so the ASSERT fails instead of hanging.
  bool waitUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      scheduler.runReady();
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // The attachment is a 4-byte PNG signature; on failure this returns an empty id, which
  // recognised() then never finds.
  std::string addPicture(Repository& repo, std::string_view noteTitle) {
    RecordPtr n = repo.createNote({{field::title, noteTitle}});
    auto a = testing::runTask(
        io, repo.addAttachment(std::string(n->id()),
                               FileData{"putns.png", "image/png", 4, "\x89PNG"}, std::nullopt));
    EXPECT_TRUE(a);
    return a ? std::string((*a)->id()) : "";
  }

  bool recognised(Repository& repo, const std::string& id) {
    RecordPtr a = repo.get(Kind::Attachments, id);
    // A picture counts as read once its ocr_text field is set.
    return a && !a->isNull(field::ocr_text);
  }

  asio::io_context io;
  VirtualScheduler scheduler;
  testing::TempDir dir;
  StoreCache stores;
  LockService locks;
  MemoryStorage storage;
  std::unique_ptr<Page> page;
};

TEST_F(PageOcrTest, TheSessionsPicturesAreReadAndFoundUntilThePageLeaves) {
  page->start();
  ASSERT_TRUE(waitUntil([&] { return page->repository() != nullptr; }));
  std::shared_ptr<Repository> repo = page->repository();
  const std::string first = addPicture(*repo, "Putni");
  // Nothing has been read yet, so the search finds nothing.
  EXPECT_TRUE(searchTitles("pūce").empty());

  scheduler.advance(8s);
  ASSERT_TRUE(waitUntil([&] { return recognised(*repo, first); }));
  // "puce" without the long vowel finds "pūce", so the search matches folded text.
  EXPECT_EQ(searchTitles("puce"), std::vector<std::string>{"Putni"});

  // Once the page has gone, its session's pictures are no longer read.
  testing::runTask(io, page->leave());
  const std::string second = addPicture(*repo, "Vēl putni");
  scheduler.advance(30s);
  // With nothing to wait for, a fixed 50 rounds give any leftover reading a chance to run before
  // checking that it did not.
  for (int i = 0; i < 50; ++i) {
    scheduler.runReady();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(recognised(*repo, second));
}

}  // namespace
}  // namespace qm
