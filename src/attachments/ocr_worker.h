#pragma once
// The thread that owns the recognition engine. The interface thread hands it work and awaits
// the answers; the engine is made, used and destroyed only on this thread.
#include <memory>
#include <string>
#include <thread>

#include "attachments/ocr_engine.h"
#include "core/async.h"

namespace qm {

class OcrWorker {
 public:
  explicit OcrWorker(OcrEngineFactory factory);
  ~OcrWorker() { join(); }
  OcrWorker(const OcrWorker&) = delete;
  OcrWorker& operator=(const OcrWorker&) = delete;

  // Makes the engine unless it exists.
  Task<Status> openEngine();
  // Reads the picture with the engine (opened first).
  Task<Result<OcrOutput>> recognise(Bytes bytes, std::string mime);
  // Destroys the engine and its memory, after the work already handed over.
  void closeEngine();
  // The running recognition stops soon, and all later work fails at once.
  void cancel();
  // Cancels, then waits until the thread has answered what it was handed and ended. Only the
  // part of a recognition the engine cannot interrupt (loading its data, page layout) is
  // waited for. Work handed over afterwards fails at once on the caller's thread. Answers are
  // posted to their executors before this returns, so the owner must go away before the
  // io_context does.
  void join();
  bool hasEngine() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace qm
