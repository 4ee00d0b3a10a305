// quillmark-backend: a local stand-in for the Supabase project that Quillmark syncs with.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend_app.h"
#include "http_server.h"
#include "local_cluster.h"

namespace {

// Goes to stderr, so stdout carries only the two lines that clients read.
void usage() {
  std::fprintf(stderr,
               "usage: quillmark-backend --data DIR (--db CONNINFO | --pg-dir DIR | --pg-temp)\n"
               "         [--listen 127.0.0.1] [--port 54321] [--site-url URL]\n"
               "         [--redirect-allow URL-PREFIX]... [--admin EMAIL]... [--autoconfirm]\n"
               "         [--sign-in-rate N] [--mail-rate N] [--mail-interval SECONDS]\n"
               "         [--max-upload-mb N] [--max-connections N] [--workers N]\n"
               "         [--dev-providers]\n");
}

bool isLoopback(const std::string& address) {
  unsigned char b[16];
  if (::inet_pton(AF_INET, address.c_str(), b) == 1) return b[0] == 127;
  if (::inet_pton(AF_INET6, address.c_str(), b) != 1) return false;
  static const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b, v6, 16) == 0 || (std::memcmp(b, mapped, 12) == 0 && b[12] == 127);
}

// Exits with status 2 on empty text, trailing characters, or a value outside min to 1000000000.
// For example, "12x" stops at 'x', and "-1" with min 0 is refused. An overflowing strtol result is
// above the cap, so it is refused too.
int number(const std::string& text, int min) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < min || v > 1000000000) {
    usage();
    std::exit(2);
  }
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qm::backend;
  BackendConfig config;
  std::string conninfo, pgDir, listen = "127.0.0.1";
  bool pgTemp = false;
  int port = 54321, workers = 4;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the option's value and advances i past it. A flag that ends the command line prints
    // usage and exits 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        usage();
        std::exit(2);
      }
      return args[++i];
    };
    if (a == "--data")
      config.dataDir = next();
    else if (a == "--db")
      conninfo = next();
    else if (a == "--pg-dir")
      pgDir = next();
    else if (a == "--pg-temp")
      pgTemp = true;
    else if (a == "--listen")
      listen = next();
    else if (a == "--port")
      port = number(next(), 0);
    else if (a == "--site-url")
      config.siteUrl = next();
    else if (a == "--redirect-allow")
      config.redirectAllow.push_back(next());
    else if (a == "--admin")
      config.adminEmails.push_back(next());
    else if (a == "--autoconfirm")
      config.autoconfirm = true;
    else if (a == "--sign-in-rate")
      config.signInAttemptsPerMinute = number(next(), 1);
    else if (a == "--mail-rate")
      config.mailRequestsPer5Min = number(next(), 1);
    else if (a == "--mail-interval")
      config.mailIntervalSeconds = number(next(), 0);
    else if (a == "--max-upload-mb")
      config.maxUploadBytes = static_cast<size_t>(number(next(), 1)) * 1024 * 1024;
    else if (a == "--max-connections")
      config.maxConnections = number(next(), 1);
    else if (a == "--workers")
      workers = number(next(), 1);
    else if (a == "--dev-providers")
      config.devProviders = true;
    else {
      // Any unknown argument, including a stray value, ends the program with status 2.
      usage();
      return 2;
    }
  }
  // Exactly one database source is required. "--pg-temp --db X" gives 2 and is refused.
  int sources = !conninfo.empty() + !pgDir.empty() + pgTemp;
  // number caps at 1000000000, so ports such as 70000 are refused here. Port 0 stays allowed, and
  // listen then picks a free port.
  if (config.dataDir.empty() || sources != 1 || port < 0 || port > 65535) {
    usage();
    return 2;
  }
  if (config.devProviders) {
    // The consent page signs anyone in who can reach it: never on an address others can reach.
    if (!isLoopback(listen)) {
      std::fprintf(stderr,
                   "[backend] --dev-providers signs in anyone who can reach this server; it is "
                   "refused with --listen %s (only a loopback address is allowed)\n",
                   listen.c_str());
      return 2;
    }
    std::fprintf(stderr,
                 "[backend] ************************************************************\n"
                 "[backend] WARNING: --dev-providers is on. Google and Apple sign-in go through\n"
                 "[backend] a local test page where anyone who can reach this server picks an\n"
                 "[backend] e-mail address and is signed in to that address's test account.\n"
                 "[backend] For development only; never with real accounts.\n"
                 "[backend] ************************************************************\n");
  }
  // Keys are loaded before any PostgreSQL is started, so a key failure leaves nothing to stop.
  if (auto s = loadOrCreateKeys(config); !s) {
    std::fprintf(stderr, "[backend] %s\n", s.message().c_str());
    return 1;
  }

  std::unique_ptr<LocalCluster> cluster;
  if (conninfo.empty()) {
    // An empty folder makes LocalCluster::start create a temporary, self-removing cluster.
    auto c = LocalCluster::start(pgTemp ? "" : pgDir);
    if (!c) {
      std::fprintf(stderr, "[backend] %s\n", c.message().c_str());
      return 1;
    }
    cluster = std::move(c.value());
    conninfo = cluster->conninfo();
    std::fprintf(stderr, "[backend] PostgreSQL started in %s (socket only)\n",
                 cluster->folder().c_str());
  }

  if (!isLoopback(listen))
    std::fprintf(stderr,
                 "[backend] warning: %s is not a loopback address; this server speaks plain "
                 "HTTP, so put a TLS proxy in front of it\n",
                 listen.c_str());

  // Built after the conninfo is settled, whether it came from --db or from the cluster.
  BackendApp app(config, conninfo, workers + 1);
  int status = 0;
  {
    // The server lives in this block, so it is destroyed before the cluster is stopped below.
    HttpServer server(app, workers, app.config().maxConnections);
    auto bound = server.listen(listen, static_cast<unsigned short>(port));
    if (!bound) {
      std::fprintf(stderr, "[backend] %s\n", bound.message().c_str());
      // Returning here still stops the cluster, because LocalCluster's destructor calls stop().
      return 1;
    }
    std::string host = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
    // Uses the port actually bound, which matters when --port 0 was given.
    app.setBaseUrl("http://" + host + ":" + std::to_string(*bound));
    if (auto s = app.start(); !s) {
      std::fprintf(stderr, "[backend] %s\n", s.message().c_str());
      status = 1;
    } else {
      // Clients (and the tests that start this program) read these two lines.
      std::printf("QUILLMARK_BACKEND_URL=%s\nQUILLMARK_ANON_KEY=%s\n", app.config().baseUrl.c_str(),
                  app.config().anonKey.c_str());
      // Flushed before run() blocks, because stdout may be a pipe that would otherwise hold these
      // lines back.
      std::fflush(stdout);
      std::fprintf(stderr, "[backend] serving %s (data in %s)\n", app.config().baseUrl.c_str(),
                   app.config().dataDir.c_str());
      server.run();
      std::fprintf(stderr, "[backend] stopped\n");
    }
  }
  // A no-op for --db, where there is no cluster. Otherwise PostgreSQL stops only after the HTTP
  // server is gone.
  if (cluster) cluster->stop();
  return status;
}
