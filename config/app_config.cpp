/*
 * Builds the program's fixed configuration in memory and turns parts of it into the forms their
 * users need. generated_context fills one ApplicationContext from literals and the deployment
 * constants. The updater defaults go through to_json into config.plugins, and
 * ApplicationContext::updater reads them back from there, so the two must agree on the JSON key
 * names. The content policy stays a list of directives until serialize_csp joins it into header
 * text. No function here keeps state between calls.
 */
#include "config/app_config.h"

#include <algorithm>

#include "config/deployment.h"

namespace brindle {

namespace {

// Empty pieces are dropped, so "a;;b;" gives a and b, and an empty text gives an empty list. When
// no separator is left, end becomes the size and the step to size + 1 ends the loop.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<CspDirective> build_policy() {
  std::vector<std::string> media;
  for (const auto& domain : media_domains()) media.push_back("https://*." + domain);
  const std::string host = overlay_host();

  std::vector<CspDirective> policy{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "blob:", "data:"}},
      {"connect-src", {"'self'", std::string(kBridgeOrigin), std::string(kBridgeLoopbackOrigin), "wss://" + host}},
      {"media-src", {"'self'", "blob:"}},
      {"font-src", {"'self'"}},
      {"frame-src", {"'self'", "https://" + host}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
  };
  // The media hosts go to two directives, so they are appended by name after the table is built;
  // media-src keeps just 'self' and blob:.
  for (auto& directive : policy) {
    if (directive.name == "img-src" || directive.name == "connect-src")
      directive.sources.insert(directive.sources.end(), media.begin(), media.end());
  }
  return policy;
}

UpdaterSettings default_updater_settings() {
  UpdaterSettings settings;
  // The double braces stay in the text as placeholders; only the host is filled in here. The
  // fields not set below keep the defaults of the struct.
  settings.endpoints = {std::string("https://") + deployment::update_host +
                        "/app/updates/{{target}}/{{arch}}/{{current_version}}"};
  settings.pubkey = deployment::update_pubkey;
  return settings;
}

nlohmann::json to_json(const UpdaterSettings& s) {
  nlohmann::json out = {
      {"endpoints", s.endpoints},
      {"pubkey", s.pubkey},
      {"signedVersionRequired", s.require_signed_version},
      {"windows", {{"installMode", s.install_mode}}},
  };
  // Written only when set, since updater() reads a missing key as false.
  if (s.dangerous_insecure_transport) out["dangerousInsecureTransportProtocol"] = true;
  return out;
}

}  // namespace

std::vector<std::string> media_domains() { return split(deployment::media_domains, ';'); }
std::string overlay_host() { return deployment::overlay_host; }

// Both names need an exact, case-sensitive match, so an empty list refuses everything.
bool PagePermissions::allows(std::string_view operation, std::string_view window_label) const {
  return std::find(operations.begin(), operations.end(), operation) != operations.end() &&
         std::find(windows.begin(), windows.end(), window_label) != windows.end();
}

UpdaterSettings ApplicationContext::updater() const {
  UpdaterSettings s = default_updater_settings();
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end()) return s;
  const auto& j = it->second;
  // A key missing from the JSON keeps the built-in value, but a key holding the wrong type makes
  // value() throw instead of falling back.
  s.endpoints = j.value("endpoints", s.endpoints);
  s.pubkey = j.value("pubkey", s.pubkey);
  s.require_signed_version = j.value("signedVersionRequired", true);
  s.dangerous_insecure_transport = j.value("dangerousInsecureTransportProtocol", false);
  return s;
}

std::string serialize_csp(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    // The separator goes before each directive but the first, which gives text such as
    // "default-src 'self'; object-src 'none'" with nothing trailing.
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

ApplicationContext generated_context(std::shared_ptr<const EmbeddedAssets> assets) {
  ApplicationContext ctx;
  auto& c = ctx.config;
  c.product_name = "Brindle";
  // The version stands three times in this function: here, as text in package_info, and as the
  // numbers 0, 27 and 0. Change them together.
  c.version = "0.27.0";
  c.identifier = "fr.korrin.brindle";
  c.windows.push_back(WindowDefinition{
      .label = "main", .page = "index.html", .title = "Brindle",
      .width = 1240, .height = 860, .min_width = 900, .min_height = 660});
  c.csp = build_policy();
  c.dev_url = "http://127.0.0.1:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/icon.ico", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  c.external_binaries = {"binaries/vey-engine"};
  c.plugins["updater"] = to_json(default_updater_settings());
  ctx.assets = std::move(assets);
  ctx.package_info = PackageInfo{.name = "Brindle", .version = "0.27.0", .major = 0, .minor = 27, .patch = 0,
                                 .authors = "",
                                 .description = "Application desktop TikTok Live, WebSocket et API de points",
                                 .crate_name = "brindle"};
  // These labels must equal the window labels exactly. Only main is defined in config.windows
  // above, yet the other labels need their entry here too, or allows() refuses them every
  // operation.
  ctx.permissions.windows = {"journal", "main", "overlay-follow-alerts", "overlay-last-follow",
                             "simulation", "viewer-merge", "viewer-points"};
  // The default set the front end can reach, plus title and theme. Nothing of
  // the clipboard, dialogs or updater: those stay inside the shell's commands.
  ctx.permissions.operations = {"app.name", "app.version", "app.identifier", "event.listen", "event.unlisten",
                                "event.emit", "event.emit_to", "window.title", "window.theme",
                                "window.set_title", "window.set_theme", "window.toggle_maximize"};
  return ctx;
}

}  // namespace brindle
