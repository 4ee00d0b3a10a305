/*
 * Decodes a picture with Leptonica, converts it to 32-bit colour, scales it to cover a side×side
 * square, crops the middle and writes PNG bytes. Each intermediate image is owned by a unique_ptr
 * that calls Leptonica's destroy function. Each one is released as soon as the next exists, so at
 * most two full-size images are held at once.
 */
#include "attachments/thumbnail.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct BoxDeleter {
  void operator()(BOX* b) const { boxDestroy(&b); }
};

}  // namespace

Result<Bytes> makeThumbnail(std::string_view picture, int side) {
  // Leptonica reports unreadable input on standard error; it is an expected outcome here.
  static const int quiet = (setMsgSeverity(L_SEVERITY_NONE), 0);
  (void)quiet;
  if (picture.empty() || side <= 0) return Error{"no picture"};
  const auto* data = reinterpret_cast<const l_uint8*>(picture.data());
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(data, picture.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 ||
      h <= 0) {
    return Error{"not a readable picture"};
  }
  // The size is known from the header alone, before pixReadMem allocates any pixels; the product
  // is widened so two large sides cannot overflow it.
  if (static_cast<long long>(w) * h > MAX_THUMBNAIL_SOURCE_PIXELS) {
    return Error{"picture too large to decode"};
  }
  PixPtr source(pixReadMem(data, picture.size()));
  if (!source) return Error{"not a readable picture"};
  PixPtr colour(pixConvertTo32(source.get()));
  if (!colour) return Error{"cannot convert the picture"};
  source.reset();

  // Cover the square: the shorter side becomes `side`, the longer one is cropped evenly.
  const float scale = std::max(static_cast<float>(side) / static_cast<float>(w),
                               static_cast<float>(side) / static_cast<float>(h));
  // Example: a 200×100 picture with side 64 gives scale 0.64, so it is scaled to 128×64 and
  // cropped from x 32, y 0. The max keeps rounding from leaving a side short.
  const int sw = std::max(side, static_cast<int>(std::lround(w * scale)));
  const int sh = std::max(side, static_cast<int>(std::lround(h * scale)));
  PixPtr scaled(pixScaleToSize(colour.get(), sw, sh));
  if (!scaled) return Error{"cannot scale the picture"};
  colour.reset();
  std::unique_ptr<BOX, BoxDeleter> box(boxCreate((sw - side) / 2, (sh - side) / 2, side, side));
  PixPtr cropped(pixClipRectangle(scaled.get(), box.get(), nullptr));
  if (!cropped) return Error{"cannot crop the picture"};
  // Scaling does not carry an alpha channel along faithfully: the thumbnail is opaque.
  pixSetSpp(cropped.get(), 3);

  l_uint8* png = nullptr;
  size_t size = 0;
  if (pixWriteMem(&png, &size, cropped.get(), IFF_PNG) != 0 || !png) {
    return Error{"cannot write the thumbnail"};
  }
  Bytes out(reinterpret_cast<const char*>(png), size);
  // The PNG buffer is Leptonica's allocation; it is copied into Bytes and then freed with
  // Leptonica's own function.
  lept_free(png);
  return out;
}

}  // namespace qm
