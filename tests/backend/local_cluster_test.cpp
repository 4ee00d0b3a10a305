// The PostgreSQL cluster quillmark-backend manages: reachable only through a socket in a private
// folder (never over TCP, where any local user could connect as its superuser), and durable when
// it is kept.
#include "local_cluster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "crypto_util.h"
#include "database.h"
#include "pg.h"

namespace qm::backend::testing {
namespace {

namespace fs = std::filesystem;

std::string setting(PgConnection& db, const std::string& name) {
  auto r = db.exec("SELECT current_setting($1)", {name});
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() && r.rows() == 1 ? r.get(0, 0) : "";
}

// Only Unix-socket rules, and no TCP address at all.
void expectSocketOnly(PgConnection& db) {
  EXPECT_EQ(setting(db, "listen_addresses"), "");
  auto rules =
      db.exec("SELECT count(*) FILTER (WHERE type <> 'local'), count(*) FROM pg_hba_file_rules");
  ASSERT_TRUE(rules.ok()) << rules.message();
  EXPECT_EQ(rules.get(0, 0), "0") << "no host rules";
  EXPECT_NE(rules.get(0, 1), "0");
  std::string dir = setting(db, "unix_socket_directories");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
  EXPECT_EQ(st.st_mode & 077, 0u) << dir << " is open to others";
}

TEST(LocalCluster, TheTemporaryClusterListensOnAPrivateSocketOnly) {
  auto db = connect();
  ASSERT_TRUE(db);
  expectSocketOnly(*db);
  EXPECT_EQ(conninfo().find("127.0.0.1"), std::string::npos) << conninfo();
  EXPECT_EQ(setting(*db, "fsync"), "off") << "a throw-away cluster needs no durability";
}

TEST(LocalCluster, AKeptClusterIsDurableAndItsOldRulesAreReplaced) {
  fs::path folder = fs::temp_directory_path() / ("quillmark-kept-" + randomHex(6));
  {
    auto cluster = LocalCluster::start(folder.string());
    ASSERT_TRUE(cluster.ok()) << cluster.message();
    auto db = PgConnection::open((*cluster)->conninfo());
    ASSERT_TRUE(db.ok()) << db.message();
    for (const char* name : {"fsync", "full_page_writes", "synchronous_commit"})
      EXPECT_EQ(setting(**db, name), "on") << name;
    expectSocketOnly(**db);
  }
  // A cluster made by an older version trusted TCP connections from loopback.
  {
    std::ofstream hba(folder / "data" / "pg_hba.conf", std::ios::app);
    hba << "host all all 127.0.0.1/32 trust\n";
  }
  {
    auto cluster = LocalCluster::start(folder.string());
    ASSERT_TRUE(cluster.ok()) << cluster.message();
    auto db = PgConnection::open((*cluster)->conninfo());
    ASSERT_TRUE(db.ok()) << db.message();
    expectSocketOnly(**db);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace qm::backend::testing
