#pragma once
// The desktop application: one GTK window with one web view showing the embedded interface,
// the bridge to the core over script-message handlers, the window's navigation and download
// policies, deep links with single-instance forwarding, and the platform services the interface
// asks for. Everything here runs on the GTK main thread; the core runs on its own thread.

namespace qm::host {

// The process: returns its exit status.
int runDesktopHost(int argc, char** argv);

}  // namespace qm::host
