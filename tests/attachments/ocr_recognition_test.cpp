// Recognition with the real engine and its trained data, on pictures drawn here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "attachments/ocr_engine.h"
#include "attachments/ocr_fixture.h"
#include "attachments/ocr_runner.h"
#include "attachments/ocr_text.h"
#include "core/log.h"
#include "search/query_match.h"
#include "search/search_cache.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// The line drawn in every test; its long vowels check that letters beyond ASCII come back intact,
// and its word "slinkajam" is the search word used below.
constexpr const char* kLine = "Ātrā brūnā lapsa lec pāri slinkajam sunim";

// Slurps the whole file as bytes; a file that cannot be opened yields an empty string.
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines of text drawn as a picture by ImageMagick, one under the other; the file type follows
// the extension.
Bytes drawText(const std::filesystem::path& dir, const std::vector<std::string>& lines,
               const std::string& ext) {
  const auto file = dir / ("teksts." + ext);
  // Each line becomes its own label, and -append stacks them vertically; stderr is discarded, so a
  // missing tool or font shows only as the empty result.
  std::string cmd = "convert -font DejaVu-Sans -pointsize 48";
  for (const auto& line : lines) cmd += " label:'" + line + "'";
  cmd += " -append '" + file.string() + "' 2>/dev/null";
  // A non-zero exit or a missing output file gives empty bytes, which the tests assert against
  // before recognising.
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(file)) return {};
  return readFile(file);
}

// Writes v big-endian, as PNG lengths and CRCs need: 0x0000012C gives the bytes 00 01 2C preceded
// by 00.
void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A chunk is its data length, then the type and data, then a CRC-32 over the type and data only,
// never over the length.
void pngChunk(std::string& out, const char* type, const std::string& data) {
  putU32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  putU32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A valid grey PNG of w×h black pixels: a few hundred kilobytes that decode to w·h bytes.
Bytes pngBomb(std::uint32_t w, std::uint32_t h) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  putU32(ihdr, w);
  putU32(ihdr, h);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  pngChunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 9);
  // Each scanline is filter byte 0 followed by w zero pixels: for 20000×20000 that is 20001 bytes
  // a row and 400,000,000 pixel bytes once decoded, yet runs of zeros deflate to little.
  const std::string row(w + 1, '\0');  // filter byte + pixels
  std::string idat;
  char buf[1 << 16];
  for (std::uint32_t y = 0; y < h; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = static_cast<uInt>(row.size());
    // Only the last row finishes the stream; earlier rows let deflate buffer, and whatever output
    // it does produce is drained at once.
    const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      // Output is appended, and the loop repeats while the 64 KiB buffer comes back full, since a
      // full buffer means deflate may hold more.
      idat.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  pngChunk(png, "IDAT", idat);
  pngChunk(png, "IEND", "");
  return png;
}

class OcrRecognitionTest : public testing::OcrTest {
 protected:
  void SetUp() override {
    OcrTest::SetUp();
    setLogSink(stderrLogSink());
  }
};

TEST_F(OcrRecognitionTest, TheEngineReadsLatvianTextInPngAndJpeg) {
  auto engine = tesseractEngineFactory()();
  ASSERT_TRUE(engine) << engine.message();
  // Passed as the engine's cancel flag and left false, so recognition is never cut short.
  const std::atomic<bool> keepGoing{false};
  for (const char* ext : {"png", "jpg"}) {
    const Bytes picture = drawText(dir.path(), {kLine}, ext);
    ASSERT_FALSE(picture.empty()) << "ImageMagick drew nothing";
    auto read = (*engine)->recognise(picture, std::string("image/") + ext, keepGoing);
    ASSERT_TRUE(read) << ext << ": " << read.message();
    // The raw text is passed through ocrTextToStore, so equality with kLine means every word
    // survived both the engine and the cleaning and confidence check.
    EXPECT_EQ(ocrTextToStore(read->text, read->confidence), kLine) << ext;
    EXPECT_GT(read->confidence, 50) << ext;
  }
}

TEST_F(OcrRecognitionTest, HostileBytesAreRefusedWithoutHarm) {
  auto engine = tesseractEngineFactory()();
  ASSERT_TRUE(engine) << engine.message();
  const std::atomic<bool> keepGoing{false};
  const Bytes good = drawText(dir.path(), {kLine}, "png");
  ASSERT_GT(good.size(), 200u);
  Bytes flipped = good;  // picture data damaged behind a sound header
  // Inverts every seventh byte from offset 100 up to 20 bytes before the end, leaving the
  // signature and IHDR at the start and the IEND at the end untouched.
  for (std::size_t i = 100; i < flipped.size() - 20; i += 7)
    flipped[i] = static_cast<char>(~flipped[i]);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"a 20000×20000 canvas in a small file", pngBomb(20000, 20000)},
      {"a canvas wider than the engine can address", pngBomb(40000, 10)},
      {"damaged picture data", flipped},
      {"a cut-off file", good.substr(0, good.size() / 2)},
      {"a document that claims to be a picture", "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n"},
      {"HTML that claims to be a picture", "<html><body>Ātrā brūnā lapsa</body></html>"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    // Every case is declared image/png whatever it holds, so the engine has to judge the bytes
    // themselves.
    auto read = (*engine)->recognise(c.bytes, "image/png", keepGoing);
    EXPECT_FALSE(read) << c.what;
  }
  // The engine is still good for the next picture.
  auto read = (*engine)->recognise(good, "image/png", keepGoing);
  ASSERT_TRUE(read) << read.message();
  EXPECT_NE(read->text.find("slinkajam"), std::string::npos);
}

TEST_F(OcrRecognitionTest, AWordOnlyInAPictureFindsItsNote) {
  // Neither note's own text contains "slinkajam", so any hit for it must come from the recognised
  // picture text.
  const std::string withPicture = note("Iepirkumi", "<p>piens un maize</p>");
  const std::string other = note("Cita piezīme", "<p>nekā par dzīvniekiem</p>");
  const Bytes picture = drawText(dir.path(), {kLine}, "png");
  ASSERT_FALSE(picture.empty()) << "ImageMagick drew nothing";
  const std::string pic = addPicture(withPicture, "lapsa.png", "image/png", picture);
  flush();

  SearchTextCache cache;
  auto search = [&](std::string_view query) {
    SnapshotPtr s = repo->getSnapshot();
    std::vector<std::string> found;
    for (const auto& n : searchNotes(s->notes, query, makeSearchContext(s, &cache)))
      found.emplace_back(n->id());
    return found;
  };
  EXPECT_TRUE(search("slinkajam").empty()) << "not readable before recognition";

  OcrRunner runner(repo, tesseractEngineFactory());
  // The runner's first pass starts after 8 s of virtual time; the engine then answers in real
  // time, so waitUntil polls for the stored text.
  advance(8s);
  ASSERT_TRUE(waitUntil([&] { return ocrText(pic).has_value(); }));
  EXPECT_EQ(*ocrText(pic), kLine);

  // The same cache: the note record did not change, only its picture's text did.
  EXPECT_EQ(search("slinkajam"), std::vector<std::string>{withPicture});
  // Upper case and the plain a in "brūna" still match "brūnā", so the search folds case and long
  // vowels over the picture text.
  EXPECT_EQ(search("SLINKAJAM brūna"), std::vector<std::string>{withPicture}) << "folded";
  // intitle: looks only at the title, which lacks the word; the negated query below keeps only the
  // other note.
  EXPECT_TRUE(search("intitle:slinkajam").empty());
  EXPECT_EQ(search("-slinkajam"), std::vector<std::string>{other});
  EXPECT_EQ(search("resource:image/*"), std::vector<std::string>{withPicture});

  advance(1500ms);
  // 1.5 s after the last picture the runner ends its pass and lets go of the engine.
  ASSERT_TRUE(waitUntil([&] { return !runner.running() && !runner.engineLoaded(); }));
}

TEST_F(OcrRecognitionTest, EndingTheSessionMidRecognitionLeavesTheTextUnread) {
  const std::string n = note("Iepirkumi");
  // Twelve copies of the line make a picture large enough that the stop below can land while it is
  // being read.
  const Bytes picture = drawText(dir.path(), std::vector<std::string>(12, kLine), "png");
  ASSERT_FALSE(picture.empty()) << "ImageMagick drew nothing";
  const std::string pic = addPicture(n, "daudz.png", "image/png", picture);
  flush();
  auto runner = std::make_unique<OcrRunner>(repo, tesseractEngineFactory());
  advance(8s);
  // Once the engine is loaded the worker is on the only picture, whose text is confirmed absent
  // before the stop.
  ASSERT_TRUE(waitUntil([&] { return runner->engineLoaded(); }));
  ASSERT_FALSE(ocrText(pic));
  runner->stop();  // the session ends
  ASSERT_TRUE(waitUntil([&] { return !runner->running(); }));
  // settle lets any late answer from the worker be handed back and stored, so the absence checked
  // next means it was really discarded.
  settle();
  EXPECT_FALSE(ocrText(pic));
  runner.reset();
  // A new session reads it.
  OcrRunner next(repo, tesseractEngineFactory());
  advance(8s);
  ASSERT_TRUE(waitUntil([&] { return ocrText(pic).has_value(); }));
  EXPECT_NE(ocrText(pic)->find("slinkajam"), std::string::npos);
}

}  // namespace
}  // namespace qm
