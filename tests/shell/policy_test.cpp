/*
 * Checks the values of the generated application context and the page preparation that builds on
 * its content policy. Each test makes its own context with a null argument, then reads the policy,
 * the window and package settings or the permission table from it. The nonce source is the one
 * state that outlives a test, so the exact nonce expected here depends on no other page having
 * drawn one before in the same process.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/page_policy.h"

namespace {

// The static count makes nonces predictable: the first call returns 42, the second 43.
std::uint64_t counter() {
  static std::uint64_t n = 41;
  return ++n;
}

TEST(SecurityPolicy, FixedDirectivesInOrder) {
  auto ctx = brindle::generated_context(nullptr);
  // The leading space lets the list be appended straight after another source; it serves both
  // img-src and connect-src.
  const std::string media =
      " https://*.tiktokcdn.com https://*.tiktokcdn-eu.com https://*.tiktokcdn-us.com https://*.ibytedtos.com "
      "https://*.ibyteimg.com";
  EXPECT_EQ(brindle::serialize_csp(ctx.config.csp),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:" +
                media + "; connect-src 'self' ipc://localhost http://ipc.localhost wss://overlays.korrin.fr" + media +
                "; media-src 'self' blob:; font-src 'self'; frame-src 'self' https://overlays.korrin.fr; "
                "object-src 'none'; base-uri 'self'");
}

TEST(SecurityPolicy, HashesAndFreshNoncesPerPage) {
  auto ctx = brindle::generated_context(nullptr);
  std::vector<brindle::HashRecord> hashes{{brindle::HashRecord::Kind::Script, "'sha256-X'"},
                                          {brindle::HashRecord::Kind::Script, "'sha256-Y'"}};
  // This page has no nonce placeholder, so it must not draw from the counter: style-src ends right
  // after 'unsafe-inline', and the next page still gets 42.
  auto plain = brindle::prepare_html_page("<p>", ctx.config.csp, hashes, counter);
  EXPECT_NE(plain.csp.find("script-src 'self' 'sha256-X' 'sha256-Y';"), std::string::npos);
  EXPECT_NE(plain.csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos);

  const std::string demo = "<style nonce=\"__BRINDLE_STYLE_NONCE__\">a{}</style>";
  auto first = brindle::prepare_html_page(demo, ctx.config.csp, hashes, counter);
  // Same input, but a new draw gives 43, so the two pages must differ.
  auto second = brindle::prepare_html_page(demo, ctx.config.csp, hashes, counter);
  EXPECT_EQ(first.html, "<style nonce=\"42\">a{}</style>");
  EXPECT_NE(first.csp.find("style-src 'self' 'unsafe-inline' 'nonce-42';"), std::string::npos);
  EXPECT_NE(second.html, first.html);
}

TEST(AppConfig, MainWindowAndPackage) {
  auto ctx = brindle::generated_context(nullptr);
  // An ASSERT, because the next line indexes the first window.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Brindle");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1240, 860));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 660));
  EXPECT_EQ(ctx.package_info.version, "0.27.0");
  EXPECT_EQ(ctx.package_info.description, "Application desktop TikTok Live, WebSocket et API de points");
  EXPECT_FALSE(ctx.updater().dangerous_insecure_transport);
  // The doubled braces are compared as plain text: the configuration holds the endpoint with its
  // placeholders unfilled.
  EXPECT_EQ(ctx.updater().endpoints.at(0), "https://points.korrin.fr/app/updates/{{target}}/{{arch}}/{{current_version}}");
}

TEST(PagePermissions, OnlyTheSevenWindowsGetPageOperations) {
  auto ctx = brindle::generated_context(nullptr);
  for (auto label : {"main", "journal", "simulation", "viewer-points", "viewer-merge", "overlay-last-follow",
                     "overlay-follow-alerts"}) {
    EXPECT_TRUE(ctx.permissions.allows("event.emit", label)) << label;
    EXPECT_TRUE(ctx.permissions.allows("window.set_title", label)) << label;
  }
  EXPECT_FALSE(ctx.permissions.allows("event.emit", "other"));
  // Being a known window is not enough: main passes the two operations above and is still refused
  // each of these.
  for (auto op : {"clipboard.write_text", "dialog.save", "updater.check", "window.close", "window.set_size",
                  "window.set_focus", "webview.create"})
    EXPECT_FALSE(ctx.permissions.allows(op, "main")) << op;
}

}  // namespace
