// quillmark-backend: a local stand-in for the Supabase project that Quillmark syncs with.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend_app.h"
#include "http_server.h"
#include "local_cluster.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: quillmark-backend --data DIR (--db CONNINFO | --pg-dir DIR | --pg-temp)\n"
               "         [--listen 127.0.0.1] [--port 54321] [--site-url URL]\n"
               "         [--redirect-allow URL-PREFIX]... [--admin EMAIL]... [--autoconfirm]\n"
               "         [--sign-in-rate N] [--max-upload-mb N] [--workers N]\n");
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
      port = std::atoi(next().c_str());
    else if (a == "--site-url")
      config.siteUrl = next();
    else if (a == "--redirect-allow")
      config.redirectAllow.push_back(next());
    else if (a == "--admin")
      config.adminEmails.push_back(next());
    else if (a == "--autoconfirm")
      config.autoconfirm = true;
    else if (a == "--sign-in-rate")
      config.signInAttemptsPerMinute = std::atoi(next().c_str());
    else if (a == "--max-upload-mb")
      config.maxUploadBytes = std::stoul(next()) * 1024 * 1024;
    else if (a == "--workers")
      workers = std::max(1, std::atoi(next().c_str()));
    else {
      usage();
      return 2;
    }
  }
  int sources = !conninfo.empty() + !pgDir.empty() + pgTemp;
  if (config.dataDir.empty() || sources != 1 || port < 0 || port > 65535) {
    usage();
    return 2;
  }
  if (auto s = loadOrCreateKeys(config); !s) {
    std::fprintf(stderr, "[backend] %s\n", s.message().c_str());
    return 1;
  }

  std::unique_ptr<LocalCluster> cluster;
  if (conninfo.empty()) {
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

  if (listen.rfind("127.", 0) != 0 && listen != "::1")
    std::fprintf(stderr,
                 "[backend] warning: %s is not a loopback address; this server speaks plain "
                 "HTTP, so put a TLS proxy in front of it\n",
                 listen.c_str());

  BackendApp app(config, conninfo, workers + 1);
  int status = 0;
  {
    HttpServer server(app, workers);
    auto bound = server.listen(listen, static_cast<unsigned short>(port));
    if (!bound) {
      std::fprintf(stderr, "[backend] %s\n", bound.message().c_str());
      return 1;
    }
    std::string host = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
    app.setBaseUrl("http://" + host + ":" + std::to_string(*bound));
    if (auto s = app.start(); !s) {
      std::fprintf(stderr, "[backend] %s\n", s.message().c_str());
      status = 1;
    } else {
      // Clients (and the tests that start this program) read these two lines.
      std::printf("QUILLMARK_BACKEND_URL=%s\nQUILLMARK_ANON_KEY=%s\n", app.config().baseUrl.c_str(),
                  app.config().anonKey.c_str());
      std::fflush(stdout);
      std::fprintf(stderr, "[backend] serving %s (data in %s)\n", app.config().baseUrl.c_str(),
                   app.config().dataDir.c_str());
      server.run();
      std::fprintf(stderr, "[backend] stopped\n");
    }
  }
  if (cluster) cluster->stop();
  return status;
}
