// quillmark-web: the interface in an ordinary browser; signed in and synchronised when a backend
// is configured (QUILLMARK_BACKEND_URL, QUILLMARK_ANON_KEY), otherwise in local-only mode.
#include "core/async.h"  // <utility> before any Asio header

#include <boost/asio/signal_set.hpp>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "content/messages.h"
#include "core/log.h"
#include "session/data_dir_lock.h"
#include "web/heap_tuning.h"
#include "web/web_server.h"

namespace {

void usage() {
  std::cerr
      << "usage: quillmark-web [--listen HOST:PORT] [--data-dir DIR] [--ui-dir DIR] "
         "[--test-methods]\n"
         "                     [--check-answers] [--test-reminder-check-ms N]\n"
         "       quillmark-web --print-texts\n"
         "  --listen    address to serve on (default 127.0.0.1:8080; port 0 = any free)\n"
         "  --data-dir  folder for the devices' local data (default ./quillmark-data)\n"
         "  --ui-dir    folder of the built interface (default: the build's ui folder)\n"
         "  --test-methods  also serve the raw record methods test code seeds libraries with\n"
         "  --check-answers check every answer against the bridge schema (tests)\n"
         "  --test-reminder-check-ms  with --test-methods: check for due reminders every N ms\n"
         "                  instead of every 20 s (tests)\n"
         "  --print-texts  print the interface's text table as JSON and exit\n";
}

// Splits at the last colon, so "[::1]:8080" gives host ::1 and port 8080. Ports 0 to 65535 are
// accepted, and an empty host or port is refused.
bool splitListen(std::string_view text, std::string& host, unsigned short& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(text.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string p(text.substr(colon + 1));
  char* end = nullptr;
  const long v = std::strtol(p.c_str(), &end, 10);
  if (p.empty() || *end != '\0' || v < 0 || v > 65535) return false;
  port = static_cast<unsigned short>(v);
  return !host.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // This call comes first because it may replace the process with a fresh copy of itself, and
  // nothing set up before it would survive.
  qm::preferHugePageHeap(argv);
  qm::setLogSink(qm::stderrLogSink());
  qm::WebServerConfig config;
  config.uiDir = qm::defaultUiDir();
  config.dataDir = "quillmark-data";
  std::optional<std::chrono::milliseconds> reminderCheck;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as this option's value and moves i past it; returns null when the
    // option is last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--listen") {
      const char* v = value();
      if (!v || !splitListen(v, config.address, config.port)) {
        usage();
        return 2;
      }
    } else if (arg == "--data-dir") {
      const char* v = value();
      if (!v) return usage(), 2;
      config.dataDir = v;
    } else if (arg == "--print-texts") {
      // For tools and tests that draw views without a server.
      std::cout << qm::msg::viewTexts().dump() << "\n";
      // Exits at once, so options after --print-texts are never read, though the earlier ones have
      // already been checked.
      return 0;
    } else if (arg == "--ui-dir") {
      const char* v = value();
      if (!v) return usage(), 2;
      config.uiDir = v;
    } else if (arg == "--test-methods") {
      config.testMethods = true;
    } else if (arg == "--check-answers") {
      config.checkAnswers = true;
    } else if (arg == "--test-reminder-check-ms") {
      const char* v = value();
      char* end = nullptr;
      const long ms = v ? std::strtol(v, &end, 10) : 0;
      // The period must be whole milliseconds from 10 to one day; anything else, including
      // trailing text, is a usage error.
      if (!v || *end != '\0' || ms < 10 || ms > 86'400'000) return usage(), 2;
      reminderCheck = std::chrono::milliseconds{ms};
    } else {
      usage();
      // Any unknown argument prints the usage; only --help and -h exit with success.
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }

  // Shortening the reminder period is for test servers only.
  if (reminderCheck) {
    // This is checked after the loop, so the two options may come in any order.
    if (!config.testMethods) return usage(), 2;
    config.reminderCheckPeriod = *reminderCheck;
  }

  config.backend = qm::sync::configuredBackend();

  // folderLock lives until main returns, so whatever it holds lasts for the whole run. If
  // acquiring fails, the server never starts.
  auto folderLock = qm::DataDirLock::acquire(config.dataDir);
  if (!folderLock) {
    std::cerr << "[web] " << folderLock.message() << "\n";
    return 1;
  }

  qm::asio::io_context io;
  qm::LoopScheduler scheduler(io);
  qm::WebServer server(io, scheduler, config);
  auto started = server.start();
  if (!started) {
    std::cerr << "[web] " << started.message() << "\n";
    return 1;
  }
  std::error_code ec;
  // A missing index.html only causes a warning; the server still starts.
  if (!std::filesystem::exists(config.uiDir / "index.html", ec)) {
    std::cerr << "[web] no index.html in " << config.uiDir.string()
              << " (build the interface first)\n";
  }
  if (config.backend) {
    std::cout << "Quillmark (signed in with " << config.backend->url << ") is at "
              << server.address() << std::endl;
  } else {
    std::cout << "Quillmark (local-only) is at " << server.address() << std::endl;
  }

  qm::asio::signal_set signals(io, SIGINT, SIGTERM);
  // On SIGINT or SIGTERM a coroutine stops the server first and then the loop, so io.run below
  // returns and main exits with 0. server and io outlive the handler because both belong to main.
  signals.async_wait([&](const boost::system::error_code&, int) {
    qm::spawnDetached(
        io.get_executor(),
        [](qm::WebServer& s, qm::asio::io_context& io) -> qm::Task<void> {
          co_await s.stop();
          io.stop();
        }(server, io),
        "web");
  });
  io.run();
  return 0;
}
