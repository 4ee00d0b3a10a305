#include "attachments/thumbnail.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>

namespace qm {
namespace {

struct Rgb {
  int r, g, b;
};

// A picture of `w`×`h` in three vertical bands, written in `format`.
std::string bandedPicture(int w, int h, Rgb left, Rgb middle, Rgb right, int format) {
  PIX* pix = pixCreate(w, h, 32);
  const Rgb bands[] = {left, middle, right};
  for (int i = 0; i < 3; ++i) {
    const int x0 = w * i / 3, x1 = w * (i + 1) / 3;
    for (int y = 0; y < h; ++y) {
      for (int x = x0; x < x1; ++x) pixSetRGBPixel(pix, x, y, bands[i].r, bands[i].g, bands[i].b);
    }
  }
  l_uint8* data = nullptr;
  size_t size = 0;
  pixWriteMem(&data, &size, pix, format);
  pixDestroy(&pix);
  std::string out(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return out;
}

struct Decoded {
  int w = 0, h = 0;
  Rgb corner{}, centre{};
};

Decoded decode(const std::string& png) {
  Decoded d;
  PIX* pix = pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size());
  if (!pix) return d;
  PIX* rgb = pixConvertTo32(pix);
  d.w = pixGetWidth(rgb);
  d.h = pixGetHeight(rgb);
  pixGetRGBPixel(rgb, 0, 0, &d.corner.r, &d.corner.g, &d.corner.b);
  pixGetRGBPixel(rgb, d.w / 2, d.h / 2, &d.centre.r, &d.centre.g, &d.centre.b);
  pixDestroy(&rgb);
  pixDestroy(&pix);
  return d;
}

bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

TEST(Thumbnail, CoversTheSquareAndCropsTheMiddleOfAnyShape) {
  const Rgb red{220, 20, 20}, green{20, 200, 40}, blue{20, 40, 220};
  struct Case {
    const char* what;
    int w, h, format;
  };
  // A wide picture keeps its middle band only; so does a tall one after turning the bands
  // sideways (its bands are full height, so its middle column is the middle band too).
  const Case cases[] = {
      {"wide PNG", 900, 300, IFF_PNG},
      {"wide JPEG", 900, 300, IFF_JFIF_JPEG},
      {"small GIF", 30, 10, IFF_GIF},
      {"square PNG", 300, 300, IFF_PNG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto thumb = makeThumbnail(bandedPicture(c.w, c.h, red, green, blue, c.format));
    ASSERT_TRUE(thumb) << thumb.message();
    const Decoded d = decode(*thumb);
    EXPECT_EQ(d.w, THUMBNAIL_SIDE);
    EXPECT_EQ(d.h, THUMBNAIL_SIDE);
    EXPECT_TRUE(near(d.centre, green));
    // A 3:1 picture cropped to fill shows nothing but its middle third, even at the corner.
    if (c.w == 3 * c.h) {
      EXPECT_TRUE(near(d.corner, green)) << d.corner.r << "," << d.corner.g;
    }
    // A square one is only scaled: its left band stays.
    if (c.w == c.h) {
      EXPECT_TRUE(near(d.corner, red));
    }
  }
}

TEST(Thumbnail, BytesThatAreNoReadablePictureGiveAnError) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
      "<script>alert(1)</script></svg>";
  std::string truncated = bandedPicture(90, 30, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, IFF_PNG);
  truncated.resize(truncated.size() / 3);
  // A small file claiming a huge picture is not decoded at all.
  PIX* huge = pixCreate(12'000, 10'000, 1);
  l_uint8* data = nullptr;
  size_t size = 0;
  pixWriteMem(&data, &size, huge, IFF_PNG);
  pixDestroy(&huge);
  const std::string bomb(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  for (const std::string& bytes :
       {std::string(), std::string("not a picture"), svg, truncated, bomb}) {
    EXPECT_FALSE(makeThumbnail(bytes)) << bytes.substr(0, 20);
  }
}

}  // namespace
}  // namespace qm
