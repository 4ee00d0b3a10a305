#include "local_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace qm::backend {

namespace fs = std::filesystem;

namespace {

int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool isRoot() {
  return ::geteuid() == 0;
}

// The end of a log, for error messages (the folder may be gone by the time anyone looks).
std::string tail(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 1500) text = text.substr(text.size() - 1500);
  return text.empty() ? "" : "\n" + text;
}

// Runs a program to completion (as `postgres` when root), output appended to logPath.
Status run(std::vector<std::string> args, const std::string& logPath) {
  if (isRoot()) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Status::failure("cannot start " + args[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::failure("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Status::failure(args[isRoot() ? 4 : 0] + " failed");
  return {};
}

Status giveToPostgres(const fs::path& p) {
  if (!isRoot()) return {};
  passwd* pw = ::getpwnam("postgres");
  if (!pw) return Status::failure("no `postgres` account to run PostgreSQL as");
  if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
    return Status::failure("cannot hand " + p.string() + " to postgres");
  return {};
}

}  // namespace

std::string postgresBinDir() {
  if (const char* env = std::getenv("QUILLMARK_PG_BIN"); env && *env) return env;
  for (const char* v : {"17", "16", "15", "14", "13"}) {
    fs::path dir = fs::path("/usr/lib/postgresql") / v / "bin";
    if (fs::exists(dir / "initdb") && fs::exists(dir / "pg_ctl")) return dir.string();
  }
  return "";
}

Result<std::unique_ptr<LocalCluster>> LocalCluster::start(const std::string& folder) {
  std::unique_ptr<LocalCluster> c(new LocalCluster());
  c->binDir_ = postgresBinDir();
  if (c->binDir_.empty()) return Error{"PostgreSQL server programs not found"};
  std::error_code ec;
  if (folder.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "quillmark-pg-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Error{"cannot create a temporary folder"};
    c->folder_ = tmpl;
    c->temporary_ = true;
  } else {
    c->folder_ = fs::absolute(folder).string();
    fs::create_directories(c->folder_, ec);
    if (ec) return Error{"cannot create " + c->folder_};
  }
  if (auto s = giveToPostgres(c->folder_); !s) return Error{s.message()};
  fs::path dataDir = fs::path(c->folder_) / "data";
  // Our own capture of the tools' output, and the server's log, which the server account
  // must be able to create itself.
  std::string log = (fs::path(c->folder_) / "setup.log").string();
  std::string serverLog = (fs::path(c->folder_) / "server.log").string();
  if (!fs::exists(dataDir / "PG_VERSION")) {
    if (auto s = run({c->binDir_ + "/initdb", "-D", dataDir.string(), "-A", "trust", "-U",
                      "postgres", "-N", "-E", "UTF8", "--locale=C"},
                     log);
        !s)
      return Error{s.message() + tail(log)};
  }
  // A port taken between the probe and the start makes pg_ctl fail: try a few.
  for (int attempt = 0; attempt < 5 && !c->running_; ++attempt) {
    c->port_ = freeLoopbackPort();
    if (c->port_ == 0) continue;
    std::string opts = "-p " + std::to_string(c->port_) + " -k " + c->folder_ +
                       " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off"
                       " -c synchronous_commit=off";
    if (run({c->binDir_ + "/pg_ctl", "-D", dataDir.string(), "-o", opts, "-l", serverLog, "-w",
             "-t", "60", "start"},
            log))
      c->running_ = true;
  }
  if (!c->running_) return Error{"PostgreSQL did not start" + tail(log) + tail(serverLog)};
  return c;
}

std::string LocalCluster::conninfo(const std::string& database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + database;
}

void LocalCluster::stop() {
  if (running_) {
    std::string log = (fs::path(folder_) / "setup.log").string();
    (void)run({binDir_ + "/pg_ctl", "-D", (fs::path(folder_) / "data").string(), "-m", "fast", "-w",
               "-t", "60", "stop"},
              log);
    running_ = false;
  }
  if (temporary_ && !folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

LocalCluster::~LocalCluster() {
  stop();
}

}  // namespace qm::backend
