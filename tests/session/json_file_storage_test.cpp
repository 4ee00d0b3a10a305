// The device storage file: bounded like a browser's local storage, written durably, and
// written off the calling thread when a background writer is given.
#include "session/json_file_storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::TempDir;

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JsonFileStorageLimits, KeysAndBytesAreBounded) {
  TempDir dir;
  JsonFileStorage s(dir.path() / "storage.json", nullptr, {.maxKeys = 3, .maxBytes = 20});
  ASSERT_TRUE(s.set("a", "1234"));                 // 5 bytes
  ASSERT_TRUE(s.set("b", "1234"));                 // 10
  ASSERT_TRUE(s.set("c", "1"));                    // 12
  EXPECT_FALSE(s.set("d", "1"));                   // a fourth key
  EXPECT_FALSE(s.set("a", std::string(14, 'x')));  // 12 - 5 + 15 = 22 bytes
  EXPECT_EQ(s.get("a"), "1234");
  EXPECT_TRUE(s.set("a", std::string(12, 'x')));  // exactly 20
  ASSERT_TRUE(s.remove("b"));
  EXPECT_TRUE(s.set("d", "1234"));  // the freed place and bytes are used again
  // What was refused is not on disk either; the limits count what a file brings back.
  JsonFileStorage again(dir.path() / "storage.json", nullptr, {.maxKeys = 3, .maxBytes = 20});
  EXPECT_EQ(again.get("a"), std::string(12, 'x'));
  EXPECT_FALSE(again.set("e", ""));
}

TEST(JsonFileStorageLimits, ADeeplyNestedFileStartsEmpty) {
  TempDir dir;
  const auto file = dir.path() / "storage.json";
  std::ofstream(file) << "{\"a\":\"1\",\"b\":" << std::string(200'000, '[')
                      << std::string(200'000, ']') << "}";
  JsonFileStorage s(file);
  EXPECT_FALSE(s.get("a"));
  ASSERT_TRUE(s.set("a", "2"));
  EXPECT_EQ(readFile(file), R"({"a":"2"})");
}

TEST(JsonFileStorageWriter, WritesInTheBackgroundAndKeepsTheLastVersion) {
  TempDir dir;
  const auto file = dir.path() / "dev" / "storage.json";
  {
    BackgroundFileWriter writer;
    JsonFileStorage s(file, &writer);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(s.set("n", std::to_string(i)));
    EXPECT_EQ(s.get("n"), "199");  // read from memory whatever the disk holds
    writer.flush();
    EXPECT_EQ(readFile(file), R"({"n":"199"})");
    ASSERT_TRUE(s.set("m", "x"));
    ASSERT_TRUE(s.remove("n"));
  }  // the writer finishes what it was handed before it stops
  EXPECT_EQ(readFile(file), R"({"m":"x"})");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(JsonFileStorageWriter, AFailedWriteDoesNotStopTheOthers) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
  BackgroundFileWriter writer;
  JsonFileStorage broken(dir.path() / "blocker" / "storage.json", &writer);
  JsonFileStorage fine(dir.path() / "ok" / "storage.json", &writer);
  ASSERT_TRUE(broken.set("a", "1"));
  ASSERT_TRUE(fine.set("a", "1"));
  writer.flush();
  EXPECT_EQ(readFile(dir.path() / "ok" / "storage.json"), R"({"a":"1"})");
  EXPECT_EQ(writeFileDurably(dir.path() / "blocker" / "x", "y").ok(), false);
}

}  // namespace
}  // namespace qm
