// Updates against real minisign signatures (Debian's minisign makes the keys and signs).
#include "host/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qm::host {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, std::string_view text) {
  // Truncates and writes the bytes as given, so binary content and a shorter rewrite leave nothing
  // of the old text.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string base64(std::string_view text) {
  // The encoded length libsodium reports includes a terminating NUL; for 3 bytes it is 4
  // characters plus 1.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "minisign is not installed";
    }
    dir = fs::temp_directory_path() / ("qm-updater-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    makeKey("ours");
    makeKey("theirs");
    program = dir / "quillmark";
    spit(program, "the running version");
    ::chmod(program.c_str(), 0755);
    archive = "the new version \x01\x02\x03 with some bytes";
    spit(dir / "update.bin", archive);
  }
  void TearDown() override {
    // `dir` is still empty when SetUp skipped before setting it, and this guard keeps an empty
    // path away from `remove_all`.
    if (!dir.empty()) fs::remove_all(dir);
  }

  void makeKey(const std::string& name) {
    const std::string cmd = "minisign -G -W -f -p '" + (dir / (name + ".pub")).string() + "' -s '" +
                            (dir / (name + ".key")).string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The .minisig text of the update file signed with `key` ("-l": the plain Ed25519 form).
  std::string sign(const std::string& key, const std::string& flags = "") {
    const fs::path sig = dir / "update.bin.minisig";
    // The old signature is removed first, so a failed signing returns an empty string rather than
    // the previous signature.
    fs::remove(sig);
    // -t sets the trusted comment "Quillmark 1.0.9", which one test edits, and stdin from
    // /dev/null keeps minisign from waiting for input.
    const std::string cmd = "minisign -S " + flags + " -s '" + (dir / (key + ".key")).string() +
                            "' -m '" + (dir / "update.bin").string() + "' -x '" + sig.string() +
                            "' -t 'Quillmark 1.0.9' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return slurp(sig);
  }

  MinisignKey key(const std::string& name) {
    // A key that fails to parse fails the test and yields a default key, so the test continues and
    // fails further on.
    auto k = parseMinisignKey(slurp(dir / (name + ".pub")));
    EXPECT_TRUE(k) << k.message();
    return k ? *k : MinisignKey{};
  }

  UpdateOffer offer(std::string signature) {
    return {"1.0.9", "", "http://127.0.0.1/download/quillmark", std::move(signature)};
  }

  bool unchanged() {
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    // The program still holds its old text and no ".quillmark.update" file is left beside it.
    return slurp(program) == "the running version" && !fs::exists(dir / ".quillmark.update");
  }

  fs::path dir;
  fs::path program;
  std::string archive;
};

TEST_F(UpdaterTest, AGoodArchiveReplacesTheProgramInBothSignatureForms) {
  // Minisign's default signs a hash of the file, and "-l" signs the file itself; both must be
  // accepted. Each signature is also tried both base64-encoded and as plain text.
  for (const std::string flags : {"", "-l"}) {
    spit(program, "the running version");
    const std::string sig = sign("ours", flags);
    // Manifests carry the signature file in base64; the plain text is read as well.
    for (const std::string& form : {base64(sig), sig}) {
      spit(program, "the running version");
      Status s = installUpdate(archive, offer(form), key("ours"), program);
      ASSERT_TRUE(s) << flags << ": " << s.message();
      EXPECT_EQ(slurp(program), archive);
      struct stat st {};
      ASSERT_EQ(::stat(program.c_str(), &st), 0);
      EXPECT_TRUE(st.st_mode & S_IXUSR);
      // After a good install the program holds the archive, is still executable by its owner, and
      // the update file is gone.
      EXPECT_FALSE(fs::exists(dir / ".quillmark.update"));
    }
  }
}

TEST_F(UpdaterTest, TamperedArchivesForeignKeysAndChangedCommentsChangeNothing) {
  const std::string good = sign("ours");
  std::string tampered = archive;
  // Flips the lowest bit of the fourth byte, so the signature no longer matches the archive.
  tampered[3] ^= 1;
  Status s = installUpdate(tampered, offer(good), key("ours"), program);
  EXPECT_FALSE(s);
  EXPECT_TRUE(unchanged());

  // Signed by another key: refused by its key id before any check of the bytes.
  s = installUpdate(archive, offer(sign("theirs")), key("ours"), program);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("another key"), std::string::npos) << s.message();
  EXPECT_TRUE(unchanged());

  // The same key id with another key's signature bytes (a forged id) fails the signature.
  MinisignKey forged = key("theirs");
  // Gives "theirs" the key id of "ours", so the id check passes and only the signature check can
  // refuse the archive.
  forged.keyId = key("ours").keyId;
  s = installUpdate(archive, offer(good), forged, program);
  EXPECT_FALSE(s);
  EXPECT_TRUE(unchanged());

  // The trusted comment is signed too.
  std::string comment = good;
  // 15 is the length of "Quillmark 1.0.9". Changing the trusted comment breaks the global
  // signature over the signature and the comment.
  comment.replace(comment.find("Quillmark 1.0.9"), 15, "Quillmark 9.9.9");
  EXPECT_FALSE(installUpdate(archive, offer(comment), key("ours"), program));
  EXPECT_TRUE(unchanged());

  // An algorithm minisign never writes.
  std::string other = good;
  // The second line of a .minisig file is base64 of 74 bytes: a 2-byte algorithm, an 8-byte key id
  // and a 64-byte signature. Changing the algorithm's second byte to 'X' gives a name minisign
  // never writes, and re-encoding keeps the line at 100 characters.
  const auto line = other.find('\n') + 1;
  auto raw = std::string(other.substr(line, other.find('\n', line) - line));
  std::string bytes(74, '\0');
  std::size_t size = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), raw.data(),
                        raw.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  bytes[1] = 'X';
  other.replace(line, raw.size(), base64(bytes));
  s = installUpdate(archive, offer(other), key("ours"), program);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("unsupported"), std::string::npos) << s.message();
  EXPECT_TRUE(unchanged());

  EXPECT_FALSE(installUpdate(archive, offer("not a signature"), key("ours"), program));
  EXPECT_TRUE(unchanged());
}

// The key file minisign writes here is 113 bytes (a 56-byte comment line and a 57-byte key line),
// which base64 turns into 38 four-character groups, 152 characters. Parsing that form must give
// the same key and id as parsing the file itself.
TEST_F(UpdaterTest, TheConfiguredKeyFormIsTheKeyFileInBase64) {
  const std::string file = slurp(dir / "ours.pub");
  const std::string configured = base64(file);
  EXPECT_EQ(configured.size(), 152u);
  auto k = parseMinisignKey(configured);
  ASSERT_TRUE(k) << k.message();
  EXPECT_EQ(k->publicKey, key("ours").publicKey);
  EXPECT_EQ(k->keyId, key("ours").keyId);
  EXPECT_FALSE(parseMinisignKey("untrusted comment: x\nnot base64 at all"));
  EXPECT_FALSE(parseMinisignKey(""));
}

TEST(UpdateManifest, OffersOnlyANewerVersionForThisPlatform) {
  const nlohmann::json manifest = {
      {"version", "1.0.10"},
      {"notes", "Labojumi"},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       {{"linux-x86_64", {{"url", "http://h/download/x"}, {"signature", "c2ln"}}},
        {"darwin-aarch64", {{"url", "http://h/download/d"}, {"signature", "c2ln"}}}}}};
  // `readManifest` returns an error or an optional offer, and the offer takes the URL of the
  // matching platform.
  auto offer = readManifest(manifest.dump(), "1.0.8", "linux-x86_64");
  ASSERT_TRUE(offer) << offer.message();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.0.10");
  EXPECT_EQ((*offer)->url, "http://h/download/x");

  // A manifest without this platform is an error (shown as no update), never an offer.
  EXPECT_FALSE(readManifest(manifest.dump(), "1.0.8", "linux-aarch64"));
  // Not newer: no offer.
  auto same = readManifest(manifest.dump(), "1.0.10", "linux-x86_64");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
  // Broken JSON and a version that is not a string are errors.
  EXPECT_FALSE(readManifest("{", "1.0.8", "linux-x86_64"));
  EXPECT_FALSE(readManifest("{\"version\": 2}", "1.0.8", "linux-x86_64"));

  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  for (const Case& c :
       {Case{"1.0.9", "1.0.8", 1}, Case{"1.0.10", "1.0.9", 1}, Case{"1.0.8", "1.0.8", 0},
        Case{"v1.1", "1.0.8", 1}, Case{"1.0.9-beta.1", "1.0.9", -1}, Case{"1.0.8", "1.0.8.0", 0},
        Case{"0.9.99", "1.0.8", -1}}) {
    const int r = compareVersions(c.a, c.b);
    // Only the sign of the comparison is specified, so `r` is reduced to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // These tests run only on Linux, so the platform must be one of the two Linux names.
  EXPECT_TRUE(updatePlatform() == "linux-x86_64" || updatePlatform() == "linux-aarch64")
      << updatePlatform();
}

}  // namespace
}  // namespace qm::host
