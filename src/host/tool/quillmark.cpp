// quillmark: the desktop application. No options for users; --automation lets WebKitWebDriver
// drive the window (tests only).
#include "core/log.h"
#include "host/desktop_host.h"

int main(int argc, char** argv) {
  qm::setLogSink(qm::stderrLogSink());
  return qm::host::runDesktopHost(argc, argv);
}
