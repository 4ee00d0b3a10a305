/*
 * Tests AttachmentLoader, which hands out attachment bytes and thumbnails as tasks. Requests for
 * the same attachment made while a load is running share it, counted by loadsStarted, and a later
 * request loads again. Bytes missing locally come from the repository's remote fetcher and are
 * stored once it returns them. Thumbnails, and failures to make one, are cached per attachment up
 * to the bound given at construction. The fixture adds attachments through the repository and runs
 * every task on the test's io context.
 */
#include "attachments/attachment_loader.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include "attachments/thumbnail.h"
#include "core/repository_sync.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;

class AttachmentLoaderTest : public testing::RepositoryTest {
 protected:
  // Each call makes a new note to hang the attachment on; the declared size is the byte count, and
  // the returned id is what the loader is asked for.
  std::string add(std::string name, std::string mime, std::string bytes) {
    RecordPtr note = repo->createNote({{field::title, "Ar pielikumu"}});
    const auto size = static_cast<std::int64_t>(bytes.size());
    auto added =
        runTask(io, repo->addAttachment(std::string(note->id()),
                                        {std::move(name), std::move(mime), size, std::move(bytes)},
                                        std::nullopt));
    EXPECT_TRUE(added);
    return std::string((*added)->id());
  }

  // Runs every task together on the interface thread and returns their results in order.
  template <class... Tasks>
  std::vector<SharedBytes> together(Tasks... each) {
    // The fold pushes the tasks in argument order, so out[i] is the result of the i-th argument.
    std::vector<Task<SharedBytes>> tasks;
    (tasks.push_back(std::move(each)), ...);
    std::vector<SharedBytes> out(tasks.size());
    std::size_t left = tasks.size();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      // i is captured by value so each result lands in its own slot; out and left are captured by
      // reference, which holds because the loop below drains every handler before returning.
      asio::co_spawn(io, std::move(tasks[i]), [&, i](std::exception_ptr e, SharedBytes r) {
        EXPECT_FALSE(e);
        out[i] = std::move(r);
        --left;
      });
    }
    // An earlier runTask or together call may have run the context out of work, which leaves it
    // stopped; without restart run_one would return 0 at once and nothing would run.
    io.restart();
    // Stops when all tasks have reported or no work is left; a stalled task then shows up as a
    // nonzero left below instead of a hang.
    while (left > 0 && io.run_one() > 0) {
    }
    EXPECT_EQ(left, 0u);
    return out;
  }

  // Encodes a single-colour 32-bit image of the given size as PNG in memory; the buffer from
  // pixWriteMem is copied, then released with lept_free.
  static std::string png(int w, int h) {
    PIX* pix = pixCreate(w, h, 32);
    pixSetAllArbitrary(pix, 0x3366cc00);
    l_uint8* data = nullptr;
    size_t size = 0;
    pixWriteMem(&data, &size, pix, IFF_PNG);
    pixDestroy(&pix);
    std::string out(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return out;
  }

  AttachmentLoader loader;
};

TEST_F(AttachmentLoaderTest, ViewsAskingAtOnceShareOneLoad) {
  const std::string id = add("a.txt", "text/plain", "baiti");
  auto results = together(loader.bytes(repo, id), loader.bytes(repo, id), loader.bytes(repo, id));
  for (const SharedBytes& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "baiti");
  }
  EXPECT_EQ(loader.loadsStarted(), 1u);
  // Once finished, a later request loads again (nothing is kept beyond the load).
  together(loader.bytes(repo, id));
  EXPECT_EQ(loader.loadsStarted(), 2u);
}

TEST_F(AttachmentLoaderTest, BytesNeitherLocalNorFetchableYieldNothingUntilTheyArrive) {
  // A record whose bytes live on another device: not uploaded yet, so the fetcher has none.
  RecordPtr note = repo->createNote({{field::title, "No citurienes"}});
  const std::string id = "5b0c8f8e-9f1d-4c57-9a51-7c3b1f2e4d10";
  RecordBuilder b;
  b.set(field::id, id)
      .set(field::note_id, note->id())
      .set(field::file_name, "b.png")
      .set(field::mime, "image/png")
      .set(field::size, 4)
      .set(field::storage_path, "user-1/" + id)
      .set(field::uploaded, false)
      .set(field::created_at, "2024-03-01T10:00:00.000Z")
      .set(field::modified_at, "2024-03-01T10:00:00.000Z");
  Status applied =
      runTask(io, RepositorySync(repo).applyRemote(Kind::Attachments, {std::move(b).build()}));
  ASSERT_TRUE(applied) << applied.message();
  ASSERT_TRUE(AttachmentLoader::record(*repo, id));
  int fetches = 0;
  std::optional<Bytes> remote;
  // Reads remote when called, so changing it later changes what the next fetch returns.
  repo->remoteBlobFetcher = [&](RecordPtr) -> Task<std::optional<Bytes>> {
    ++fetches;
    co_return remote;
  };
  auto first = together(loader.bytes(repo, id), loader.bytes(repo, id));
  EXPECT_FALSE(first[0]);
  EXPECT_FALSE(first[1]);
  EXPECT_EQ(fetches, 1);  // the two views shared the miss
  // The upload happened elsewhere: the next request fetches, stores and yields the bytes.
  remote = Bytes("PNG!");
  auto second = together(loader.bytes(repo, id));
  ASSERT_TRUE(second[0]);
  EXPECT_EQ(*second[0], "PNG!");
  EXPECT_EQ(fetches, 2);
  // Checks that the fetched bytes were written to the local store, not just handed back.
  auto stored = runTask(io, store->getBlob(id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "PNG!");
}

TEST_F(AttachmentLoaderTest, ThumbnailsAreMadeOncePerPicture) {
  const std::string picture = add("zils.png", "image/png", png(400, 200));
  const std::string broken = add("salauzts.png", "image/png", "not a png");
  auto thumbs = together(loader.thumbnail(repo, picture), loader.thumbnail(repo, picture),
                         loader.thumbnail(repo, broken));
  ASSERT_TRUE(thumbs[0]);
  EXPECT_EQ(thumbs[0], thumbs[1]);  // the same bytes, made once
  EXPECT_FALSE(thumbs[2]);
  PIX* pix = pixReadMem(reinterpret_cast<const l_uint8*>(thumbs[0]->data()), thumbs[0]->size());
  ASSERT_TRUE(pix);
  EXPECT_EQ(pixGetWidth(pix), THUMBNAIL_SIDE);
  EXPECT_EQ(pixGetHeight(pix), THUMBNAIL_SIDE);
  pixDestroy(&pix);
  // Two: the picture once and the broken file once; a failed attempt still counts as made.
  EXPECT_EQ(loader.thumbnailsMade(), 2u);
  // Asked again: from the cache, the broken one included; no bytes are loaded again.
  const std::size_t loads = loader.loadsStarted();
  auto again = together(loader.thumbnail(repo, picture), loader.thumbnail(repo, broken));
  EXPECT_EQ(again[0], thumbs[0]);
  EXPECT_FALSE(again[1]);
  EXPECT_EQ(loader.thumbnailsMade(), 2u);
  EXPECT_EQ(loader.loadsStarted(), loads);
}

TEST_F(AttachmentLoaderTest, TheThumbnailCacheKeepsItsBound) {
  AttachmentLoader small(1);  // room for only the newest thumbnail
  const std::string a = add("a.png", "image/png", png(64, 64));
  const std::string b = add("b.png", "image/png", png(80, 80));
  together(small.thumbnail(repo, a));
  together(small.thumbnail(repo, b));
  together(small.thumbnail(repo, b));
  EXPECT_EQ(small.thumbnailsMade(), 2u);
  together(small.thumbnail(repo, a));  // pushed out by b: made again
  EXPECT_EQ(small.thumbnailsMade(), 3u);
}

}  // namespace
}  // namespace qm
