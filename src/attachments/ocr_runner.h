#pragma once
// Reads the text in the pictures of a Repository in the background, so that pictures become
// searchable. One picture at a time, with one engine that lives for a pass and is released
// when no picture is left; recognition runs on the runner's worker thread.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "attachments/ocr_engine.h"
#include "core/clock.h"
#include "core/repository.h"

namespace qm {

class OcrRunner {
 public:
  static constexpr Millis FIRST_START{8000};
  static constexpr Millis AFTER_CHANGE{3000};
  static constexpr Millis PAUSE{1500};
  static constexpr std::int64_t MAX_BYTES = 15'000'000;

  // Starts watching the Repository (on its scheduler); the first pass is FIRST_START later.
  OcrRunner(std::shared_ptr<Repository> repo, OcrEngineFactory factory);
  // Stops, and waits for the worker thread to answer (see OcrWorker::join).
  ~OcrRunner();
  OcrRunner(const OcrRunner&) = delete;
  OcrRunner& operator=(const OcrRunner&) = delete;

  // No pass starts after this, a recognition still running is not stored, and the engine is
  // released. Idempotent.
  void stop();

  bool running() const;
  // Whether the engine exists right now (on the worker thread).
  bool engineLoaded() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The next picture to read: the first live attachment, in table order, whose type is an image
// type, whose text was never recognised, which is small enough and not yet tried.
RecordPtr nextOcrCandidate(const Repository& repo, const std::unordered_set<std::string>& tried);

}  // namespace qm
