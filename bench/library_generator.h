#pragma once
// Realistic note libraries for benchmarks: notes of about 2 KB HTML (paragraphs, a heading,
// a checklist, bold and links), tags, notebooks in stacks, some attachments. Records look the
// way a synchronised device holds them (clean, with server sequence numbers).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/async.h"
#include "core/local_store.h"
#include "core/record.h"

namespace qm::bench {

struct LibraryShape {
  int notes = 100'000;
  int notebooks = 40;
  int stacks = 6;
  int tags = 300;
  int attachmentEvery = 10;  // one attachment per this many notes
  std::uint64_t seed = 20241216;
};

struct Library {
  std::vector<RecordPtr> notebooks, tags, notes, attachments, savedSearches;
  const std::vector<RecordPtr>& of(Kind kind) const;
};

Library generateLibrary(const LibraryShape& shape = {});

// One note body of roughly the given size, for benchmarks that need a single realistic note.
std::string noteHtml(std::uint64_t seed, std::size_t approxBytes = 2000);

// Writes every record into the store in bulk (1000 per transaction) and waits for it.
void writeLibrary(asio::io_context& io, LocalStore& store, const Library& library);

// Runs the io_context until the task finishes (the store answers from its own thread).
template <class T>
T await(asio::io_context& io, Task<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T v) { out.emplace(std::move(v)); });
  io.restart();
  while (!out) io.run_one();
  return std::move(*out);
}
void await(asio::io_context& io, Task<void> task);

// Bytes currently allocated from the heap by this process.
std::size_t heapInUse();

}  // namespace qm::bench
