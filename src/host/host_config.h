#pragma once
// The desktop host's fixed configuration: what the program relies on, compiled in.
#include <string>
#include <string_view>

namespace qm::host {

inline constexpr std::string_view PRODUCT_NAME = "Quillmark";
inline constexpr std::string_view APP_VERSION = "1.0.8";
// Keys the single-instance registration, the desktop entry and notifications.
inline constexpr const char* APPLICATION_ID = "app.quillmark.Quillmark";
inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr int WINDOW_WIDTH = 1280;
inline constexpr int WINDOW_HEIGHT = 820;
inline constexpr int WINDOW_MIN_WIDTH = 720;
inline constexpr int WINDOW_MIN_HEIGHT = 480;

// The interface's own origin: the embedded files under a scheme only this process answers.
inline constexpr std::string_view ASSET_SCHEME = "quillmark-app";
inline constexpr std::string_view ASSET_ORIGIN = "quillmark-app://app";
inline constexpr std::string_view START_PAGE = "quillmark-app://app/index.html";
// Deep links the desktop hands to the application (sign-in callbacks).
inline constexpr std::string_view DEEP_LINK_SCHEME = "quillmark";

// Where the hosted backend lives; empty in local-only mode (nothing configured).
struct BackendAddresses {
  std::string baseUrl;     // the custom domain, e.g. "https://api.example.lv"
  std::string projectUrl;  // the project's own address
};

}  // namespace qm::host
