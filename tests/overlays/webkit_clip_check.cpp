// Plays the universe card's clip in WebKitGTK, the engine of the studio's
// previews: the real viewer cards page is loaded, its universe renderer is
// selected and played, and the program waits for the renderer to report the
// clip's end. The H.264 decoder comes from GStreamer (gstreamer1.0-libav);
// without it the renderer reports "error".
//   webkit_clip_check [--scheme] <dist> [timeout seconds]
// By default the page comes from a loopback HTTP server. With --scheme it
// comes from a custom URI scheme the way the studio's asset scheme serves it
// (whole files, secure and CORS-enabled). WebKitGTK's media player does not
// load a <video> source from a custom scheme, so there the page reads the
// clip into a blob first; this road checks that it does.
// Exit status 0 when the clip played to its end, 1 otherwise.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char kScheme[] = "brindle-check";

struct Check {
  std::string dist;
  WebKitWebView* view = nullptr;
  int status = 1;
  std::string last;
  gint64 deadline = 0;
};

bool ends_with(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

const char* mime_of(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},  {".json", "application/json"},
      {".png", "image/png"},  {".jpg", "image/jpeg"},     {".svg", "image/svg+xml"}, {".mp4", "video/mp4"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},   {".ttf", "font/ttf"},  {".otf", "font/otf"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (ends_with(path, suffix)) return type;
  }
  return "application/octet-stream";
}

// The file under dist for a request path, or nothing.
bool read_file(const Check& check, const std::string& path, std::string& body) {
  if (path.find("..") != std::string::npos) return false;
  std::ifstream in(check.dist + path, std::ios::binary);
  if (!in) return false;
  body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* check = static_cast<Check*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  if (!read_file(*check, path, body)) {
    GError* error = g_error_new_literal(g_quark_from_static_string("check"), 404, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                             static_cast<gssize>(body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_of(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_http(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  const auto* check = static_cast<Check*>(data);
  std::string body;
  if (std::strcmp(soup_server_message_get_method(message), "GET") != 0 || !read_file(*check, path, body)) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  soup_server_message_set_status(message, 200, nullptr);
  soup_server_message_set_response(message, mime_of(path), SOUP_MEMORY_COPY, body.data(), body.size());
}

// Selects and plays the renderer once the page published it, and answers its
// state as one line of JSON with a verdict: "ended" (the clip played to its
// end), "failed" or "waiting". A readiness that ran out of time while the
// media element kept loading without an error is a slow start, not a missing
// decoder: on a loaded machine GStreamer's first pipeline (audio sinks probed
// one by one on a display without sound, the decoder started) can take longer
// than the card waits. The check then plays again, as the studio's user would
// press replay, and the second play finds the clip loaded. A media error (no
// H.264 decoder, an unreadable source) fails at once.
constexpr char kProbe[] = R"JS(
(() => {
  const universe = window.cardsUniversePreview;
  if (!universe) return JSON.stringify({ verdict: "waiting", phase: "no renderer yet" });
  const video = document.querySelector("#universe-preview video");
  if (!window.clipCheckPlays) {
    window.clipCheckPlays = 1;
    universe.activate(true);
    universe.play();
  }
  const s = universe.state;
  let verdict = "waiting";
  if (s.phase === "ended") verdict = "ended";
  else if (s.phase === "error") {
    const slowStart = s.error === "Error: Univers video unavailable" && !video?.error;
    if (slowStart && window.clipCheckPlays < 12) {
      window.clipCheckPlays += 1;
      universe.play();
    } else verdict = "failed";
  }
  return JSON.stringify({ verdict, plays: window.clipCheckPlays, phase: s.phase, error: s.error, currentTime: s.currentTime,
    duration: s.duration, videoWidth: s.videoWidth, videoHeight: s.videoHeight, ended: s.ended, readyState: video?.readyState,
    networkState: video?.networkState, mediaError: video?.error?.code ?? null, mediaMessage: video?.error?.message ?? "",
    seconds: Math.round(performance.now() / 100) / 10 });
})()
)JS";

void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<Check*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    check->last = text;
    g_free(text);
    g_object_unref(value);
  } else {
    g_clear_error(&error);
  }
  const std::string& last = check->last;
  if (last.find("\"verdict\":\"ended\"") != std::string::npos) {
    check->status = 0;
    gtk_main_quit();
  } else if (last.find("\"verdict\":\"failed\"") != std::string::npos) {
    gtk_main_quit();
  }
}

gboolean tick(gpointer data) {
  auto* check = static_cast<Check*>(data);
  if (g_get_monotonic_time() > check->deadline) {
    std::fprintf(stderr, "webkit_clip_check: timed out\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_evaluate_javascript(check->view, kProbe, -1, nullptr, nullptr, nullptr, on_probe, check);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  const bool scheme = argc > arg && std::strcmp(argv[arg], "--scheme") == 0;
  if (scheme) ++arg;
  if (argc <= arg) {
    std::fprintf(stderr, "usage: webkit_clip_check [--scheme] <dist> [timeout seconds]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Check check;
  check.dist = argv[arg];
  const long timeout = argc > arg + 1 ? std::strtol(argv[arg + 1], nullptr, 10) : 120;
  check.deadline = g_get_monotonic_time() + static_cast<gint64>(timeout) * G_USEC_PER_SEC;

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  std::string base = std::string(kScheme) + "://localhost";
  SoupServer* server = nullptr;
  if (scheme) {
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, &check, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  } else {
    server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, serve_http, &check, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::fprintf(stderr, "webkit_clip_check: cannot listen: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
    GSList* uris = soup_server_get_uris(server);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    base = text;
    if (!base.empty() && base.back() == '/') base.pop_back();
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 540, 960);
  check.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(check.view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(check.view, (base + "/cards/preview.html?test=1").c_str());
  g_timeout_add(200, tick, &check);
  gtk_main();

  std::printf("%s\n", check.last.c_str());
  gtk_widget_destroy(window);
  g_object_unref(context);
  if (server) g_object_unref(server);
  return check.status;
}
