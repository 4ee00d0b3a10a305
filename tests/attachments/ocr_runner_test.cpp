/*
 * Drives OcrRunner against FakeOcr, an engine whose every recognition blocks until the test
 * releases it, or until it is cancelled when heedsCancel is set. This pins down the runner's
 * timetable on virtual time: the first pass starts 8 s after construction, and pictures are read
 * one at a time with 1.5 s between them. The engine is dropped 1.5 s after the last picture, and a
 * change brings a new pass 3 s later. The fake counts engines made and destroyed, recognitions
 * started and the bytes seen, all under one mutex because the runner calls it from its worker
 * thread. Other tests check eligibility, failure handling, and that stopping or destroying the
 * runner throws answers away.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "attachments/ocr_fixture.h"
#include "attachments/ocr_runner.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// An engine whose recognitions the test lets finish one by one. It counts what it is asked and
// how many engines exist, from the worker thread.
class FakeOcr {
 public:
  // Each engine keeps a reference back to this FakeOcr, so the fake must outlive every runner
  // given this factory.
  OcrEngineFactory factory() {
    return [this]() -> Result<std::unique_ptr<OcrEngine>> {
      std::lock_guard lock(m_);
      ++made_;
      return std::unique_ptr<OcrEngine>(new Engine(*this));
    };
  }
  // Lets the next recognition return.
  void release() {
    std::lock_guard lock(m_);
    ++released_;
    cv_.notify_all();
  }
  int started() const { return read(started_); }
  int made() const { return read(made_); }
  // Engines made and not yet destroyed; 0 means the runner has let go of its engine.
  int alive() const { return read(made_) - read(destroyed_); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }

  // Messy spacing and a blank line that cleaning turns into "Ātrā brūnā lapsa\nlec pāri", at
  // confidence 90.
  OcrOutput output{"  Ātrā brūnā lapsa \n\n lec pāri", 90};
  // When set, a waiting recognition returns as soon as the runner's cancel flag goes up.
  std::atomic<bool> heedsCancel{false};

 private:
  class Engine final : public OcrEngine {
   public:
    explicit Engine(FakeOcr& f) : f_(f) {}
    ~Engine() override {
      std::lock_guard lock(f_.m_);
      ++f_.destroyed_;
    }
    Result<OcrOutput> recognise(const Bytes& bytes, std::string_view,
                                const std::atomic<bool>& cancel) override {
      std::unique_lock lock(f_.m_);
      // mine numbers this call, so the first recognition waits for the first release, the second
      // for the second, and so on; seen_ keeps the bytes in call order.
      const int mine = ++f_.started_;
      f_.seen_.push_back(bytes);
      // Finishes with its text when released, or, if it heeds cancelling, once cancelled: the
      // runner must store neither answer after it stopped.
      while (f_.released_ < mine && !(f_.heedsCancel && cancel)) f_.cv_.wait_for(lock, 1ms);
      // Bytes starting with "bad" fail once released, giving the runner an error to handle.
      if (bytes.starts_with("bad")) return Error{"unreadable"};
      return f_.output;
    }

   private:
    FakeOcr& f_;
  };

  // Counters are read under the mutex because the worker thread writes them.
  int read(const int& v) const {
    std::lock_guard lock(m_);
    return v;
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  int made_ = 0, destroyed_ = 0, started_ = 0, released_ = 0;
  std::vector<std::string> seen_;
};

class OcrRunnerTest : public testing::OcrTest {
 protected:
  FakeOcr fake;
};

TEST_F(OcrRunnerTest, ReadsEligiblePicturesOneAtATimeOnItsTimetable) {
  const std::string n = note("Iepirkumi");
  const std::string p1 = addPicture(n, "a.png", "image/png", "p1");
  const std::string html = addPicture(n, "a.html", "text/html", "<p>teksts</p>");
  // A declared size of 15,000,000 is skipped while p2's 14,999,999 is read. The others are skipped
  // too: html is no picture type, done already has text and gone is removed.
  const std::string big = addPicture(n, "liels.png", "image/png", "big", 15'000'000);
  const std::string done = addPicture(n, "tukšs.png", "image/png", "empty");
  // An empty stored text counts as done: the picture is never offered to the engine and keeps its
  // empty text.
  repo->setAttachmentOcr(done, "");
  const std::string gone = addPicture(n, "dzēsts.png", "image/png", "gone");
  repo->removeAttachment(gone);
  const std::string p2 = addPicture(n, "b.jpg", "image/jpeg", "p2", 14'999'999);
  flush();

  OcrRunner runner(repo, fake.factory());
  // At 7999 ms nothing has been made; the first pass starts exactly at 8 s.
  advance(7999ms);
  settle();
  EXPECT_EQ(fake.made(), 0) << "nothing before the first start";
  EXPECT_EQ(fake.started(), 0);

  advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
  settle();
  EXPECT_EQ(fake.started(), 1) << "one picture at a time";
  EXPECT_TRUE(runner.running());
  fake.release();
  ASSERT_TRUE(waitUntil([&] { return ocrText(p1).has_value(); }));
  EXPECT_EQ(*ocrText(p1), "Ātrā brūnā lapsa\nlec pāri");

  // The next picture is started 1500 ms after the previous answer, not 1499 ms.
  advance(1499ms);
  settle();
  EXPECT_EQ(fake.started(), 1) << "the pause after a picture";
  advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return fake.started() == 2; }));
  fake.release();
  ASSERT_TRUE(waitUntil([&] { return ocrText(p2).has_value(); }));

  advance(1500ms);
  ASSERT_TRUE(waitUntil([&] { return !runner.running() && fake.alive() == 0; }))
      << "the engine is released when no picture is left";
  // Only p1 and p2 reached the engine, in that order, and one engine served the whole pass.
  EXPECT_EQ(fake.seen(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(fake.made(), 1) << "one engine for the pass";
  EXPECT_FALSE(ocrText(html));
  EXPECT_FALSE(ocrText(big));
  EXPECT_EQ(ocrText(done), "");
  EXPECT_FALSE(ocrText(gone));

  // A new picture is read 3 s after the change that brought it, by a new engine.
  advance(10s);
  const std::string p3 = addPicture(n, "c.gif", "image/gif", "p3");
  // Delivers the change to the runner before virtual time moves, so the 3 s count starts here.
  scheduler.runReady();
  advance(2999ms);
  settle();
  EXPECT_EQ(fake.started(), 2);
  advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return fake.started() == 3; }));
  EXPECT_EQ(fake.made(), 2);
  fake.release();
  ASSERT_TRUE(waitUntil([&] { return ocrText(p3).has_value(); }));
}

TEST_F(OcrRunnerTest, NothingIsStoredOnceStoppedMidRecognition) {
  const std::string n = note("Iepirkumi");
  const std::string p1 = addPicture(n, "a.png", "image/png", "p1");
  const std::string p2 = addPicture(n, "b.png", "image/png", "p2");
  flush();
  auto runner = std::make_unique<OcrRunner>(repo, fake.factory());
  advance(8s);
  ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
  // Stopping while the first recognition is blocked; the release that follows lets the worker
  // return text that must be thrown away.
  runner->stop();
  fake.release();  // the engine answers anyway
  ASSERT_TRUE(waitUntil([&] { return !runner->running() && fake.alive() == 0; }));
  settle();
  EXPECT_FALSE(ocrText(p1));
  // No pass starts again, however much changes.
  repo->createNote({{field::title, "vēl"}});
  advance(60s);
  settle();
  EXPECT_EQ(fake.started(), 1);
  EXPECT_FALSE(ocrText(p2));
  runner.reset();
}

TEST_F(OcrRunnerTest, DestroyingTheRunnerMidRecognitionStoresNothing) {
  const std::string n = note("Iepirkumi");
  const std::string p1 = addPicture(n, "a.png", "image/png", "p1");
  flush();
  // With no release given, the fake ends only on cancel, so reset below can return only once
  // destruction raised the cancel flag and the worker finished.
  fake.heedsCancel = true;
  auto runner = std::make_unique<OcrRunner>(repo, fake.factory());
  advance(8s);
  ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
  runner.reset();  // waits for the worker, which answers with its text once cancelled
  EXPECT_EQ(fake.alive(), 0);
  settle();
  EXPECT_FALSE(ocrText(p1));
}

TEST_F(OcrRunnerTest, FailedAndMissingPicturesAreSkippedUntilTheNextStart) {
  const std::string n = note("Iepirkumi");
  const std::string missing = addPictureWithoutBytes(n);
  const std::string bad = addPicture(n, "bojāts.png", "image/png", "bad bytes");
  const std::string good = addPicture(n, "labs.png", "image/png", "good");
  flush();
  // Two releases ahead, one for the bad picture and one for the good; the picture without bytes
  // never reaches the engine.
  fake.release();
  fake.release();
  {
    OcrRunner runner(repo, fake.factory());
    advance(8s);
    // The picture without bytes costs no pause: the next one starts at once.
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
    EXPECT_EQ(fake.seen().front(), "bad bytes");
    settle();
    advance(1499ms);
    settle();
    EXPECT_EQ(fake.started(), 1) << "a failure pauses like a success";
    advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return ocrText(good).has_value(); }));
    EXPECT_FALSE(ocrText(bad));
    EXPECT_FALSE(ocrText(missing));
    advance(1500ms);
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));

    // Changes kick the runner, but what failed is not tried again in this run.
    repo->createNote({{field::title, "vēl"}});
    advance(10s);
    settle();
    EXPECT_EQ(fake.started(), 2);
  }
  fake.release();
  // A new runner has forgotten the failure and offers "bad bytes" again; the third release lets it
  // fail once more.
  OcrRunner again(repo, fake.factory());
  advance(8s);
  ASSERT_TRUE(waitUntil([&] { return fake.started() == 3; }));
  EXPECT_EQ(fake.seen().back(), "bad bytes");
  EXPECT_FALSE(ocrText(bad));
}

TEST_F(OcrRunnerTest, LowConfidenceStoresTheEmptyTextWhichIsNeverReadAgain) {
  const std::string n = note("Iepirkumi");
  const std::string p = addPicture(n, "a.png", "image/png", "p");
  flush();
  // Confidence 50 is not above the bound, so the stored text is empty.
  fake.output = {"Ātrā brūnā lapsa", 50};
  fake.release();
  {
    OcrRunner runner(repo, fake.factory());
    advance(8s);
    ASSERT_TRUE(waitUntil([&] { return ocrText(p).has_value(); }));
    EXPECT_EQ(*ocrText(p), "");
    advance(1500ms);
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
  }
  OcrRunner again(repo, fake.factory());
  advance(20s);
  settle();
  EXPECT_EQ(fake.started(), 1);
  // The stored empty text marks the picture finished, so the next runner makes no engine and
  // starts nothing.
  EXPECT_EQ(fake.made(), 1) << "no engine is made without a picture to read";
}

}  // namespace
}  // namespace qm
