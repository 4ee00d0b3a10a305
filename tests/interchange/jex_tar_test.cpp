#include "interchange/tar.h"

#include <gtest/gtest.h>

#include <sstream>

#include "jex_test_support.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::tarListing;
using testing::tarOf;

struct Walk {
  std::vector<std::pair<std::string, std::string>> members;
  tar::ReadEnd end = tar::ReadEnd::Complete;
};

Walk walk(const std::string& bytes) {
  Walk w;
  std::istringstream in(bytes);
  tar::Reader reader;
  reader.onMember = [&](const tar::Member& m, std::string data) {
    w.members.emplace_back(m.name, std::move(data));
  };
  w.end = tar::readArchive(in, reader);
  return w;
}

TEST(JexTar, HeadersAreWhatTarReads) {
  const std::string longName(130, 'n');
  // "ā" is two bytes: after one "x" the 100-byte cut falls inside the 50th one and must not
  // split it.
  std::string utf8Name = "x";
  for (int i = 0; i < 60; ++i) utf8Name += "ā";
  const std::string archive =
      tarOf({{"a.md", "Virsraksts\n\nid: 1"}, {longName, std::string(700, 'x')}, {utf8Name, ""}});

  // The checksum field holds the sum every reader computes, in the form tar writes it.
  const auto h = tar::fileHeader("a.md", 17, 1'700'000'000);
  char expected[8];
  std::snprintf(expected, sizeof expected, "%06o", tar::headerChecksum(h.data()));
  EXPECT_EQ(std::string(h.data() + 148, 6), expected);
  EXPECT_EQ(h[154], '\0');
  EXPECT_EQ(h[155], ' ');
  EXPECT_EQ(std::string(h.data() + 124, 12), std::string("00000000021") + '\0');
  EXPECT_EQ(std::string(h.data() + 257, 6), std::string("ustar") + '\0');

  testing::TempDir dir;
  const auto [ok, listing] = tarListing(dir.path(), archive);
  ASSERT_TRUE(ok) << listing;
  EXPECT_NE(listing.find(" a.md"), std::string::npos) << listing;
  EXPECT_NE(listing.find(std::string(100, 'n') + "\n"), std::string::npos) << listing;
  std::string cutUtf8 = "x";
  for (int i = 0; i < 49; ++i) cutUtf8 += "ā";

  const Walk back = walk(archive);
  ASSERT_EQ(back.members.size(), 3u);
  EXPECT_EQ(back.members[1].first, std::string(100, 'n'));
  EXPECT_EQ(back.members[1].second, std::string(700, 'x'));
  EXPECT_EQ(back.members[2].first, cutUtf8);
  EXPECT_EQ(back.end, tar::ReadEnd::Complete);
}

TEST(JexTar, OtherTypesAreSkippedBySizeAndPrefixesJoined) {
  // A pax header (type "x") whose data looks like a header of its own: read as a member, it would
  // put "decoy.md" in the list.
  std::string archive;
  auto pax = tar::fileHeader("PaxHeaders/a.md", 512, 0);
  pax[156] = 'x';
  archive.append(pax.data(), pax.size());
  const auto decoy = tar::fileHeader("decoy.md", 0, 0);
  archive.append(decoy.data(), decoy.size());
  auto prefixed = tar::fileHeader("a.md", 2, 0);
  std::memcpy(prefixed.data() + 345, "export/notes", 12);
  archive.append(prefixed.data(), prefixed.size());
  archive.append("ok");
  archive.append(tar::padding(2));
  auto nulType = tar::fileHeader("b.md", 1, 0);
  nulType[156] = '\0';  // old tars mark files with a zero byte
  archive.append(nulType.data(), nulType.size());
  archive.append("b");
  archive.append(tar::padding(1));
  archive.append(tar::endOfArchive());

  const Walk w = walk(archive);
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].first, "export/notes/a.md");
  EXPECT_EQ(w.members[0].second, "ok");
  EXPECT_EQ(w.members[1].first, "b.md");
  EXPECT_EQ(w.end, tar::ReadEnd::Complete);
}

TEST(JexTar, TruncatedArchivesKeepTheWholeMembers) {
  const std::string whole = tarOf({{"a.md", "first"}, {"b.md", std::string(1000, 'b')}});
  struct Case {
    std::size_t keep;
    std::size_t members;
    tar::ReadEnd end;
  };
  const Case cases[] = {
      {512 + 512 + 512 + 600, 1, tar::ReadEnd::Truncated},   // inside b's data
      {512 + 512 + 512 + 1000, 2, tar::ReadEnd::Truncated},  // b whole, its padding cut
      {512 + 512 + 300, 1, tar::ReadEnd::Complete},          // less than a header left
      {whole.size() - 1024, 2, tar::ReadEnd::Complete},      // end blocks missing
  };
  for (const Case& c : cases) {
    const Walk w = walk(whole.substr(0, c.keep));
    EXPECT_EQ(w.members.size(), c.members) << c.keep;
    EXPECT_EQ(w.end, c.end) << c.keep;
  }

  // A size far beyond the data is not believed: the walk ends without allocating it.
  auto liar = tar::fileHeader("huge.md", 0, 0);
  std::memcpy(liar.data() + 124, "77777777777", 11);
  std::string lying(liar.data(), liar.size());
  lying += "only a little data";
  const Walk w = walk(lying);
  EXPECT_TRUE(w.members.empty());
  EXPECT_EQ(w.end, tar::ReadEnd::Truncated);
}

}  // namespace
}  // namespace qm
