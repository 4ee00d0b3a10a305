#include <gtest/gtest.h>

#include "core/flush.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::RepositoryTest;
using testing::runTask;

TEST_F(RepositoryTest, FlushAllSavesOpenEditorsThenWaitsForTheirWrites) {
  FlushCoordinator flusher;
  flusher.setCurrentRepository(repo);
  RecordPtr note = repo->createNote();
  std::string pendingTyping = "<p>vēl nesaglabāts</p>";  // an editor's debounce still running
  auto off = flusher.onFlushEvent([&]() -> Task<void> {
    repo->updateNote(note->id(), {{field::content, pendingTyping}});
    co_return;
  });
  runTask(io, flusher.flushAll());
  EXPECT_EQ(repo->pendingWriteCount(), 0u);
  // What the window would leave behind: the database alone.
  auto rows = runTask(io, store->loadAll(Kind::Notes));
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]->str(field::content), pendingTyping);
  off();
}

TEST_F(RepositoryTest, FlushRegistrationIsClearedOnlyByItsOwner) {
  FlushCoordinator flusher;
  flusher.setCurrentRepository(repo);
  auto older = Repository::create(store, scheduler);  // a torn-down session's repository
  flusher.clearCurrentRepository(older.get());
  EXPECT_EQ(flusher.currentRepository(), repo);
  flusher.clearCurrentRepository(repo.get());
  EXPECT_EQ(flusher.currentRepository(), nullptr);
  runTask(io, flusher.flushAll());  // nothing current: nothing to wait for
}

}  // namespace
}  // namespace qm
