#pragma once
// A PostgreSQL cluster owned by this process: created with initdb in a folder, started with a
// Unix socket in a private folder as its only way in (no TCP), stopped (and, if temporary,
// removed) on destruction. Used by the tests and by quillmark-backend's --pg-dir and --pg-temp
// options. Runs the server binaries as the `postgres` account when this process is root,
// because PostgreSQL refuses to run as root.
//
// A small watchdog process (a shell reading a pipe from this process) stops the cluster when
// this process ends without stopping it, whatever the cause (a crash, SIGKILL), so that no
// PostgreSQL is ever left running behind a dead server.
#include <sys/types.h>
#include <memory>
#include <string>

#include "core/result.h"

namespace qm::backend {

class LocalCluster {
 public:
  // folder empty: a new temporary folder, removed on stop, with durability switched off (its
  // data is thrown away anyway). Otherwise the folder is kept, a cluster already initialised
  // there is reused, and every commit is flushed to disk.
  static Result<std::unique_ptr<LocalCluster>> start(const std::string& folder = "");
  ~LocalCluster();
  LocalCluster(const LocalCluster&) = delete;
  LocalCluster& operator=(const LocalCluster&) = delete;

  const std::string& folder() const { return folder_; }
  // The folder holding the server's socket (private to the server's account).
  const std::string& socketDir() const { return socketDir_; }
  std::string conninfo(const std::string& database = "postgres") const;
  void stop();

 private:
  LocalCluster() = default;
  Status startWatchdog();
  std::string folder_;
  std::string socketDir_;
  std::string ownSocketDir_;  // a separate short socket folder, removed on stop, when made
  std::string binDir_;
  bool temporary_ = false;
  bool running_ = false;
  int watchdogFd_ = -1;
  pid_t watchdogPid_ = 0;
};

// Finds PostgreSQL's server programs (initdb, pg_ctl); empty when absent.
std::string postgresBinDir();

}  // namespace qm::backend
