#include "local_cluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
  // PostgreSQL outlives this call: it must not hold on to any descriptor of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
    c->folder_ = fs::absolute(folder).lexically_normal().string();
    while (c->folder_.size() > 1 && c->folder_.back() == '/') c->folder_.pop_back();
    fs::create_directories(c->folder_, ec);
    if (ec) return Error{"cannot create " + c->folder_};
  }
  // The folder holds the server's socket: nobody else may even look into it.
  if (c->folder_.find_first_of("'\\\"") != std::string::npos)
    return Error{"the cluster folder must not contain quotes or backslashes: " + c->folder_};
  ::chmod(c->folder_.c_str(), 0700);
  if (auto s = giveToPostgres(c->folder_); !s) return Error{s.message()};
  // A socket path longer than a sockaddr_un holds needs a shorter private folder of its own.
  c->socketDir_ = c->folder_;
  if (c->socketDir_.size() + sizeof("/.s.PGSQL.5432") > sizeof(sockaddr_un::sun_path)) {
    std::string tmpl = (fs::temp_directory_path() / "quillmark-pgsock-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Error{"cannot create a socket folder"};
    c->socketDir_ = c->ownSocketDir_ = tmpl;
    if (auto s = giveToPostgres(c->socketDir_); !s) return Error{s.message()};
  }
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
  // Rewritten on every start, also over the rules of clusters made by older versions: the only
  // way in is the socket in the private folder, so only this account (and root) can connect.
  {
    fs::path hba = dataDir / "pg_hba.conf";
    std::ofstream out(hba, std::ios::trunc);
    out << "# Written by quillmark-backend on every start. The server listens on a Unix socket in\n"
           "# a folder only its own account can open, and on no TCP address.\n"
           "local all all trust\n";
    if (!out) return Error{"cannot write " + hba.string()};
    out.close();
    if (auto s = giveToPostgres(hba); !s) return Error{s.message()};
  }
  std::string opts =
      "-p 5432 -k '" + c->socketDir_ + "' -c listen_addresses='' -c unix_socket_permissions=0700";
  // A temporary cluster's data is thrown away: durability would only slow the tests down. A kept
  // one flushes every commit, so that a crash or power loss cannot corrupt it.
  if (c->temporary_) opts += " -c fsync=off -c full_page_writes=off -c synchronous_commit=off";
  if (!run({c->binDir_ + "/pg_ctl", "-D", dataDir.string(), "-o", opts, "-l", serverLog, "-w", "-t",
            "60", "start"},
           log))
    return Error{"PostgreSQL did not start" + tail(log) + tail(serverLog)};
  c->running_ = true;
  if (auto s = c->startWatchdog(); !s) return Error{s.message()};
  return c;
}

Status LocalCluster::startWatchdog() {
  // The shell waits on a pipe whose only writer is this process. "done" means the cluster was
  // stopped here; end of file without it means this process is gone: stop and clean up.
  static const char* script =
      "trap '' INT TERM HUP\n"
      "IFS= read -r line\n"
      "[ \"$line\" = done ] && exit 0\n"
      "echo '[backend] the server ended without stopping its PostgreSQL cluster; stopping it' >&2\n"
      "remove1=$1; remove2=$2; shift 2\n"
      "\"$@\" >/dev/null 2>&1\n"
      "[ -n \"$remove1\" ] && rm -rf -- \"$remove1\"\n"
      "[ -n \"$remove2\" ] && rm -rf -- \"$remove2\"\n"
      "exit 0\n";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::failure("cannot make the watchdog's pipe");
  std::vector<std::string> args = {
      "/bin/sh", "-c", script, "quillmark-pg-watchdog", temporary_ ? folder_ : "", ownSocketDir_};
  if (isRoot())
    for (const char* a : {"/usr/sbin/runuser", "-u", "postgres", "--"}) args.push_back(a);
  for (const std::string& a :
       {binDir_ + "/pg_ctl", std::string("-D"), (fs::path(folder_) / "data").string(),
        std::string("-m"), std::string("fast"), std::string("-w"), std::string("-t"),
        std::string("30"), std::string("stop")})
    args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a Ctrl-C meant for the server must not end the watchdog first.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return Status::failure("cannot start the PostgreSQL watchdog");
  }
  watchdogFd_ = fds[1];
  watchdogPid_ = pid;
  return {};
}

std::string LocalCluster::conninfo(const std::string& database) const {
  return "host='" + socketDir_ + "' port=5432 user=postgres dbname=" + database;
}

void LocalCluster::stop() {
  if (running_) {
    std::string log = (fs::path(folder_) / "setup.log").string();
    (void)run({binDir_ + "/pg_ctl", "-D", (fs::path(folder_) / "data").string(), "-m", "fast", "-w",
               "-t", "60", "stop"},
              log);
    running_ = false;
  }
  std::error_code ec;
  if (temporary_ && !folder_.empty()) {
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
  if (!ownSocketDir_.empty()) {
    fs::remove_all(ownSocketDir_, ec);
    ownSocketDir_.clear();
  }
  if (watchdogFd_ >= 0) {
    // A watchdog that is already gone must not take this process with it (SIGPIPE).
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    if (::write(watchdogFd_, "done\n", 5) < 0 && errno == EPIPE) {
      timespec none{};
      sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(watchdogFd_);
    watchdogFd_ = -1;
    int status = 0;
    while (::waitpid(watchdogPid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

LocalCluster::~LocalCluster() {
  stop();
}

}  // namespace qm::backend
