#pragma once
// A PostgreSQL cluster owned by this process: created with initdb in a folder, started on a
// free loopback port, stopped (and, if temporary, removed) on destruction. Used by the tests
// and by quillmark-backend's --pg-dir option. Runs the server binaries as the `postgres`
// account when this process is root, because PostgreSQL refuses to run as root.
#include <memory>
#include <string>

#include "core/result.h"

namespace qm::backend {

class LocalCluster {
 public:
  // folder empty: a new temporary folder, removed on stop. Otherwise the folder is kept and
  // a cluster already initialised there is reused.
  static Result<std::unique_ptr<LocalCluster>> start(const std::string& folder = "");
  ~LocalCluster();
  LocalCluster(const LocalCluster&) = delete;
  LocalCluster& operator=(const LocalCluster&) = delete;

  int port() const { return port_; }
  std::string conninfo(const std::string& database = "postgres") const;
  void stop();

 private:
  LocalCluster() = default;
  std::string folder_;
  std::string binDir_;
  bool temporary_ = false;
  bool running_ = false;
  int port_ = 0;
};

// Finds PostgreSQL's server programs (initdb, pg_ctl); empty when absent.
std::string postgresBinDir();

}  // namespace qm::backend
