// Overlay links: the strict follow-alert check and the general command road,
// from their tables of cases.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "links/checks/overlay_link.h"

namespace {

using brindle::check_follow_alert_link;
using brindle::check_overlay_link;
using brindle::testing::TestShell;
using nlohmann::json;

// Feeds overlay links as text to two checks and compares the verdict, and for refusals the exact
// French message, then drives the same checks through shell commands that copy or open a link. The
// tables call the check functions directly with a fixed host, while the command tests go through a
// TestShell and read what reached its recorded clipboard and browser. The string constants below
// are shared by both groups and build on one another, so their order matters: namespace-scope
// strings in one source file are initialised from top to bottom.
const std::string kHost = "overlays.korrin.fr";
// 47 bytes: the four of "ovl_", then 43 that include a hyphen, an underscore and a capital. The
// table cases cut it to 46 bytes or stretch it to 48, and both are refused, so changing this
// length changes what those cases prove.
const std::string kToken = "ovl_" + std::string(40, 'a') + "-_Z";
const std::string kAlertPath = "/overlays/follow-alerts/overlay";
// The streamer name holds a dot, an underscore and a digit, so the plain accepted case also covers
// the punctuation the name may contain.
const std::string kAlert = "https://" + kHost + kAlertPath + "?streamer=ma.chaine_1&token=" + kToken;
// The strict check gives this one message for each refusal in its table, whatever the cause. The
// apostrophe is the typographic one, and the comparison is byte for byte.
const std::string kAlertError = "Lien d’alerte invalide.";

// The query is pasted in unencoded, so a case controls the exact bytes the check receives, escapes
// and stray characters included.
std::string alert(const std::string& query) { return "https://" + kHost + kAlertPath + "?" + query; }

TEST(FollowAlertLink, Table) {
  struct Case {
    std::string link;
    bool ok;
  };
  // Empty pairs between ampersands are skipped when the query is decoded, so the filler changes
  // the length and nothing else. The link is 123 bytes before filling and gets 389 more. The
  // subtraction is unsigned: a starting link longer than 512 bytes would wrap round to a huge
  // count.
  std::string padded = alert("streamer=a&token=" + kToken + "&");
  padded += std::string(512 - padded.size(), '&');
  // Scheme and host ignore case, ":443" vanishes as the default port and "/./" is resolved, so
  // those spellings pass. The path is compared with its case and escapes intact, so "%2D" does not
  // stand for a hyphen there. Query values are compared after decoding: "a%2Eb" becomes "a.b" and
  // passes, "a+b" becomes "a b" and fails. A bare "#" is refused because the parser keeps an empty
  // fragment apart from an absent one.
  const std::vector<Case> cases{
      {kAlert, true},
      {padded, true},                              // exactly 512 bytes
      {padded + "&", false},                       // 513
      {" " + kAlert, false},
      {kAlert + " ", false},
      {alert("streamer=a\u00a0b&token=" + kToken), false},
      {alert("streamer=a&token=" + kToken) + "\u2028", false},
      {alert("streamer=a&token=" + kToken) + "\u0085", false},
      {alert("streamer=a&token=" + kToken) + "\x7f", false},
      {"HTTPS://OVERLAYS.KORRIN.FR" + kAlertPath + "?streamer=a&token=" + kToken, true},
      {"https://" + kHost + "/overlays/Follow-alerts/overlay?streamer=a&token=" + kToken, false},
      {"https://" + kHost + ".""" + kAlertPath + "?streamer=a&token=" + kToken, false},  // trailing dot
      {"http://" + kHost + kAlertPath + "?streamer=a&token=" + kToken, false},
      {"https://" + kHost + ":8443" + kAlertPath + "?streamer=a&token=" + kToken, false},
      {"https://" + kHost + ":443" + kAlertPath + "?streamer=a&token=" + kToken, true},
      {"https://u@" + kHost + kAlertPath + "?streamer=a&token=" + kToken, false},
      {"https://:p@" + kHost + kAlertPath + "?streamer=a&token=" + kToken, false},
      {kAlert + "#", false},
      {"https://" + kHost + kAlertPath + "/?streamer=a&token=" + kToken, false},
      {"https://" + kHost + "/overlays/./follow-alerts/overlay?streamer=a&token=" + kToken, true},
      {"https://" + kHost + "/overlays/follow%2Dalerts/overlay?streamer=a&token=" + kToken, false},
      {alert("token=" + kToken + "&streamer=a"), true},
      {alert("streamer=a&&token=" + kToken + "&"), true},
      {alert("streamer=a&token=" + kToken + "&preview=1"), false},
      {alert("streamer=a&streamer=b&token=" + kToken), false},
      {alert("streamer=a"), false},
      {alert("Streamer=a&token=" + kToken), false},
      {"https://" + kHost + kAlertPath, false},
      {alert("streamer=&token=" + kToken), false},
      {alert("streamer=" + std::string(64, 'a') + "&token=" + kToken), true},
      {alert("streamer=" + std::string(65, 'a') + "&token=" + kToken), false},
      {alert("streamer=Ab&token=" + kToken), false},
      {alert("streamer=a-b&token=" + kToken), false},
      {alert("streamer=a%2Eb&token=" + kToken), true},
      {alert("streamer=a+b&token=" + kToken), false},
      {alert("streamer=a&token=" + kToken.substr(0, 46)), false},
      {alert("streamer=a&token=" + kToken + "a"), false},
      {alert("streamer=a&token=OVL_" + kToken.substr(4)), false},
      {alert("streamer=a&token=ovl_" + std::string(42, 'a') + "="), false},
      {alert("streamer=a&token=ovl_" + std::string(42, 'a') + "."), false},
      {"https://evil.example" + kAlertPath + "?streamer=a&token=" + kToken, false},
  };
  for (const auto& c : cases) {
    auto r = check_follow_alert_link(c.link, kAlertPath, kHost);
    EXPECT_EQ(r.has_value(), c.ok) << c.link;
    if (!r) EXPECT_EQ(r.error(), kAlertError);
  }
}

// The two paths differ in their rules: the first is refused when from_main is false and stops at
// 2048 bytes, the second is accepted with from_main false and runs to 4096. The first also refuses
// a title parameter that the second takes.
const std::string kCards = "https://" + kHost + "/overlay";
const std::string kLast = "https://" + kHost + "/overlays/last-follow/overlay";

TEST(OverlayLink, GeneralRoadTable) {
  struct Case {
    std::string link;
    bool from_main;
    std::string error;  // empty: accepted
  };
  // Pads a link to an exact byte count. The base must already have a query and leave room for the
  // seven bytes of "&title=": the last-follow link is 109 bytes, so 4096 takes 3980 letters.
  auto sized = [](std::string base, std::size_t size) {
    base += "&title=";
    base += std::string(size - base.size(), 'a');
    return base;
  };
  // A separate helper because the cards path refuses title; a long title would fail on the
  // parameter name and hide the length limit. Here 88 bytes plus "&x=" leave 1957 digits to reach
  // 2048.
  auto cards_sized = [](std::string base, std::size_t size) {
    base += "&x=";
    base += std::string(size - base.size(), '1');
    return base;
  };
  // The messages show which rule fired. Text that does not parse as a URL gives "Lien d’overlay
  // invalide" without a full stop, while a parsed link that breaks a rule gives it with one. An
  // unknown parameter name gets the singular "Paramètre", a repeated x or a decoded control
  // character the plural. A repeated token counts as no protected link at all. The top-gift path
  // on a foreign host still yields the alert message, so the path picks the road even when the
  // host is wrong. In the last case "%61" decodes to the first "a" of the token.
  const std::vector<Case> cases{
      {kCards + "?streamer=a&token=" + kToken, true, ""},
      {kCards + "?token=" + kToken, true, ""},
      {kCards, true, "Lien de cartes protégé requis."},
      {"https://evil.example/overlays/top-gift/overlay?streamer=a&token=" + kToken, true, "Lien d’alerte invalide."},
      {"https://" + kHost + "/overlays/top-gift/overlay?streamer=a&token=" + kToken, true, ""},
      {"https://" + kHost + "/overlays/top-gift/overlay?streamer=a&token=" + kToken, false, "Lien d’overlay invalide."},
      {kCards + "?token=" + kToken, false, "Lien d’overlay invalide."},
      {" https://" + kHost + "/overlays/top-gift/overlay?streamer=a&token=" + kToken, true, "Lien d’alerte invalide."},
      {sized(kLast + "?token=" + kToken, 4096), false, ""},
      {sized(kLast + "?token=" + kToken, 4097), false, "Lien d’overlay trop long."},
      {cards_sized(kCards + "?token=" + kToken, 2048), true, ""},
      {cards_sized(kCards + "?token=" + kToken, 2049), true, "Lien d’overlay trop long."},
      {" " + kCards + "?token=" + kToken, true, "Lien d’overlay invalide."},
      {kCards + "?token=" + kToken + "\t", true, "Lien d’overlay invalide."},
      {kCards + "?x=1\u00a0&token=" + kToken, true, "Lien d’overlay invalide."},
      {"/overlay?token=" + kToken, true, "Lien d’overlay invalide"},
      {"http://" + kHost + "/overlay?token=" + kToken, true, "Lien d’overlay invalide."},
      {"https://" + kHost + ":8443/overlay?token=" + kToken, true, "Lien d’overlay invalide."},
      {kCards + "?token=" + kToken + "#", true, "Lien d’overlay invalide."},
      {"HTTPS://OVERLAYS.KORRIN.FR:443/overlay?token=" + kToken, true, ""},
      {kCards + "/?token=" + kToken, true, "Lien d’overlay invalide."},
      {"https://" + kHost + "/Overlay?token=" + kToken, true, "Lien d’overlay invalide."},
      {kCards + "?Token=" + kToken, true, "Paramètre d’overlay invalide."},
      {kCards + "?X=1", true, "Paramètre d’overlay invalide."},
      {kCards + "?title=a&token=" + kToken, true, "Paramètre d’overlay invalide."},
      {kLast + "?title=a&token=" + kToken, false, ""},
      {kCards + "?token=" + kToken + "&token=" + kToken, true, "Lien de cartes protégé requis."},
      {kCards + "?x=1&x=2&token=" + kToken, true, "Paramètres d’overlay invalides."},
      {kCards + "?x=1&&token=" + kToken + "&", true, ""},
      {kCards + "?x=%0A&token=" + kToken, true, "Paramètres d’overlay invalides."},
      {kCards + "?x=%7F&token=" + kToken, true, "Paramètres d’overlay invalides."},
      {kCards + "?x=a+b%20c&token=" + kToken, true, ""},
      {kCards + "?token=ovl_%61" + kToken.substr(5), true, ""},
  };
  for (const auto& c : cases) {
    auto r = check_overlay_link(c.link, c.from_main, kHost);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.link << " → " << (r ? "" : r.error());
    } else {
      // Must stop the test on an unexpected success, since the next line reads the error, which
      // exists only when the check failed.
      ASSERT_FALSE(r) << c.link;
      EXPECT_EQ(r.error(), c.error) << c.link;
    }
  }
}

TEST(OverlayLinkCommand, CopiesAndOpensTheTextAsWritten) {
  TestShell shell;
  // Parsing would lower-case the scheme and host and drop ":443", so a command that passed on the
  // serialised URL instead of the given text would fail the comparisons below.
  const std::string link = "HTTPS://OVERLAYS.KORRIN.FR:443/overlay?x=%20&token=" + kToken;
  EXPECT_EQ(*shell.call("overlay_link", {{"action", "copy"}, {"link", link}}), (json{{"link", link}}));
  EXPECT_EQ(*shell.call("overlay_link", {{"action", "open"}, {"link", link}}), (json{{"link", link}}));
  // One entry in each list after one copy and one open shows that neither action also performs the
  // other.
  EXPECT_EQ(shell.host.clipboard, std::vector<std::string>{link});
  EXPECT_EQ(shell.host.opened, std::vector<std::string>{link});
  EXPECT_EQ(shell.call("overlay_link", {{"action", "Copy"}, {"link", link}}).error(), "Action d’overlay inconnue.");
  // A bad link is refused before the action is even looked at.
  EXPECT_EQ(shell.call("overlay_link", {{"action", "Copy"}, {"link", "x"}}).error(), "Lien d’overlay invalide");
  // Link and action are both valid here, so the calling window named by the third argument is the
  // sole reason for refusal.
  EXPECT_EQ(shell.call("overlay_link", {{"action", "copy"}, {"link", link}}, "journal").error(),
            "Action d’overlay non autorisée.");
  // Still the single entry from the first copy: the refused calls wrote nothing.
  EXPECT_EQ(shell.host.clipboard.size(), 1u);
}

TEST(OverlayLinkCommand, SelfTestTouchesNeitherClipboardNorBrowser) {
  // Constructing the shell with a report path puts it in self-test mode. The commands still report
  // success there, so the empty lists below cannot be explained by refusals.
  TestShell shell("/tmp/report.json");
  const std::string link = kCards + "?token=" + kToken;
  EXPECT_TRUE(shell.call("overlay_link", {{"action", "copy"}, {"link", link}}));
  EXPECT_TRUE(shell.call("overlay_link", {{"action", "open"}, {"link", link}}));
  EXPECT_TRUE(shell.call("copy_follow_alert_link", {{"link", kAlert}}, "overlay-follow-alerts"));
  EXPECT_TRUE(shell.host.clipboard.empty());
  EXPECT_TRUE(shell.host.opened.empty());
}

TEST(CopyFollowAlertLink, OnlyFromItsEditorAndOnlyValidLinks) {
  TestShell shell;
  // A valid link from the wrong window, then a bad link from the right one, so each refusal has a
  // single cause. The clipboard is checked before the successful call, which makes the final
  // one-entry comparison count that call alone.
  EXPECT_EQ(shell.call("copy_follow_alert_link", {{"link", kAlert}}, "main").error(),
            "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.");
  EXPECT_EQ(shell.call("copy_follow_alert_link", {{"link", kAlert + "#"}}, "overlay-follow-alerts").error(),
            kAlertError);
  EXPECT_TRUE(shell.host.clipboard.empty());
  // Success returns JSON null, unlike overlay_link, which returns the link in an object.
  EXPECT_EQ(*shell.call("copy_follow_alert_link", {{"link", kAlert}}, "overlay-follow-alerts"), nullptr);
  EXPECT_EQ(shell.host.clipboard, std::vector<std::string>{kAlert});
}

// The function answers true when it finds a byte that is not allowed, so the accepted name is the
// EXPECT_FALSE.
TEST(LinkBytes, StreamerAlphabet) {
  EXPECT_FALSE(brindle::has_byte_outside_lower_ident("a.b_9"));
  EXPECT_TRUE(brindle::has_byte_outside_lower_ident("A"));
}

}  // namespace
