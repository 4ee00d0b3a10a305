// Browser mode when the data folder fails the page: it is told why instead of loading for ever.
#include <fstream>

#include "web_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WebServerLaunchTest;

TEST_F(WebServerLaunchTest, ADeviceFolderThatCannotBeMadeGivesTheErrorScreenWithItsReason) {
  // Where the devices' folders go there is a file: no device folder can be made.
  fs::create_directories(data);
  std::ofstream(data / "devices") << "x";
  launch();
  const std::string cookie = deviceCookie();
  auto ws = openPage(cookie, "error");
  const json session = call(*ws, "getSession", json::object())["result"];
  EXPECT_EQ(session["error"]["message"],
            "Datu mapi nevar atvērt vai tajā nevar rakstīt. Pārbaudi mapes atļaujas un mēģini "
            "vēlreiz.");
}

TEST_F(WebServerLaunchTest, ASecondServerOnTheSameDataFolderRefusesToStart) {
  launch();
  const pid_t first = pid;
  TempDir logs;
  const std::string command =
      std::string("'") + QUILLMARK_WEB_BIN + "' --listen 127.0.0.1:0 --data-dir '" + data.string() +
      "' --ui-dir '" + ui.string() + "' 2>'" + (logs.path() / "err").string() + "'";
  EXPECT_NE(std::system(command.c_str()), 0);
  std::ifstream err(logs.path() / "err");
  const std::string text((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(text.find("already using the data folder"), std::string::npos) << text;
  EXPECT_EQ(pid, first);
}

}  // namespace
}  // namespace qm
