#include "attachments/ocr_engine.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <mutex>

namespace qm {

namespace {

constexpr const char* kLanguages = "lav+eng";

// The engine spreads a recognition over OpenMP threads (a fixed team size in its code) that
// spin while they wait: on a busy machine they fight each other and everything else, and one
// line takes a minute instead of a tenth of a second. Allowing no active parallel level runs
// every region on the calling thread, so background work keeps to its one thread. The setting
// belongs to the calling thread. The OpenMP runtime is the engine's own dependency, so it is
// looked up, not linked.
void oneEngineThread() {
  using SetLevels = void (*)(int);
  static const auto set =
      reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set) set(0);
}

class TesseractEngine final : public OcrEngine {
 public:
  ~TesseractEngine() override { api_.End(); }

  Status init() {
    oneEngineThread();
    if (api_.Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY) != 0) {
      return Status::failure(std::string("the recognition engine could not load ") + kLanguages);
    }
    // Its diagnostics ("estimating resolution …") are not ours to print.
    api_.SetVariable("debug_file", "/dev/null");
    return {};
  }

  Result<OcrOutput> recognise(const Bytes& bytes, std::string_view,
                              const std::atomic<bool>& cancel) override {
    oneEngineThread();
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (bytes.empty() || pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap))
      return Error{"not a picture"};
    if (w <= 0 || h <= 0 || w > OCR_MAX_SIDE || h > OCR_MAX_SIDE ||
        std::int64_t{w} * h > OCR_MAX_PIXELS)
      return Error{"picture too large: " + std::to_string(w) + "x" + std::to_string(h)};
    Pix* pix = pixReadMem(data, bytes.size());
    if (!pix) return Error{"the picture cannot be decoded"};
    // The header may not tell the truth about what was decoded.
    if (std::int64_t{pixGetWidth(pix)} * pixGetHeight(pix) > OCR_MAX_PIXELS) {
      pixDestroy(&pix);
      return Error{"picture too large"};
    }
    api_.SetImage(pix);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = [](void* flag, int) {
      return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
    };
    monitor.cancel_this = const_cast<std::atomic<bool>*>(&cancel);
    monitor.set_deadline_msecs(OCR_DEADLINE_MS);
    const int failed = api_.Recognize(&monitor);
    Result<OcrOutput> out = Error{"recognition failed"};
    if (cancel.load()) {
      out = Error{"cancelled"};
    } else if (monitor.deadline_exceeded()) {
      out = Error{"recognition took too long"};
    } else if (failed == 0) {
      char* text = api_.GetUTF8Text();
      OcrOutput o;
      if (text) o.text = text;
      delete[] text;
      o.confidence = api_.MeanTextConf();
      out = std::move(o);
    }
    api_.Clear();
    pixDestroy(&pix);
    return out;
  }

 private:
  tesseract::TessBaseAPI api_;
};

}  // namespace

OcrEngineFactory tesseractEngineFactory() {
  return []() -> Result<std::unique_ptr<OcrEngine>> {
    // Leptonica reports unreadable pictures on standard error; they are expected here.
    static std::once_flag quiet;
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    auto engine = std::make_unique<TesseractEngine>();
    if (Status s = engine->init(); !s) return Error{s.message()};
    return std::unique_ptr<OcrEngine>(std::move(engine));
  };
}

}  // namespace qm
