// Baseline for the start-up benchmark: a bare WebKitGTK window that serves the
// same built page from a custom scheme straight from disk, with the same page
// bridge script, and nothing else. It prints the monotonic time of the page's
// first command and runs until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "host/bridge_script.h"

namespace {

std::string dist;

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string mime(const std::string& path) {
  auto ends = [&](const char* s) { return path.size() >= strlen(s) && path.compare(path.size() - strlen(s), std::string::npos, s) == 0; };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream in(dist + path, std::ios::binary);
  if (!in) in.open(dist + "/index.html", std::ios::binary), path = "/index.html";
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), body.size(), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), mime(path).c_str());
  g_object_unref(stream);
}

void command(WebKitURISchemeRequest* request, gpointer) {
  // Mark the first command, then keep the page running like the studio does
  // (the benchmark ends both after the same settling time); answer JSON false.
  static bool marked = false;
  if (!marked) {
    marked = true;
    std::printf("first-command %lld\n", now_ns());
    std::fflush(stdout);
  }
  GInputStream* stream = g_memory_input_stream_new_from_data("false", 5, nullptr);
  webkit_uri_scheme_request_finish(request, stream, 5, "application/json");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  dist = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "brindle", serve, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", command, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"brindle", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(brindle::bridge_script("main", "bench").c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "brindle://localhost/index.html");
  gtk_main();
  return 0;
}
