/*
 * Checks that safeDisplayType keeps only a fixed set of exact image, PDF, plain-text, audio and
 * video types, lowercasing them, and turns every other string into application/octet-stream, and
 * that showableInPlace agrees with it. It also checks that contentDisposition builds an inline or
 * attachment header whose plain filename is reduced to printable ASCII. In that name, path
 * separators, leading dots, quotes, percent signs and control characters are replaced or dropped.
 * A percent-encoded UTF-8 filename* is added for names holding quotes, percent signs or non-ASCII
 * letters.
 */
#include "attachments/display_type.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(DisplayType, OnlyTypesAViewShowsWithoutRunningAnythingKeepTheirType) {
  struct Case {
    std::string mime, served;
  };
  // Upper case is folded, so IMAGE/JPEG is served as image/jpeg. Parameters, a trailing space, an
  // embedded line break, a bare or slash-ended top-level type and the empty string all fall to
  // application/octet-stream.
  const Case cases[] = {
      {"image/png", "image/png"},
      {"IMAGE/JPEG", "image/jpeg"},
      {"image/gif", "image/gif"},
      {"image/webp", "image/webp"},
      {"image/heic", "image/heic"},
      {"image/avif", "image/avif"},
      {"application/pdf", "application/pdf"},
      {"text/plain", "text/plain"},
      {"audio/mpeg", "audio/mpeg"},
      {"video/mp4", "video/mp4"},
      {"audio/x-m4a", "audio/x-m4a"},
      {"video/vnd.avi+x_1", "video/vnd.avi+x_1"},
      // Everything else is bytes to download.
      {"text/html", "application/octet-stream"},
      {"image/svg+xml", "application/octet-stream"},
      {"text/javascript", "application/octet-stream"},
      {"application/javascript", "application/octet-stream"},
      {"application/xhtml+xml", "application/octet-stream"},
      {"text/plain; charset=utf-8", "application/octet-stream"},
      {"text/plain\r\nX-Injected: 1", "application/octet-stream"},
      {"video/mp4; codecs=avc1", "application/octet-stream"},
      {"audio/", "application/octet-stream"},
      {"audio", "application/octet-stream"},
      {"image/png ", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safeDisplayType(c.mime), c.served) << c.mime;
    // showableInPlace must be true exactly for the inputs that keep a real type, so the two
    // functions cannot disagree about what is shown.
    EXPECT_EQ(showableInPlace(c.mime), c.served != "application/octet-stream") << c.mime;
  }
}

TEST(DisplayType, ContentDispositionNamesTheFileWithoutBreakingTheHeader) {
  struct Case {
    bool attachment;
    std::string name, header;
  };
  // In "say \"hi\".txt" each quote becomes _ in filename, while filename* carries it as %22 and
  // the space as %20; a name left empty after dropping falls back to "file".
  const Case cases[] = {
      {true, "report.pdf", "attachment; filename=\"report.pdf\""},
      {false, "photo 1.png", "inline; filename=\"photo 1.png\""},
      // Quotes and percent signs cannot stand in the plain name: they travel encoded.
      {true, "say \"hi\".txt",
       "attachment; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
      {true, "100%.txt", "attachment; filename=\"100_.txt\"; filename*=UTF-8''100%25.txt"},
      // Line breaks and other control characters are dropped: no header can be added.
      {true, "a\r\nSet-Cookie: x=1.txt", "attachment; filename=\"aSet-Cookie: x=1.txt\""},
      // No path survives: separators become "_", leading dots go.
      {true, "../../etc/passwd", "attachment; filename=\"_.._etc_passwd\""},
      {true, "..\\boot.ini", "attachment; filename=\"_boot.ini\""},
      // Non-ASCII names: one stand-in per character in the plain name, UTF-8 in filename*.
      {true, "Ātrā brūnā lapsa.pdf",
       "attachment; filename=\"_tr_ br_n_ lapsa.pdf\"; "
       "filename*=UTF-8''%C4%80tr%C4%81%20br%C5%ABn%C4%81%20lapsa.pdf"},
      {true, "", "attachment; filename=\"file\""},
      {true, "\r\n", "attachment; filename=\"file\""},
  };
  for (const Case& c : cases) {
    const std::string header = contentDisposition(c.attachment, c.name);
    EXPECT_EQ(header, c.header) << c.name;
    // Every byte of the whole header, filename* included, must lie between 0x20 and 0x7e, so no
    // raw UTF-8 or control byte can reach it.
    for (char ch : header) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "raw byte in header for " << c.name;
    }
  }
}

}  // namespace
}  // namespace qm
