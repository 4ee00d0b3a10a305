#pragma once
// The text recognition engine behind the OCR runner. An engine is made, used and destroyed on
// one worker thread, one picture at a time; the runner never touches it from the interface
// thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/local_store.h"
#include "core/result.h"

namespace qm {

struct OcrOutput {
  std::string text;    // lines separated by line feeds
  int confidence = 0;  // mean confidence, 0 to 100
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // Reads the text in a picture given as its file bytes (`mime` is what the record says; the
  // bytes decide the decoder). Returns soon with an error once `cancel` becomes true.
  virtual Result<OcrOutput> recognise(const Bytes& bytes, std::string_view mime,
                                      const std::atomic<bool>& cancel) = 0;
};

// Makes an engine; called on the worker thread.
using OcrEngineFactory = std::function<Result<std::unique_ptr<OcrEngine>>()>;

// Pictures larger than these are refused before they are decoded: a small file can declare an
// enormous canvas, and the decoded pixels (four bytes each, copied again by the engine) would
// take the process's memory. The engine's own coordinates are 16-bit.
inline constexpr std::int64_t OCR_MAX_PIXELS = 30'000'000;
inline constexpr std::int32_t OCR_MAX_SIDE = 32'767;
// A picture that keeps the engine busy longer than this is given up.
inline constexpr int OCR_DEADLINE_MS = 60'000;

// Tesseract with the Latvian and English trained data, LSTM only.
OcrEngineFactory tesseractEngineFactory();

}  // namespace qm
