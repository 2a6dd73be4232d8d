/*
 * Runs the studio's windows on GTK and WebKit and carries data between their pages and the rest of
 * the program. Pages load through serve_asset. Their commands arrive in serve_bridge, which checks
 * the caller, reads the body and either runs a page operation or hands on a Call, whose answer
 * comes back through its respond callback. Events go the other way, as a script evaluated in each
 * view that listens. The window map and its subscriptions belong to the UI thread, the one that
 * constructs the host; calls that may come from other threads hop there through on_ui.
 */
#include "host/gtk_host.h"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cstdio>
#include <future>

#include "config/embedded_assets.h"
#include "config/page_policy.h"
#include "host/bridge_guard.h"
#include "host/bridge_page_ops.h"
#include "host/bridge_script.h"
#include "ipc/json_limits.h"
#include "main/dispatcher.h"
#include "main/file_dialogs.h"
#include "windows/window_set.h"

// The icon's bytes, generated from icons/ at build time.
extern const unsigned char brindle_app_icon[];
extern const std::size_t brindle_app_icon_size;

namespace brindle {

namespace {

// Page commands carry at most a few MiB of JSON; the largest raw body is a PNG
// of about 20 MiB. Reading stops past this, whatever the page sends.
constexpr std::size_t kMaxBridgeBody = 33 * 1024 * 1024;
// Commands with this prefix are answered in serve_bridge itself: "__page:window.title" runs the
// operation "window.title".
constexpr std::string_view kPageOpPrefix = "__page:";

// Makes one window's token: 24 random bytes written as 48 lowercase hexadecimal digits, which need
// no escaping in a script or an HTTP header.
std::string random_token() {
  unsigned char bytes[24];
  // A call that fails or returns fewer bytes is repeated for the whole buffer, so a token is never
  // built from bytes left unfilled.
  while (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  // High half first: the byte 0xA7 becomes "a7".
  for (unsigned char b : bytes) out += hex[b >> 4], out += hex[b & 15];
  return out;
}

// Completes a request with a status, a type, a body and headers. A request can be finished only
// once, so each path through the callers must end in a single call.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // g_bytes_new copies the body, so the stream stays readable after `body` is gone.
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The page and the bridge have different origins, so WebKit lets the page read an answer only when
// these headers come with it. Refusals carry them too, or the page would see a failed fetch in
// place of the sentence. A new custom request header must be added to the allowed list, or the
// preflight fails.
std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "content-type, x-brindle-token, x-file-name, x-language"},
          {"Cache-Control", "no-store"}};
}

// A missing header reads as an empty string, which then fails the origin and token tests without a
// case of its own.
std::string header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? value : "";
}

// Reads the request body, stopping one byte past the limit so an oversized
// body is known without holding more of it.
std::optional<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  std::vector<std::uint8_t> out;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // No stream means an empty body, not an error; serve_bridge takes an empty JSON body as an empty
  // object.
  if (!stream) return out;
  std::uint8_t chunk[65536];
  // The test is <= because a body of exactly `limit` bytes needs one more read to tell whether the
  // stream ends there or goes on.
  while (out.size() <= limit) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    // A read that fails midway gives no body at all, so a cut-off command is not run as if it were
    // whole.
    if (n < 0) {
      g_object_unref(stream);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  if (out.size() > limit) return std::nullopt;
  return out;
}

// WebKit calls plain functions; `self` is the host given at registration, so the host must outlive
// the requests of its context.
void on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkHost*>(self)->serve_asset(request);
}
void on_bridge_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkHost*>(self)->serve_bridge(request);
}

// One per window, shared by its two signal handlers and freed in on_destroy_signal. The window
// pointer is borrowed: windows_ owns the Window.
struct WindowCallbackData {
  GtkHost* host;
  GtkHost::Window* window;
};

// TRUE keeps the window open; FALSE lets GTK go on to destroy it, which then raises the destroy
// signal.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<WindowCallbackData*>(data);
  return d->host->on_delete(d->window);
}

void on_destroy_signal(GtkWidget*, gpointer data) {
  auto* d = static_cast<WindowCallbackData*>(data);
  // This erases the Window from windows_ and so frees it; only `d` itself may be touched
  // afterwards.
  d->host->on_destroy(d->window);
  delete d;
}

// The prefixes end in a slash so that a longer host name that merely begins the same way does not
// match. That is why the bare origin, which has no slash, is compared on its own.
bool allowed_navigation(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  const std::string app = std::string(kAppOrigin) + "/";
  const std::string overlay = "https://" + overlay_host() + "/";
  // Frames may show the hosted overlay pages the policy lets them frame, and
  // the browser's own blank and inline documents.
  return u.starts_with(app) || u == kAppOrigin || u.starts_with(overlay) || u.starts_with("about:") ||
         u.starts_with("data:") || u.starts_with("blob:");
}

// TRUE says the decision was taken here. FALSE leaves it to WebKit's default, which is what
// allowed navigations and response decisions get.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Studio windows are made by create_window_ui, so a link or script that asks for another one is
  // ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(nav);
    if (!allowed_navigation(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The top frame stays on the app's own pages, whatever a page tries.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // The policy check also lets through the overlay, about:, data: and blob: addresses that frames
  // need. This one looks at the view's own address, which is the top frame's, and is stricter. It
  // runs at the start and again at commit, since a redirect can change the address in between.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !std::string_view(uri).starts_with(std::string(kAppOrigin) + "/")) webkit_web_view_stop_loading(view);
}

// With no view returned, WebKit has nowhere to open the new page and drops the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A window whose page process died would stay blank for good: say so on the
// studio's output and load the page again, as a browser tab offers to.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                       : "was ended";
  const char* uri = webkit_web_view_get_uri(view);
  // A page that takes its process down each time it loads is left blank after
  // a few tries rather than restarted forever.
  const auto reloads = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), "brindle-reloads"));
  // The count is kept on the view, so each window has its own: the first three deaths reload the
  // page, the fourth only writes the message.
  if (reloads >= 3) {
    std::fprintf(stderr, "brindle: the page process of %s %s again; not loading it again\n", uri ? uri : "a window",
                 why);
    return;
  }
  g_object_set_data(G_OBJECT(view), "brindle-reloads", GINT_TO_POINTER(reloads + 1));
  std::fprintf(stderr, "brindle: the page process of %s %s; loading the page again\n", uri ? uri : "a window", why);
  webkit_web_view_reload(view);
}

// Every window shows the application icon; without it windows simply have none.
void install_default_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // The pixbuf is complete only once the loader is closed, so both calls must succeed before it is
  // used.
  if (gdk_pixbuf_loader_write(loader, brindle_app_icon, brindle_app_icon_size, &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    // The pixbuf belongs to the loader and GTK takes its own reference, so it is not released
    // here.
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    g_warning("application icon unavailable: %s", error ? error->message : "unknown error");
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
}

}  // namespace

GtkHost::GtkHost(Services& services, const std::string& website_data_dir)
    : services_(services), ui_thread_(std::this_thread::get_id()) {
  install_default_icon();
  const std::string cache = website_data_dir + "/cache";
  // Everything WebKit stores for the pages goes under the given folder, with the cache in a
  // subfolder of it.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", website_data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Both schemes are registered with `this` and no destroy callback: WebKit keeps the pointer but
  // does not own the host.
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, std::string(kBridgeScheme).c_str(), on_bridge_request, this,
                                         nullptr);
  // Marking the schemes secure lets pages served from them count as secure content. Marking them
  // CORS-enabled lets a page's fetch cross from the app's scheme to the bridge's, under the
  // headers of cors_headers; without it WebKit refuses such a request outright.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kBridgeScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kBridgeScheme).c_str());
}

GtkHost::~GtkHost() {
  if (context_) g_object_unref(context_);
}

// Runs `fn` on the UI thread and returns its result, directly when already there, otherwise by
// queuing it and waiting. Because the caller waits, `fn` may capture the caller's locals by
// reference. For the same reason a caller must not hold a lock that the UI thread could be waiting
// for.
template <typename F>
auto GtkHost::on_ui(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (std::this_thread::get_id() == ui_thread_) return fn();
  struct Job {
    std::function<R()> fn;
    std::promise<R> promise;
  };
  // The job is on the heap because GLib passes a single pointer. The UI thread deletes it after
  // setting the promise, and the future stays valid because it shares the result's state, not the
  // job.
  auto* job = new Job{std::forward<F>(fn), {}};
  auto future = job->promise.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        // A promise of void takes no value, so the two cases cannot share one line.
        if constexpr (std::is_void_v<R>) {
          j->fn();
          j->promise.set_value();
        } else {
          j->promise.set_value(j->fn());
        }
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
  return future.get();
}

// For the UI thread only. The pointer is good until that window is destroyed, so it must not be
// kept across a return to the main loop.
GtkHost::Window* GtkHost::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Ties a request to its window by the view it came from, so the page has no say in which window it
// is taken for.
GtkHost::Window* GtkHost::find_by_view(WebKitWebView* view) {
  for (auto& [label, window] : windows_)
    if (window->view == view) return window.get();
  return nullptr;
}

bool GtkHost::window_exists(std::string_view label) {
  return on_ui([&] { return find(label) != nullptr; });
}

// Labels are the map's keys and therefore unique, so the count is 0 or 1.
std::size_t GtkHost::window_count(std::string_view label) {
  return on_ui([&]() -> std::size_t { return find(label) ? 1 : 0; });
}

std::vector<std::string> GtkHost::window_labels() {
  return on_ui([&] {
    std::vector<std::string> out;
    for (const auto& [label, window] : windows_) out.push_back(label);
    return out;
  });
}

HostResult GtkHost::create_window(const WindowRequest& request) {
  return on_ui([&] { return create_window_ui(request); });
}

// Builds a window in an order that matters: the bridge script is in place before the view exists,
// the signals are connected before anything loads, and the window is in windows_ before load_uri,
// so the page's first command finds it through find_by_view.
HostResult GtkHost::create_window_ui(const WindowRequest& request) {
  // Checked first because emplace would silently keep the old entry, and the new Window would be
  // freed while its widgets still pointed to it.
  if (find(request.label))
    return std::unexpected("Une fenêtre nommée « " + request.label + " » existe déjà.");
  auto window = std::make_unique<Window>();
  window->label = request.label;
  // Each window gets its own token, and serve_bridge compares with the token of the sending
  // window, so one window's token is of no use in another.
  window->token = random_token();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(kAppOrigin) + "/*";
  // The script, and the token inside it, goes only into documents under the app's origin; an
  // overlay page or a blank document does not get it. The list must end with a null pointer.
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge_script(window->label, window->token).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // The views show only the studio's own pages, whose previews start sound
  // when the user presses a control of the parent page: the press reaches the
  // preview frame as a message, which carries no user gesture, so sound must
  // not wait for one.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, content manager and policies can be set only while the view is being constructed,
  // hence g_object_new with properties.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "website-policies", policies, nullptr));
  // The view holds its own references now, so the local ones are dropped.
  g_object_unref(policies);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (g_getenv("BRINDLE_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Painted until the page draws itself, so a new window opens nearly black instead of flashing
  // white.
  GdkRGBA background{8 / 255.0, 8 / 255.0, 11 / 255.0, 1.0};
  webkit_web_view_set_background_color(window->view, &background);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window->window), request.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window->window), request.width, request.height);
  // Only the two minimum fields are filled; GDK_HINT_MIN_SIZE tells GTK to ignore the others.
  GdkGeometry hints{};
  hints.min_width = request.min_width;
  hints.min_height = request.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window->window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

  // Taking the raw pointer before the move below is sound: moving a unique_ptr does not move the
  // Window it owns.
  auto* data = new WindowCallbackData{this, window.get()};
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), data);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy_signal), data);

  // `window` is empty once moved into the map, so the remaining steps use this pointer.
  Window* raw = window.get();
  windows_.emplace(request.label, std::move(window));
  gtk_widget_show_all(raw->window);
  const std::string uri = std::string(kAppOrigin) + "/" + request.page;
  webkit_web_view_load_uri(raw->view, uri.c_str());
  return {};
}

// Finds the window and acts on it within one on_ui call, so it cannot be destroyed between the
// two. An unknown label is an error here.
HostResult GtkHost::with_window(std::string_view label, const std::function<void(Window&)>& action) {
  return on_ui([&]() -> HostResult {
    Window* window = find(label);
    if (!window) return std::unexpected(std::string("Fenêtre absente"));
    // The action may destroy the window, as request_close does, so nothing may read it after this
    // call.
    action(*window);
    return {};
  });
}

HostResult GtkHost::request_close(std::string_view label) {
  // Same road as the close button, without the delete event itself: GTK drops
  // a delete event while another window holds a grab (an open drop-down list),
  // and a termination request must not wait for the user to close a list.
  return with_window(label, [this](Window& w) {
    // on_delete returns TRUE when the close is prevented. Otherwise the destroy signal runs
    // on_destroy, which frees `w`; the call must stay the last use of it.
    if (!on_delete(&w)) gtk_widget_destroy(w.window);
  });
}

HostResult GtkHost::unminimize(std::string_view label) {
  return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

HostResult GtkHost::show(std::string_view label) {
  return with_window(label, [](Window& w) { gtk_widget_show(w.window); });
}

HostResult GtkHost::focus(std::string_view label) {
  return with_window(label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

HostResult GtkHost::set_inner_size(std::string_view label, int width, int height) {
  return with_window(label, [&](Window& w) { gtk_window_resize(GTK_WINDOW(w.window), width, height); });
}

// Delivers one event to one window, for the shell's events and the pages' own alike. Must run on
// the UI thread.
void GtkHost::push_event(Window& window, std::string_view event, const nlohmann::json& payload,
                         std::string_view source) {
  bool listened = false;
  // Several subscriptions may name the same event, but one push is enough: the page's dispatch
  // calls each matching handler itself.
  for (const auto& [id, name] : window.subscriptions) listened = listened || name == event;
  if (!listened) return;
  // The values travel as one JSON array, so quotes in a payload stay data. The array
  // ["viewer:busy",true,"@shell"] ends as __dispatch("viewer:busy",true,"@shell").
  auto text = ipc::dump_compact(nlohmann::json::array({std::string(event), payload, std::string(source)}));
  // An event that cannot be serialised is dropped without an error to the sender.
  if (!text) return;
  // The test on `b` covers a document in which the bridge script has not run.
  std::string script =
      "(function(a){var b=window.__BRINDLE_IPC__;if(b)b.__dispatch(a[0],a[1],a[2]);})(" + *text + ");";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

HostResult GtkHost::emit(std::string_view event, const nlohmann::json& payload) {
  return on_ui([&]() -> HostResult {
    for (auto& [label, window] : windows_) push_event(*window, event, payload, kShellSource);
    return {};
  });
}

// Unlike with_window, a label without a window counts as success: the event simply has no
// receiver.
HostResult GtkHost::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  return on_ui([&]() -> HostResult {
    if (Window* window = find(label)) push_event(*window, event, payload, kShellSource);
    return {};
  });
}

// Setting exiting_ makes on_delete stop asking whether a window may close. The code is stored
// first because run returns it as soon as the loop ends.
void GtkHost::exit(int code) {
  on_ui([&] {
    exit_code_ = code;
    exiting_ = true;
    gtk_main_quit();
  });
}

int GtkHost::run() {
  gtk_main();
  return exit_code_;
}

// Asks the program whether the window may close, both for the close button and for request_close.
// TRUE means it stays.
gboolean GtkHost::on_delete(Window* window) {
  if (exiting_) return FALSE;
  return handle_close_requested(services_, window->label) == CloseDecision::Prevent ? TRUE : FALSE;
}

// The pointer is compared as well as the label, so only the entry that really holds this window is
// removed. Erasing it frees the Window, its token and its subscriptions.
void GtkHost::on_destroy(Window* window) {
  auto it = windows_.find(window->label);
  if (it != windows_.end() && it->second.get() == window) windows_.erase(it);
}

void GtkHost::serve_asset(WebKitURISchemeRequest* request) {
  const EmbeddedAssets& assets = *services_.context->assets;
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // brindle://localhost/path?query → /path?query
  auto after_scheme = uri.find("://");
  std::string_view rest = after_scheme == std::string_view::npos ? uri : uri.substr(after_scheme + 3);
  auto slash = rest.find('/');
  rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  auto resolved = resolve_asset(assets, rest);
  // A missing asset ends the request as a load error, not as a page with a 404 status.
  if (!resolved) {
    GError* error = g_error_new_literal(g_quark_from_static_string("brindle"), 404, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body(resolved->bytes.begin(), resolved->bytes.end());
  // HTML is prepared again for each request, with system_random64 as the source of random numbers.
  // The policy comes from the same call as the page and must be sent with that very page.
  if (resolved->mime == "text/html") {
    auto page = prepare_html_page(std::move(body), services_.context->config.csp,
                                  assets.asset_csp_hashes(resolved->path), system_random64);
    body = std::move(page.html);
    headers.emplace_back("Content-Security-Policy", page.csp);
  } else {
    // Static files are public (the hosted overlay server serves the same ones);
    // this lets a sandboxed frame load a script by integrity.
    headers.emplace_back("Access-Control-Allow-Origin", "*");
  }
  finish(request, 200, resolved->mime, std::move(body), headers);
}

// A page operation's reach: its own window, and the events every window gets.
class GtkHost::WindowSide final : public PageSide {
 public:
  // Holds bare references, so it may live only for one operation on the UI thread, as in
  // serve_bridge.
  WindowSide(GtkHost& host, Window& window) : host_(host), window_(window) {}
  void push(std::optional<std::string> target, const std::string& event, const nlohmann::json& payload,
            const std::string& source) override {
    // The sending window is not left out; push_event then skips those that do not listen to the
    // event.
    for (auto& [label, w] : host_.windows_)
      if (!target || label == *target) host_.push_event(*w, event, payload, source);
  }
  std::string title() override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_.window));
    return t ? t : "";
  }
  void set_title(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window_.window), title.c_str()); }
  std::string theme() override {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    // Without GTK settings `dark` keeps its FALSE and the answer is "light".
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  }
  // GTK 3 has no per-window theme, but every studio window follows the same
  // stored theme: the application-wide preference makes the native parts the
  // page cannot style (an open drop-down list) match it.
  void set_theme(const std::string& theme) override {
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", theme == "dark" ? TRUE : FALSE, nullptr);
  }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(GTK_WINDOW(window_.window))) gtk_window_unmaximize(GTK_WINDOW(window_.window));
    else gtk_window_maximize(GTK_WINDOW(window_.window));
  }
  long long listen(const std::string& event) override {
    // Ids count up within each window and are not handed out again, so a late unlisten cannot
    // remove a newer subscription.
    const long long id = window_.next_subscription++;
    window_.subscriptions.emplace(id, event);
    return id;
  }
  // Erasing an unknown id does nothing, so unsubscribing twice does no harm.
  void unlisten(long long id) override { window_.subscriptions.erase(id); }

 private:
  GtkHost& host_;
  Window& window_;
};

// Answers one command from a page. The checks run from cheap to costly: the window and origin, the
// token, then the body and its form. Up to that point each refusal finishes the request directly;
// from `respond` on, the answer must go through it.
void GtkHost::serve_bridge(WebKitURISchemeRequest* request) {
  // Start-up benchmark mark: when the page first talks to the shell.
  static bool traced = false;
  if (!traced && g_getenv("BRINDLE_TRACE")) {
    traced = true;
    // GLib's monotonic time is in microseconds; the mark is printed in nanoseconds, so 1500
    // becomes 1500000.
    std::fprintf(stderr, "[trace] first-command %lld\n", static_cast<long long>(g_get_monotonic_time()) * 1000);
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = view ? find_by_view(view) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string origin = header(headers, "Origin");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto refuse = [&](guint status, const std::string& text) {
    finish(request, status, "text/plain; charset=utf-8", text, cors_headers());
  };
  // A request that belongs to no known view, or to a window already closed, is refused like a
  // foreign origin.
  if (!window || origin != kAppOrigin) return refuse(403, "Commande refusée : origine non autorisée.");
  // A preflight must be answered before the token check: the browser sends it without the custom
  // headers, so it has no token to show.
  if (method && std::string_view(method) == "OPTIONS") return finish(request, 204, "text/plain", "", cors_headers());
  if (!bridge_caller_allowed(origin, header(headers, "x-brindle-token"), window->token))
    return refuse(403, "Commande refusée : origine non autorisée.");

  const char* path = webkit_uri_scheme_request_get_path(request);
  // The page encodes the name, so "/__page%3Aevent.listen" becomes "__page:event.listen" after
  // this and the removal of the slash. A malformed escape gives null, hence an empty command.
  gchar* unescaped = g_uri_unescape_string(path ? path : "", nullptr);
  std::string command = unescaped ? unescaped : "";
  g_free(unescaped);
  if (!command.empty() && command.front() == '/') command.erase(0, 1);

  auto body = read_body(request, kMaxBridgeBody);
  if (!body) return refuse(413, "Commande trop volumineuse pour le pont de commandes.");

  const std::string content_type = header(headers, "Content-Type");
  Call call;
  call.command = command;
  call.label = window->label;
  // Only this type is kept as raw bytes; anything else is read as JSON, whatever it claims to be.
  if (content_type.starts_with("application/octet-stream")) {
    RawBody raw;
    raw.bytes = std::move(*body);
    // Names are lowercased so that a handler can look them up without regard to case. If a name
    // comes twice, the last value stays.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          std::string lower(name);
          for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
          static_cast<RawBody*>(data)->headers[lower] = value;
        },
        &raw);
    call.args = std::move(raw);
  } else {
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    // An empty body stands for {}. A valid JSON array, number or string is still refused, so
    // handlers may count on an object.
    auto parsed = text.empty() ? std::optional<nlohmann::json>(nlohmann::json::object()) : ipc::parse_json_limited(text);
    if (!parsed || !parsed->is_object())
      return refuse(400, "Arguments de la commande " + command + " illisibles : objet JSON en UTF-8 attendu.");
    call.args = std::move(*parsed);
  }

  // The answer may come after this function has returned, so the request is kept alive until then.
  // The reply below drops this reference, which means respond must be called exactly once: a
  // second call would release it twice, and none would leave the page waiting.
  g_object_ref(request);
  auto respond = [request](CommandResult result) {
    struct Reply {
      WebKitURISchemeRequest* request;
      CommandResult result;
    };
    // The reply is moved to the main context, since WebKit's request must be finished on the UI
    // thread while a handler may answer from another. It needs only the request, so the window may
    // have closed in the meantime.
    auto* reply = new Reply{request, std::move(result)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Reply*>(data);
          // A result is sent as JSON with 200. An error goes out as plain text with 400, and the
          // page's invoke throws that text as it is.
          if (r->result) {
            auto text = ipc::dump_compact(*r->result);
            if (text) finish(r->request, 200, "application/json", *text, cors_headers());
            else finish(r->request, 500, "text/plain; charset=utf-8", "Réponse impossible à sérialiser.", cors_headers());
          } else {
            finish(r->request, 400, "text/plain; charset=utf-8", r->result.error(), cors_headers());
          }
          g_object_unref(r->request);
          delete r;
          return G_SOURCE_REMOVE;
        },
        reply);
  };
  call.respond = respond;

  if (command.starts_with(kPageOpPrefix)) {
    const std::string op = command.substr(kPageOpPrefix.size());
    // The permission is looked up with the label of the window found from the view, not with
    // anything the page sent.
    if (!services_.context->permissions.allows(op, window->label))
      return respond(std::unexpected("Opération de page « " + op + " » non autorisée."));
    // A raw body has no named arguments, so a page operation sent that way is refused.
    const auto* args = std::get_if<nlohmann::json>(&call.args);
    if (!args) return respond(std::unexpected("Opération de page « " + op + " » : arguments JSON attendus."));
    WindowSide side(*this, *window);
    const auto& config = services_.context->config;
    return respond(run_page_operation(op, window->label, *args, side,
                                      AppIdentity{config.product_name, config.version, config.identifier}));
  }

  // False must mean that the handler has not answered and will not, as the request is answered
  // here instead. `command` is a separate copy, so it is still whole after the call is moved.
  if (!invoke_handler(services_, std::move(call)))
    respond(std::unexpected("Commande inconnue : " + command));
}

std::expected<void, std::string> GtkHost::write_clipboard(const std::string& text) {
  return on_ui([&]() -> std::expected<void, std::string> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return std::unexpected(std::string("Presse-papiers indisponible"));
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Asks the desktop to keep the text, so it can still be pasted after the studio has quit.
    gtk_clipboard_store(clipboard);
    return {};
  });
}

std::expected<void, std::string> GtkHost::open_uri(const std::string& uri) {
  return on_ui([&]() -> std::expected<void, std::string> {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The message is copied before the error that owns it is freed.
      std::string text = error ? error->message : "échec de l’ouverture";
      if (error) g_error_free(error);
      return std::unexpected(text);
    }
    return {};
  });
}

namespace {
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    // A new filter has a floating reference that the chooser takes over when it is added, so it is
    // not released here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Both letter cases: "*.[pP][nN][gG]".
      std::string pattern = "*.";
      // Only letters get a bracket pair; other characters are copied, so "mp4" gives
      // "*.[mM][pP]4".
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The studio is often started from a terminal or a launcher whose working
// folder means nothing to the user: open where their own files are.
void start_in_user_folder(GtkFileChooser* chooser) {
  // The documents folder can be null when the user has none set up, so the home folder is passed
  // along with it.
  const std::string folder =
      dialog_start_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

// Runs the dialog. A network place chosen in it has a URI but no local path:
// that is an answer of its own, not a cancel.
DialogChoice chosen_file(GtkFileChooserNative* native) {
  // This blocks until the user answers but runs a main loop of its own, so the windows go on
  // handling commands and events meanwhile.
  const bool accepted = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT;
  gchar* name = accepted ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)) : nullptr;
  DialogChoice out = dialog_choice(accepted, name);
  // g_free accepts the null left by a cancelled dialog or a place without a local path.
  g_free(name);
  return out;
}
}  // namespace

// Shows the save dialog and waits for the answer; a call from another thread blocks that thread
// until the user has chosen.
DialogChoice GtkHost::save_file(const SaveDialog& dialog) {
  return on_ui([&]() -> DialogChoice {
    const DialogButtons buttons = save_dialog_buttons(dialog.french);
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                    std::string(buttons.accept).c_str(), std::string(buttons.cancel).c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    // GTK then asks before an existing file is chosen, so a caller gets such a path only after the
    // user has agreed to replace it.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    start_in_user_folder(chooser);
    gtk_file_chooser_set_current_name(chooser, dialog.default_name.c_str());
    add_filters(chooser, dialog.filters);
    DialogChoice out = chosen_file(native);
    // A native chooser is not a widget owned by a window: the reference from its creation is the
    // caller's to release.
    g_object_unref(native);
    return out;
  });
}

// Works like save_file, without the suggested name and the overwrite question, which make sense
// only for a file about to be written.
DialogChoice GtkHost::open_file(const OpenDialog& dialog) {
  return on_ui([&]() -> DialogChoice {
    const DialogButtons buttons = open_dialog_buttons(dialog.french);
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                    std::string(buttons.accept).c_str(), std::string(buttons.cancel).c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    start_in_user_folder(chooser);
    add_filters(chooser, dialog.filters);
    DialogChoice out = chosen_file(native);
    g_object_unref(native);
    return out;
  });
}

}  // namespace brindle
