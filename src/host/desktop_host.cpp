/*
 * Runs the desktop window on GTK and WebKitGTK: one web view shows the interface, served from an
 * own URI scheme, and talks to the host through two script message handlers, one passed on to the
 * core's request protocol and one answered by host services such as window control, notifications,
 * updates and the notes export. The core works on its own threads, so each answer or event it
 * produces is posted back with onMainThread before any WebKit object is touched. A single Host,
 * reached through g_host, holds the shared state and is used on the main thread. runDesktopHost
 * fills the Host and runs the GtkApplication; the first command line starts the core, then builds
 * the web context, then the window, and that order matters because the scheme handler and the
 * bridge call the core. Closing goes through the page, which saves first, with a timed fallback;
 * on exit the core is shut down and the process may start itself again.
 */
#include "host/desktop_host.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "attachments/display_type.h"
#include "content/messages.h"
#include "host/apple_notes.h"
#include "host/embedded_files.h"
#include "host/host_config.h"
#include "host/host_core.h"
#include "host/policies.h"
#include "host/updater.h"
#include "web/http_rules.h"

namespace qm::host {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The interface has this long to save and answer a close request before the window goes anyway
// (a page that hangs must not keep the window open for ever; the core's own writes are awaited
// either way).
constexpr guint kCloseGraceMs = 10'000;

// State of the one running host. window, view and destroyed describe the current window and are
// reset when it is destroyed, so code checks view and destroyed before touching the page; core
// stays empty until startCore succeeds.
struct Host {
  GtkApplication* app = nullptr;
  // Set by --automation; it turns on developer tools, console logging, the test overrides from the
  // environment and the remote automation session.
  bool automation = false;
  // Tells the first command line, which starts everything, apart from later ones handed over by
  // other launches.
  bool started = false;
  std::unique_ptr<HostCore> core;
  // Written by the start-up thread when the core cannot start, and printed before the host exits.
  std::string startError;
  BackendAddresses backend;
  // Content-Security-Policy text, sent with every scheme response and also placed into index.html.
  std::string policy;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Deep links that started the application: kept for the interface's first request.
  std::vector<std::string> startLinks;
  // Makes requestClose act once per window; reset when a window is built.
  bool closeRequested = false;
  // The grace timeout's source id, 0 when none is pending; removed if the window goes first.
  guint closeTimer = 0;
  bool destroyed = false;
  // Updates: where the manifest is, the key that must have signed them, the offer found.
  std::string manifestUrl;
  std::optional<MinisignKey> updateKey;
  std::optional<UpdateOffer> offer;
  SoupSession* http = nullptr;
  // Read after the main loop ends: the process then runs itself again through execv.
  bool relaunch = false;
  std::shared_ptr<AppleNotesExports> appleNotes;  // shared with a running export's thread
};

Host* g_host = nullptr;  // the one host of the process; only the main thread touches it

// ---- Running things on the main thread -------------------------------------------------------

void onMainThread(std::function<void()> fn) {
  // The function is copied to the heap because the main loop may call it after the caller's frame
  // is gone; the destroy notify frees it whether it ran or its source was dropped. With the
  // default context (nullptr), GLib calls it at once when the calling thread owns that context,
  // and otherwise on a later main loop iteration.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Each boxed function runs once.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- Events into the page --------------------------------------------------------------------

bool pageIsOurs(WebKitWebView* view) {
  // A page with no address yet counts as not ours.
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  const std::string_view u(uri);
  return u.size() > ASSET_ORIGIN.size() && u.substr(0, ASSET_ORIGIN.size()) == ASSET_ORIGIN &&
         u[ASSET_ORIGIN.size()] == '/';
}

void runInPage(const std::string& script) {
  // Scripts go only into a live window that shows the own origin; anything sent before the page
  // loads, after it navigates elsewhere or after the window is destroyed is dropped.
  if (!g_host->view || g_host->destroyed || !pageIsOurs(g_host->view)) return;
  // No result callback: the script's outcome and any error in the page are not seen here.
  webkit_web_view_evaluate_javascript(g_host->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// A core message ({"event", "data"} text) for the page's bridge.
void toPageBridge(const std::string& message) {
  // Json(message).dump() writes the text into the call as a quoted, escaped string literal; the &&
  // guard does nothing while the page's glue is not set up yet.
  runInPage("window.__quillmarkHost && window.__quillmarkHost.core(" + Json(message).dump() + ")");
}

// A host event for the page's host glue.
void hostEvent(std::string_view name, const Json& data) {
  const Json event = {{"event", name}, {"data", data}};
  // The event object goes into the call as a JSON literal, with the name under "event" and the
  // payload under "data".
  runInPage("window.__quillmarkHost && window.__quillmarkHost.host(" + event.dump() + ")");
}

// ---- Opening addresses outside -----------------------------------------------------------------

// Hands an address to the desktop's default browser. Under automation with
// QUILLMARK_AUTOMATION_OPEN_LOG set, the address is written to that file instead, so tests see
// what would have opened and nothing leaves the machine.
void openInBrowser(const std::string& uri) {
  if (g_host->automation) {
    // The log is opened in append mode for each call, so each address gets its own line in the
    // order it would have opened.
    if (const char* log = std::getenv("QUILLMARK_AUTOMATION_OPEN_LOG"); log && *log) {
      std::ofstream(log, std::ios::app) << uri << "\n";
      return;
    }
  }
  GError* error = nullptr;
  // A failure is only logged; the caller is not told.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::cerr << "[host] cannot open an address in the browser: "
              << (error ? error->message : "unknown") << "\n";
    g_clear_error(&error);
  }
}

// ---- The own scheme: interface files, attachments, uploads, backups ----------------------------

void finishRequest(WebKitURISchemeRequest* request, ServedBytes served) {
  // The size is taken before the move, since served.body is empty afterwards.
  const gsize size = served.body.size();
  // The body moves to the heap and GBytes points at it without copying; the free function deletes
  // the string when the last reference to the bytes goes.
  auto* kept = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->data(), kept->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream holds its own reference to the bytes, so this one can go now.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, served.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every response, errors included, carries the policy, nosniff and no-cache, so the page uses
  // only the type given here.
  soup_message_headers_append(headers, "Content-Security-Policy", g_host->policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Type", served.mime.c_str());
  if (!served.disposition.empty()) {
    soup_message_headers_append(headers, "Content-Disposition", served.disposition.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Answers on the main thread once the core has answered (on its own thread).
HostCore::Reply answerLater(WebKitURISchemeRequest* request) {
  // The extra reference keeps the request alive after onSchemeRequest returns, until the core
  // answers; the matching unref runs after the answer is delivered.
  g_object_ref(request);
  return [request](ServedBytes served) {
    // The core calls the reply on its own thread; WebKit objects are used only on the main thread,
    // so the answer is posted there, moved so the body is not copied.
    onMainThread([request, served = std::move(served)]() mutable {
      finishRequest(request, std::move(served));
      g_object_unref(request);
    });
  };
}

ServedBytes plainStatus(int status, std::string text) {
  // The fourth field is the empty Content-Disposition, so finishRequest adds no such header.
  return {status, "text/plain; charset=utf-8", std::move(text), {}};
}

std::string readBody(GInputStream* body) {
  std::string out;
  if (!body) return out;
  // Reads go 64 KiB at a time into a buffer on the stack.
  char chunk[64 * 1024];
  // Reading stops at the end of the stream, on a read error (n < 0, treated like the end), or once
  // the collected size is above MAX_ATTACHMENT_BYTES; the last chunk read is kept, so the result
  // can pass that limit by up to one chunk.
  while (out.size() <= static_cast<std::size_t>(MAX_ATTACHMENT_BYTES)) {
    const gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view uri(webkit_uri_scheme_request_get_uri(request));
  const std::string_view path(webkit_uri_scheme_request_get_path(request));
  const char* methodName = webkit_uri_scheme_request_get_http_method(request);
  // A request that reports no method counts as GET.
  const std::string method = methodName ? methodName : "GET";
  // Only the own origin is served; any other host name under the scheme is not ours.
  if (uri.size() <= ASSET_ORIGIN.size() || uri.substr(0, ASSET_ORIGIN.size()) != ASSET_ORIGIN ||
      uri[ASSET_ORIGIN.size()] != '/') {
    finishRequest(request, plainStatus(404, "Not found\n"));
    return;
  }
  // target is everything after the origin, query included, while WebKit's path has none;
  // attachments get target, so their query reaches the core, while backups and uploads get only
  // the path.
  const std::string_view target = uri.substr(ASSET_ORIGIN.size());  // with the query
  // Uploads come before the method check because they are the only POST served. The id is the path
  // after the prefix: /attachments/upload/abc gives abc. Without a core the routes that need it
  // are skipped, so a POST then gets 405 and a GET falls through to the embedded files.
  if (g_host->core && method == "POST" && path.starts_with("/attachments/upload/")) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string bytes = readBody(body);
    // The body stream was handed over with a reference and is released here.
    if (body) g_object_unref(body);
    g_host->core->upload(std::string(path.substr(std::string_view("/attachments/upload/").size())),
                         std::move(bytes), answerLater(request));
    return;
  }
  // HEAD goes through the same routes as GET.
  if (method != "GET" && method != "HEAD") {
    finishRequest(request, plainStatus(405, "Method not allowed\n"));
    return;
  }
  // This route needs no core: the file comes straight from the current export folder through the
  // shared exports object.
  if (path == "/apple-notes/file") {
    // apple_notes_file: ?path=<a path from a "note" message>; the error text when refused.
    std::string wanted;
    if (auto q = uri.find("?path="); q != std::string_view::npos) {
      // q + 6 skips "?path=" itself; everything after it, including any further '&' parameters, is
      // unescaped as the wanted path.
      gchar* decoded = g_uri_unescape_string(std::string(uri.substr(q + 6)).c_str(), nullptr);
      wanted = decoded ? decoded : "";
      g_free(decoded);
    }
    // Without ?path= the empty path goes to file() like any other, and the refusal text becomes
    // the body of the 404.
    Result<std::string> bytes = g_host->appleNotes->file(wanted);
    if (!bytes) {
      finishRequest(request, plainStatus(404, bytes.message()));
    } else {
      finishRequest(request, {200, "application/octet-stream", std::move(*bytes), {}});
    }
    return;
  }
  if (g_host->core && path.starts_with("/attachments/")) {
    g_host->core->attachment(std::string(target.substr(std::string_view("/attachments/").size())),
                             answerLater(request));
    return;
  }
  if (g_host->core && path.starts_with("/backup/")) {
    g_host->core->backup(std::string(path.substr(std::string_view("/backup/").size())),
                         answerLater(request));
    return;
  }
  // Anything not routed above is an embedded interface file; a known file whose data does not
  // decompress is a 404 as well.
  const EmbeddedFile* file = findEmbeddedFile(path);
  std::optional<std::string> bytes = file ? decompress(*file) : std::nullopt;
  if (!bytes) {
    finishRequest(request, plainStatus(404, "Not found\n"));
    return;
  }
  const fs::path name(file->path);
  // Only the start document is rewritten: view texts first, then the current theme when the core
  // has one, then the policy as a meta element, each step taking the previous output.
  if (name.filename() == "index.html") {
    *bytes = withTexts(std::move(*bytes), msg::viewTextsForHtml());
    if (g_host->core) {
      if (auto theme = g_host->core->theme()) *bytes = withTheme(std::move(*bytes), *theme);
    }
    *bytes = withPolicyMeta(std::move(*bytes), g_host->policy);
  }
  // The MIME type is chosen from the embedded file's own name, not from the requested address.
  finishRequest(request, {200, std::string(mimeTypeFor(name)), std::move(*bytes), {}});
}

// ---- The bridge ----------------------------------------------------------------------------

std::string messageText(JSCValue* value) {
  // A message that is not a string gives empty text, which is then passed on as it is.
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void replyWith(WebKitScriptMessageReply* reply, JSCValue* like, const std::string& text) {
  // The answer string is made in the JavaScript context of the message value, which is why that
  // value is kept alive until the reply.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(like), text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

// A request of the core's protocol: answered with the core's answer message.
gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) {
  // Refused while the core is missing or the view shows anything but the own origin; returning
  // TRUE tells WebKit the reply has been handled.
  if (!g_host->core || !g_host->view || !pageIsOurs(g_host->view)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  std::string text = messageText(value);
  // The reply and the message value each gain a reference because the core answers later on its
  // own thread; both are dropped on the main thread after replying.
  webkit_script_message_reply_ref(reply);
  g_object_ref(value);
  g_host->core->request(std::move(text), [reply, value](std::string answer) {
    onMainThread([reply, value, answer = std::move(answer)] {
      replyWith(reply, value, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(value);
    });
  });
  return TRUE;
}

void destroyWindowSoon() {
  // An idle source lets the current handler, often a script message still being answered, finish
  // before the window goes; the check skips a window destroyed in the meantime.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (g_host->window && !g_host->destroyed) gtk_widget_destroy(g_host->window);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// A system notification: {"title", "options": {"body", "tag"}} as a web page's Notification.
void notify(const Json& message) {
  std::string title = message.value("title", std::string());
  // A missing or empty title falls back to the product name.
  if (title.empty()) title = PRODUCT_NAME;
  const Json options = message.value("options", Json::object());
  GNotification* n = g_notification_new(title.c_str());
  if (auto body = options.find("body"); body != options.end() && body->is_string()) {
    g_notification_set_body(n, body->get<std::string>().c_str());
  }
  std::string id;
  // The tag becomes the GIO notification id, so a later notification with the same tag replaces
  // the earlier one; without a tag GIO gets nullptr and picks its own id.
  if (auto tag = options.find("tag"); tag != options.end() && tag->is_string()) id = *tag;
  g_application_send_notification(G_APPLICATION(g_host->app), id.empty() ? nullptr : id.c_str(), n);
  g_object_unref(n);
}

// A platform service the interface asks for ({"op", …}); the answer is JSON text, or an error.
Result<Json> hostService(const Json& message) {
  const std::string op = message.value("op", std::string());
  // Taken once for all operations; only the window operations use it.
  GtkWindow* window = GTK_WINDOW(g_host->window);
  if (op == "appInfo") {
    return Json{{"name", PRODUCT_NAME},
                {"version", APP_VERSION},
                {"identifier", APPLICATION_ID},
                {"window", WINDOW_LABEL}};
  }
  if (op == "currentDeepLinks") {
    // Links from the first start are handed out once; later calls get an empty array, and links of
    // later launches arrive as deep-link events instead.
    Json links = g_host->startLinks;
    g_host->startLinks.clear();  // kept for the first request only
    return links;
  }
  if (op == "apple_notes_finish") {
    // Also how the interface learns whether Apple Notes can be read here at all.
    if (!g_host->appleNotes->available()) return Error{"Apple Notes is not available here"};
    g_host->appleNotes->finish();
    return Json(nullptr);
  }
  if (op == "relaunch") {
    // The process starts again once the window is gone and everything is written.
    g_host->relaunch = true;
    destroyWindowSoon();
    return Json(nullptr);
  }
  if (op == "destroyWindow") {
    destroyWindowSoon();
    return Json(nullptr);
  }
  if (op == "focusWindow") {
    gtk_window_present(window);
    return Json(nullptr);
  }
  if (op == "setDarkTitleBar") {
    // The window's own parts (buttons, frame) follow the interface's palette.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 message.value("dark", false) ? TRUE : FALSE, nullptr);
    return Json(nullptr);
  }
  if (op == "toggleMaximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return Json(nullptr);
  }
  if (op == "startDrag") {
    // The move starts with button 1 at the pointer's current screen position, as if a title bar
    // had been pressed there.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(g_host->window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Error{"no pointer"};
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  }
  if (op == "openAddress") {
    const std::string url = message.value("url", std::string());
    // openAddressAllowed checks the address against the configured backend before any browser is
    // asked.
    if (!openAddressAllowed(url, g_host->backend)) return Error{"address not allowed"};
    openInBrowser(url);
    return Json(nullptr);
  }
  if (op == "print") {
    // run_dialog returns once the dialog is done, so the operation can be released right after.
    WebKitPrintOperation* print = webkit_print_operation_new(g_host->view);
    webkit_print_operation_run_dialog(print, window);
    g_object_unref(print);
    return Json(nullptr);
  }
  if (op == "notificationPermission" || op == "requestNotificationPermission") {
    // The desktop decides per application, outside the window: sending is always allowed here.
    return Json("granted");
  }
  if (op == "notify") {
    notify(message);
    return Json(nullptr);
  }
  // Unknown operations get an error that names them.
  return Error{"unknown host operation " + op};
}

// ---- Updates
// -------------------------------------------------------------------------------------

// Fetches an address over HTTP(S), then calls `done` with the body (nothing on any failure or a
// status other than 200) on the main thread.
void fetch(const std::string& url, std::function<void(std::optional<std::string>)> done) {
  // soup_message_new gives nothing for an address it cannot parse; done then runs at once, before
  // fetch returns.
  SoupMessage* message = soup_message_new("GET", url.c_str());
  if (!message) return done(std::nullopt);
  // The callback is boxed on the heap for the C callback and taken back into a unique_ptr there,
  // so it is freed after it runs.
  auto* boxed = new std::function<void(std::optional<std::string>)>(std::move(done));
  soup_session_send_and_read_async(
      g_host->http, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
        // A missing message counts as status 0, which never matches 200.
        const guint status = message ? soup_message_get_status(message) : 0;
        std::optional<std::string> out;
        // Only a 200 with a body yields data; other statuses give nothing without a log line, and
        // transport errors are logged.
        if (body && status == 200) {
          gsize size = 0;
          const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
          out = std::string(bytes ? bytes : "", size);
        } else if (error) {
          std::cerr << "[host] update: " << error->message << "\n";
        }
        if (body) g_bytes_unref(body);
        g_clear_error(&error);
        (*done)(std::move(out));
      },
      boxed);
  // The session keeps its own hold on the message while it is sent.
  g_object_unref(message);
}

// The answer to checkUpdate: {"version"} of a newer version for this machine, or null (also for
// every failure: no network, an unreadable manifest, no entry for this platform).
void checkUpdate(std::function<void(Json)> answer) {
  // Without a manifest address or a usable key there is no check at all, only null.
  if (g_host->manifestUrl.empty() || !g_host->updateKey) return answer(nullptr);
  fetch(g_host->manifestUrl, [answer](std::optional<std::string> body) {
    if (!body) return answer(nullptr);
    // readManifest gives an error for an unreadable manifest, an empty value when nothing newer
    // exists for this platform, or the offer.
    auto offer = readManifest(*body, APP_VERSION, updatePlatform());
    if (!offer) {
      std::cerr << "[host] update: " << offer.message() << "\n";
      return answer(nullptr);
    }
    if (!offer->has_value()) return answer(nullptr);
    // The offer is kept for installOffer, which installs only what a check has found.
    g_host->offer = **offer;
    answer(Json{{"version", g_host->offer->version}});
  });
}

std::filesystem::path runningProgram() {
  std::error_code ec;
  // The link target of /proc/self/exe is this process's program; on error the path is empty.
  return fs::read_symlink("/proc/self/exe", ec);
}

// Downloads the offered update and installs it once its signature verifies.
void installOffer(std::function<void(Result<Json>)> answer) {
  if (!g_host->offer || !g_host->updateKey) return answer(Error{"no update offered"});
  // Copied, so a later check that replaces g_host->offer does not change the download in progress.
  const UpdateOffer offer = *g_host->offer;
  fetch(offer.url, [answer, offer](std::optional<std::string> archive) {
    if (!archive) return answer(Error{"the update could not be downloaded"});
    // installUpdate gets the archive, the offer, the key and the program to replace; its failure
    // message goes back to the page.
    Status installed = installUpdate(*archive, offer, *g_host->updateKey, runningProgram());
    if (!installed) {
      std::cerr << "[host] " << installed.message() << "\n";
      return answer(Error{installed.message()});
    }
    std::cerr << "[host] installed version " << offer.version << "\n";
    answer(Json(true));
  });
}

gboolean onHostMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer) {
  // The services are granted to the main window's pages of the own origin only.
  if (!g_host->view || !pageIsOurs(g_host->view)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  // Parsing without exceptions: bad JSON yields a discarded value, which is not an object and so
  // is refused below.
  Json message = Json::parse(messageText(value), nullptr, false);
  if (!message.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "bad message");
    return TRUE;
  }
  const std::string op = message.value("op", std::string());
  if (op == "apple_notes_export") {
    // The script runs on a thread of its own; its lines reach the page as "apple-notes-line"
    // events of the channel the interface named, in order, while it runs.
    const Json channel = message.value("channel", Json(0));
    webkit_script_message_reply_ref(reply);
    g_object_ref(value);
    // The thread copies the shared pointer, which keeps the exports object alive while the script
    // runs; the reply and value references are dropped on the main thread when it ends.
    std::thread([exports = g_host->appleNotes, channel, reply, value] {
      Status done = exports->exportNotes([channel](std::string line) {
        onMainThread([channel, line = std::move(line)] {
          hostEvent("apple-notes-line", Json{{"channel", channel}, {"line", line}});
        });
        // Delivery never reports failure here, so the export runs until the script ends.
        return true;
      });
      onMainThread([done, reply, value] {
        if (!done) {
          webkit_script_message_reply_return_error_message(reply, done.message().c_str());
        } else {
          // A finished export answers null; its content has already gone out as line events.
          replyWith(reply, value, "null");
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(value);
      });
    }).detach();
    return TRUE;
  }
  if (op == "checkUpdate" || op == "installUpdate") {
    webkit_script_message_reply_ref(reply);
    g_object_ref(value);
    // One completion for both operations, run on the main thread where fetch's callbacks arrive;
    // errors become error replies, values are sent as JSON text.
    auto finish = [reply, value](Result<Json> answer) {
      if (!answer) {
        webkit_script_message_reply_return_error_message(reply, answer.message().c_str());
      } else {
        replyWith(reply, value, answer->dump());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(value);
    };
    if (op == "checkUpdate") {
      // checkUpdate's Json, null or the offer, becomes a successful Result.
      checkUpdate([finish](Json offer) { finish(std::move(offer)); });
    } else {
      installOffer(finish);
    }
    return TRUE;
  }
  // Every other operation is answered at once, so its reply needs no extra reference.
  Result<Json> answer = hostService(message);
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.message().c_str());
  } else {
    replyWith(reply, value, answer->dump());
  }
  return TRUE;
}

// ---- Notifications ------------------------------------------------------------------------------

// The page's notifications (due reminders) become the desktop's, sent through GIO under the
// application's identity rather than by the web view.
gboolean onShowNotification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  const char* tag = webkit_notification_get_tag(notification);
  notify(Json{{"title", title ? title : ""},
              {"options", {{"body", body ? body : ""}, {"tag", tag ? tag : ""}}}});
  // TRUE keeps WebKit from showing the notification itself.
  return TRUE;
}

// The page may notify; it is asked for nothing else (camera, location …), which is refused.
gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Notification permission is granted only while the view shows the own origin; any other kind of
  // request, and any request from another page, is denied.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && pageIsOurs(view)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// ---- Policies -------------------------------------------------------------------------------

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // A request without an address is judged as the empty string.
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  switch (decideNavigation(uri)) {
    case Navigation::Allow:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);  // one window only
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    case Navigation::OpenInBrowser:
      // The view stays where it is; the address goes to the desktop's browser instead.
      webkit_policy_decision_ignore(decision);
      openInBrowser(uri);
      return TRUE;
    case Navigation::Cancel:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  // Reached only if decideNavigation gives a value outside its three cases; WebKit then decides.
  return FALSE;
}

fs::path downloadsFolder() {
  // XDG_DOWNLOAD_DIR is used only when it is absolute; otherwise GLib's download folder, and
  // failing that Downloads in the home folder.
  if (const char* dir = std::getenv("XDG_DOWNLOAD_DIR"); dir && *dir == '/') return dir;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return dir;
  }
  return fs::path(g_get_home_dir()) / "Downloads";
}

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  const fs::path folder = downloadsFolder();
  std::error_code ec;
  // Errors from creating the folder are not checked here.
  fs::create_directories(folder, ec);
  // The suggested name is cleaned by safeFileName and passed with the folder to freeDestination,
  // which gives the target path.
  const fs::path target = freeDestination(folder, safeFileName(suggested ? suggested : ""));
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  // Overwriting is off, so a file already at the target is not replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  // When the path cannot become a file URI, no destination is set here.
  if (uri) webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void onDownloadFailed(WebKitDownload* download, GError*, gpointer) {
  // The mark lives on the download object itself and is read when it finishes.
  g_object_set_data(G_OBJECT(download), "quillmark-failed", GINT_TO_POINTER(1));
}

void onDownloadFinished(WebKitDownload* download, gpointer) {
  // Downloads refused at the start stay silent: the page hears only about downloads it was allowed
  // to make.
  if (g_object_get_data(G_OBJECT(download), "quillmark-refused")) return;
  const bool saved = !g_object_get_data(G_OBJECT(download), "quillmark-failed");
  // The page gets true when the file was saved and false when the download failed.
  hostEvent("download-finished", saved);
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* raw = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // Both handlers are connected before any cancel, so a refused download's finish is still seen
  // and then ignored because of its mark.
  g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), nullptr);
  if (!raw || !downloadAllowed(raw)) {
    g_object_set_data(G_OBJECT(download), "quillmark-refused", GINT_TO_POINTER(1));
    webkit_download_cancel(download);
    return;
  }
  // Only allowed downloads get to choose a destination.
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
}

// ---- The window ------------------------------------------------------------------------------

// The interface saves what is pending, then asks for the window to go (destroyWindow).
void requestClose() {
  if (g_host->destroyed) return;
  // A second request while one is pending does nothing, as does one after the window is gone.
  if (g_host->closeRequested) return;
  g_host->closeRequested = true;
  // A page that is not the interface cannot save anything, so the window goes without waiting.
  if (!g_host->view || !pageIsOurs(g_host->view)) {
    destroyWindowSoon();
    return;
  }
  hostEvent("close-requested", nullptr);
  // The id is kept so onWindowDestroyed can remove the timer when the page answers with
  // destroyWindow in time.
  g_host->closeTimer = g_timeout_add(
      kCloseGraceMs,
      [](gpointer) -> gboolean {
        // Cleared first so onWindowDestroyed does not try to remove a source that is already
        // ending.
        g_host->closeTimer = 0;
        std::cerr << "[host] the interface did not answer the close request; closing\n";
        destroyWindowSoon();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer) {
  requestClose();
  return TRUE;  // the interface decides when it goes
}

void onWindowDestroyed(GtkWidget*, gpointer) {
  // From here on runInPage, requestClose and the window operations see no window.
  g_host->destroyed = true;
  g_host->window = nullptr;
  g_host->view = nullptr;
  // A pending close timer is removed so it cannot fire for a window that no longer exists.
  if (g_host->closeTimer) g_source_remove(g_host->closeTimer);
  g_host->closeTimer = 0;
}

// Makes the floating header bar with the window buttons transparent and flat, and lets the empty
// title bar take no height.
const char* kWindowStyle = R"css(
headerbar.quillmark-controls {
  background: transparent;
  border: none;
  box-shadow: none;
  min-height: 0;
  padding: 2px 4px;
}
.quillmark-titlebar { min-height: 0; }
)css";

WebKitWebView* buildWindow() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Two handlers that reply: one carries the core's protocol, the other the host services; nullptr
  // registers them in the default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillmark",
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillmarkHost",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quillmark",
                   G_CALLBACK(onBridgeMessage), nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quillmarkHost",
                   G_CALLBACK(onHostMessage), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // Developer tools and console output to stdout are on only under automation.
  webkit_settings_set_enable_developer_extras(settings, g_host->automation);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_host->automation);
  // Scripts cannot open windows by themselves, and swipe gestures do not navigate back or forward.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->context, "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", g_host->automation, nullptr));
  // The view holds its own references to the settings and the content manager.
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(onShowNotification), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
  // window.close() from the page takes the same saving path as the window's close button.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { requestClose(); }),
                   nullptr);

  GtkWidget* window = gtk_application_window_new(g_host->app);
  gtk_window_set_title(GTK_WINDOW(window), std::string(PRODUCT_NAME).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
  GdkGeometry min{};
  min.min_width = WINDOW_MIN_WIDTH;
  min.min_height = WINDOW_MIN_HEIGHT;
  // Only the minimum size is hinted.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon_name(GTK_WINDOW(window), "quillmark");

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowStyle, -1, nullptr);
  // The provider is added for the whole screen, so its classes apply to any widget that carries
  // them.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The title bar is the interface's: an empty client-side title bar takes the system's place,
  // the content fills the whole window and the window buttons float over its top right corner.
  GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(empty), "quillmark-titlebar");
  // The empty box asks for no height, so the client-side title bar takes no room.
  gtk_widget_set_size_request(empty, -1, 0);
  gtk_window_set_titlebar(GTK_WINDOW(window), empty);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  GtkWidget* controls = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(controls), TRUE);
  // Nothing on the left of the colon: only the window buttons, on the right.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(controls), ":minimize,maximize,close");
  gtk_style_context_add_class(gtk_widget_get_style_context(controls), "quillmark-controls");
  gtk_widget_set_halign(controls, GTK_ALIGN_END);
  gtk_widget_set_valign(controls, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
  gtk_container_add(GTK_CONTAINER(window), overlay);

  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), nullptr);
  // The host's pointers and flags are set for this window; under automation a new window can be
  // built after an earlier one was destroyed.
  g_host->window = window;
  g_host->view = view;
  g_host->destroyed = false;
  g_host->closeRequested = false;
  gtk_widget_show_all(window);
  // The load starts after the window is shown; onSchemeRequest serves the page.
  webkit_web_view_load_uri(view, std::string(START_PAGE).c_str());
  return view;
}

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer) {
  // The automation session gets the live view when there is one, and a new window otherwise.
  if (g_host->view && !g_host->destroyed) return g_host->view;
  return buildWindow();
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(PRODUCT_NAME).c_str());
  webkit_application_info_set_version(info, 1, 0, 8);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Each session asks for its web view through this handler.
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), nullptr);
}

fs::path dataFolder() {
  // The per-user data folder, used by the core and, below it, by the web view's storage.
  return fs::path(g_get_user_data_dir()) / "quillmark";
}

void buildContext() {
  // The web view's own storage stays apart from the notes' databases.
  const fs::path webData = dataFolder() / "webkit";
  const fs::path webCache = fs::path(g_get_user_cache_dir()) / "quillmark" / "webkit";
  // The web view's data and cache folders are set explicitly under the application's own folders.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webData.c_str(), "base-cache-directory", webCache.c_str(), nullptr);
  g_host->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Every request under the own scheme, for interface files, attachments, uploads, backups and
  // export files, goes through onSchemeRequest.
  webkit_web_context_register_uri_scheme(g_host->context, std::string(ASSET_SCHEME).c_str(),
                                         onSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_host->context);
  // Marked secure and CORS-enabled so pages under the scheme count as a secure context and can
  // fetch from it.
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(ASSET_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(ASSET_SCHEME).c_str());
  g_signal_connect(g_host->context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  // Notifications are the application's to send: granted to its own origin from the start.
  WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(std::string(START_PAGE).c_str());
  GList* allowed = g_list_append(nullptr, own);
  // The own origin is granted notifications up front, with no disallowed origins; the list holds
  // only borrowed pointers, so it is freed before the origin is released.
  webkit_web_context_initialize_notification_permissions(g_host->context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(own);
  if (g_host->automation) {
    // Remote automation is allowed only with --automation.
    webkit_web_context_set_automation_allowed(g_host->context, TRUE);
    g_signal_connect(g_host->context, "automation-started", G_CALLBACK(onAutomationStarted),
                     nullptr);
  }
}

// ---- Start-up ----------------------------------------------------------------------------------

// The core starts on a thread of its own with a large stack (opening and loading the local
// database runs deep), and the main thread waits for it.
bool startCore() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u << 20 is 8 MiB.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void*) -> void* {
        // The thread fills g_host->core, or leaves it empty and writes startError; the main thread
        // reads both only after pthread_join.
        g_host->core = HostCore::start(
            dataFolder(),
            [](std::string message) {
              // Core messages come from its threads and are posted to the main thread before
              // reaching the page.
              onMainThread([message = std::move(message)] { toPageBridge(message); });
            },
            g_host->automation, g_host->startError,
            std::make_shared<AppleNotesHostSource>(g_host->appleNotes));
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    g_host->startError = "cannot create the start-up thread";
    return false;
  }
  // The main thread blocks here until the core has started or failed.
  pthread_join(thread, nullptr);
  return g_host->core != nullptr;
}

std::vector<std::string> argumentsOf(GApplicationCommandLine* cmdline) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  // Index 0, the program name, is skipped.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  return args;
}

int onCommandLine(GApplication*, GApplicationCommandLine* cmdline, gpointer) {
  const std::vector<std::string> args = argumentsOf(cmdline);
  const std::vector<std::string> links = deepLinksIn(args);
  // GApplication hands the command line of a second launch to the running instance, where started
  // is already true.
  if (g_host->started) {
    // A later start of the application (the desktop opening a quillmark:// address): its links
    // go to the running window, which comes to the front.
    if (!links.empty()) hostEvent("deep-link", links);
    if (g_host->window && !g_host->destroyed) gtk_window_present(GTK_WINDOW(g_host->window));
    return 0;
  }
  g_host->started = true;
  // Kept for the page's currentDeepLinks request.
  g_host->startLinks = links;
  if (!startCore()) {
    std::cerr << "[host] cannot start: " << g_host->startError << "\n";
    // The same code is set for the invoking command line and returned.
    g_application_command_line_set_exit_status(cmdline, 101);
    return 101;
  }
  // The context is built only once the core runs, since its scheme handler and bridge use the
  // core.
  buildContext();
  // Under automation the window is made when the session asks for it.
  if (!g_host->automation) buildWindow();
  // Until the automation session asks for its window, nothing holds the application open.
  if (g_host->automation) g_application_hold(G_APPLICATION(g_host->app));
  return 0;
}

}  // namespace

int runDesktopHost(int argc, char** argv) {
  Host host;
  // g_host points into this stack frame and is cleared before returning; every callback reaches
  // the host through it.
  g_host = &host;
  for (int i = 1; i < argc; ++i) {
    // Read directly because GApplication parses options only later, inside g_application_run.
    if (std::string_view(argv[i]) == "--automation") host.automation = true;
  }
  // Backend addresses come only from the environment; the content policy is built from them.
  if (const char* base = std::getenv("QUILLMARK_BACKEND_URL")) host.backend.baseUrl = base;
  if (const char* project = std::getenv("QUILLMARK_BACKEND_PROJECT_URL")) {
    host.backend.projectUrl = project;
  }
  host.policy = hostContentSecurityPolicy(host.backend);
  // The update manifest lives at the web app's origin; updates are signed with the key the build
  // was configured with. Under automation both may come from the environment (tests).
  std::string origin = QUILLMARK_WEB_APP_ORIGIN;
  std::string updateKey = QUILLMARK_UPDATE_KEY;
  if (host.automation) {
    // These overrides apply only under automation; otherwise the built-in values stand.
    if (const char* o = std::getenv("QUILLMARK_WEB_APP_ORIGIN")) origin = o;
    if (const char* k = std::getenv("QUILLMARK_UPDATE_KEY")) updateKey = k;
  }
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // Trailing slashes were trimmed so the manifest path is joined with exactly one; an empty origin
  // leaves manifestUrl empty, which turns update checks off.
  if (!origin.empty()) host.manifestUrl = origin + "/download/latest.json";
  if (!updateKey.empty()) {
    if (auto key = parseMinisignKey(updateKey)) {
      host.updateKey = *key;
    } else {
      // An unusable key is logged, and update checks stay off.
      std::cerr << "[host] the update key is not usable: " << key.message() << "\n";
    }
  }
  // Update requests time out after 60 seconds.
  host.http = soup_session_new_with_options("timeout", 60, nullptr);
  // Apple Notes is read by its script runner, which only macOS has; tests name a stand-in.
  std::string runner;
#ifdef __APPLE__
  runner = "/usr/bin/osascript";
#endif
  // Only automation may name another runner; on other platforms without one the runner stays
  // empty.
  if (host.automation) {
    if (const char* r = std::getenv("QUILLMARK_APPLE_NOTES_RUNNER")) runner = r;
  }
  host.appleNotes =
      std::make_shared<AppleNotesExports>(runner, std::filesystem::temp_directory_path());

  // With HANDLES_COMMAND_LINE every launch, first or later, arrives in onCommandLine.
  host.app = gtk_application_new(APPLICATION_ID, G_APPLICATION_HANDLES_COMMAND_LINE);
  // Known, so that option parsing lets it through; not shown in --help (tests only).
  g_application_add_main_option(G_APPLICATION(host.app), "automation", 0, G_OPTION_FLAG_HIDDEN,
                                G_OPTION_ARG_NONE, "Let WebKitWebDriver drive the window", nullptr);
  g_signal_connect(host.app, "command-line", G_CALLBACK(onCommandLine), nullptr);
  // The automation run releases its hold when the driver's window is gone.
  g_signal_connect(host.app, "window-removed",
                   G_CALLBACK(+[](GtkApplication* app, GtkWindow*, gpointer) {
                     // Releases the hold taken in onCommandLine, so the application can end once
                     // its window is gone.
                     if (g_host->automation) g_application_release(G_APPLICATION(app));
                   }),
                   nullptr);
  // Returns once the application has no windows and no holds left.
  const int status = g_application_run(G_APPLICATION(host.app), argc, argv);
  // The core is shut down and released before anything runs again, so its writes finish and its
  // data folder is free.
  if (host.core) host.core->shutdown();
  host.core.reset();  // lets the data folder go for the next start
  const bool relaunch = host.relaunch;
  // The context exists only if start-up got that far.
  if (host.context) g_object_unref(host.context);
  g_object_unref(host.http);
  g_object_unref(host.app);
  // Cleared so nothing reaches the host after this frame ends.
  g_host = nullptr;
  if (relaunch) {
    const std::filesystem::path program = runningProgram();
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    for (int i = 1; i < argc; ++i) {
      // The same arguments are passed again except deep-link addresses, so those are not opened a
      // second time.
      if (std::string_view(argv[i]).rfind("quillmark://", 0) != 0) args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    std::cerr << "[host] cannot start again: " << std::strerror(errno) << "\n";
  }
  return status;
}

}  // namespace qm::host
