// PNG export of gift compositions: the outer shape of the body, the file name
// offered, the dialog, the extension rule and the self-test shortcut.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "file_fixture.h"
#include "gifts/png_export.h"
#include "gifts/png_shape.h"
#include "main/dispatcher.h"
#include "main/file_dialogs.h"

namespace {

using brindle::testing::FileCommandTest;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// One text covers a wrong size, signature, first chunk or ending. Dimensions have their own text,
// given only once all of these are right.
const std::string kInvalid = "Image PNG invalide ou trop volumineuse.";
const std::string kDimensions = "Dimensions PNG invalides.";
const std::string kExtension = "Choisis un nom de fichier se terminant par .png.";

// Writes v with its highest byte first, as PNG stores its integers: 1800 is 0x708 and becomes 00
// 00 07 08. The four bytes starting at `at` must already exist in b.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// Signature, IHDR (with a made-up CRC: only IEND's is looked at), filler so
// the body has `size` bytes, then the empty IEND chunk.
Bytes png(std::uint32_t width, std::uint32_t height, std::size_t size = 45) {
  const Bytes head{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
  const Bytes tail{0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The size must be at least 45, or the writes below would leave the buffer: 33 bytes up to the
  // end of IHDR and 12 for IEND. At exactly 45 no filler remains.
  Bytes b(size, 0x5A);
  std::copy(head.begin(), head.end(), b.begin());
  // The head takes 16 bytes, so the width starts at 16 and the height at 20. The nine bytes zeroed
  // after them are the five remaining IHDR bytes and its four CRC bytes.
  put_be32(b, 16, width);
  put_be32(b, 20, height);
  std::fill(b.begin() + 24, b.begin() + 33, 0);
  std::copy(tail.begin(), tail.end(), b.end() - 12);
  return b;
}

TEST(PngShape, SizeSignatureEndAndDimensions) {
  struct Case {
    std::string name;
    Bytes body;
    std::string refusal;  // empty: accepted
  };
  // Both helpers take the body by value, so the shared smallest image stays intact for the other
  // cases.
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto plus_byte = [](Bytes b) {
    b.push_back(0);
    return b;
  };
  const Bytes smallest = png(320, 1800);
  // Limits are inclusive: 45 to 20,971,520 bytes (20 x 1024 x 1024) and 320 to 1800 for each side.
  // The 44-byte body loses its first byte, so its ending is still intact. The 65536 + 320 width
  // would pass as 320 if only its low 16 bits were read. The 1 x 1 image with a broken signature
  // fixes the order of the checks.
  const std::vector<Case> cases{
      {"45 bytes, 320 x 1800", smallest, ""},
      {"44 bytes", Bytes(smallest.begin() + 1, smallest.end()), kInvalid},
      {"empty", Bytes{}, kInvalid},
      {"20 MiB", png(1800, 320, 20'971'520), ""},
      {"20 MiB + 1", png(1800, 320, 20'971'521), kInvalid},
      {"a byte after IEND", plus_byte(smallest), kInvalid},
      {"IEND CRC", with(smallest, 44, 0x83), kInvalid},
      {"signature", with(smallest, 0, 0x88), kInvalid},
      {"line-ending check byte", with(smallest, 4, 0x0A), kInvalid},
      {"IHDR length 14", with(smallest, 11, 0x0E), kInvalid},
      {"first chunk not IHDR", with(smallest, 12, 0x69), kInvalid},
      {"bad signature wins over dimensions", with(png(1, 1), 1, 0), kInvalid},
      {"1800 x 1800", png(1800, 1800), ""},
      {"width 319", png(319, 800), kDimensions},
      {"width 1801", png(1801, 800), kDimensions},
      {"height 319", png(800, 319), kDimensions},
      {"height 1801", png(800, 1801), kDimensions},
      {"height 0", png(800, 0), kDimensions},
      {"width 2^32 - 1", png(0xFFFFFFFF, 800), kDimensions},
      {"width 2^16 + 320", png(65536 + 320, 800), kDimensions},
  };
  for (const auto& c : cases) {
    auto r = brindle::check_png_shape(c.body);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.refusal) << c.name;
    }
  }
}

TEST(PngFileName, SafeNamesPassOthersBecomeTheDefault) {
  const std::string fallback = "interactions-overlay.png";
  struct Case {
    std::optional<std::string> header;
    std::string offered;
  };
  // A name passes whole or is replaced whole; it is not repaired. Before a lowercase ".png" only
  // ASCII letters, digits, "-" and "_" get through, so a second dot, a space or a separator is
  // refused. The limit is 84 bytes with the extension. The last case gives its length, 7, because
  // a string built from a plain literal would stop at the zero byte.
  const std::vector<Case> cases{
      {"Gifts-2026_10.png", "Gifts-2026_10.png"},
      {".png", ".png"},
      {std::string(80, 'a') + ".png", std::string(80, 'a') + ".png"},  // 84 bytes
      {std::string(81, 'a') + ".png", fallback},                       // 85 bytes
      {std::nullopt, fallback},
      {"", fallback},
      {"png", fallback},
      {"gifts", fallback},
      {"my gifts.png", fallback},
      {"gifts.v2.png", fallback},
      {"gifts.PNG", fallback},
      {"gifts.png.txt", fallback},
      {"cadeaux-é.png", fallback},
      {"../gifts.png", fallback},
      {"dir/gifts.png", fallback},
      {"dir\\gifts.png", fallback},
      {std::string("a\0b.png", 7), fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::png_file_name(c.header), c.offered) << c.header.value_or("<none>");
}

TEST(PngExtension, LastComponentAnyLetterCase) {
  // The extension starts at the last dot of the last component, and a dot that opens the name does
  // not count. So "..png" has the stem "." and passes, while ".png" has no extension.
  for (auto yes : {"/d/a.png", "/d/a.PNG", "/d/a.pNg", "/d/a.b.png", "/d.x/a.png", "a.png", "/d/..png"})
    EXPECT_TRUE(brindle::has_png_extension(yes)) << yes;
  // A dot in a folder name does not help: in "/d.png/a" the last component is "a". ".png" fails
  // here although png_file_name accepts it as an offered name.
  for (auto no : {"/d/a", "/d/a.jpg", "/d/a.png.txt", "/d/.png", "/d/a.", "/d.png/a", "/d/a.pngx", "/d/a.pn", ""})
    EXPECT_FALSE(brindle::has_png_extension(no)) << no;
}

class ExportGiftsPng : public FileCommandTest {
 protected:
  // Sends raw bytes with headers through invoke_handler, the way this command expects its image;
  // s.call passes named JSON arguments instead.
  brindle::CommandResult send(brindle::testing::TestShell& s, Bytes bytes,
                              std::map<std::string, std::string> headers = {}, const std::string& label = "main") {
    std::optional<brindle::CommandResult> result;
    int answers = 0;
    // The callback writes to locals by reference, which works because the answer arrives before
    // invoke_handler returns.
    brindle::Call call{"export_gifts_png", brindle::RawBody{std::move(bytes), std::move(headers)}, label,
                       [&](brindle::CommandResult r) {
                         ++answers;
                         result = std::move(r);
                       }};
    EXPECT_TRUE(brindle::invoke_handler(s.services, std::move(call)));
    // The command must answer exactly once. If it does not answer at all, the line below returns
    // an error, so the calling test fails without reading an empty optional.
    EXPECT_EQ(answers, 1);
    return result.value_or(std::unexpected(std::string("<no answer>")));
  }
};

TEST_F(ExportGiftsPng, SavesTheBytesUnchangedWhereTheUserChose) {
  auto& s = shell();
  const Bytes image = png(320, 1800);
  // The uppercase extension is accepted and kept, and the chosen name wins over the one offered in
  // the header.
  const std::string target = path("Gifts.PNG");
  desktop.answers = {target};
  auto r = send(s, image, {{"x-file-name", "gift_1.png"}, {"x-language", "fr"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, target);
  EXPECT_EQ(read(target), std::string(image.begin(), image.end()));
  ASSERT_EQ(desktop.saves.size(), 1u);
  EXPECT_EQ(desktop.saves[0].title, "");
  EXPECT_EQ(desktop.saves[0].default_name, "gift_1.png");
  ASSERT_EQ(desktop.saves[0].filters.size(), 1u);
  EXPECT_EQ(desktop.saves[0].filters[0].name, "Image PNG");
  EXPECT_EQ(desktop.saves[0].filters[0].extensions, std::vector<std::string>{"png"});
  // Unlike the log export, this command needs nothing from the engine.
  EXPECT_TRUE(engine_calls.empty());
}

TEST_F(ExportGiftsPng, DialogNameAndFilterFollowTheHeaders) {
  auto& s = shell();
  struct Case {
    std::map<std::string, std::string> headers;
    std::string name;
    std::string filter;
    bool french;  // the dialog's own buttons
  };
  // The two headers act separately: "FR" is not "fr" and gives English, while "a b.png" falls back
  // to the default name because of its space.
  const std::vector<Case> cases{
      {{}, "interactions-overlay.png", "PNG image", false},
      {{{"x-language", "en"}}, "interactions-overlay.png", "PNG image", false},
      {{{"x-language", "FR"}, {"x-file-name", "a b.png"}}, "interactions-overlay.png", "PNG image", false},
      {{{"x-language", "fr"}, {"x-file-name", "ok-name.png"}}, "ok-name.png", "Image PNG", true},
  };
  for (const auto& c : cases) {
    desktop.reset();
    auto r = send(s, png(400, 400), c.headers);
    ASSERT_TRUE(r && r->is_null());  // cancelled
    ASSERT_EQ(desktop.saves.size(), 1u);
    EXPECT_EQ(desktop.saves[0].default_name, c.name);
    EXPECT_EQ(desktop.saves[0].filters[0].name, c.filter);
    EXPECT_EQ(desktop.saves[0].french, c.french);
  }
}

TEST_F(ExportGiftsPng, ChosenNameMustEndInPng) {
  auto& s = shell();
  // The extension is checked after the dialog closes. A wrong name is refused, not completed, so
  // "gifts" does not become "gifts.png".
  for (auto name : {"gifts", "gifts.jpg", ".png", "gifts.png.bak"}) {
    desktop.reset();
    desktop.answers = {path(name)};
    auto r = send(s, png(400, 400));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kExtension) << name;
    EXPECT_EQ(desktop.saves.size(), 1u);  // not asked again
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(ExportGiftsPng, AChoiceWithoutALocalPathIsTheDialogsAnswer) {
  auto& s = shell();
  // The dialog's error comes before the extension rule, as there is no path to check.
  desktop.answers = {brindle::dialog_choice(true, nullptr)};
  auto r = send(s, png(400, 400), {{"x-language", "fr"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Emplacement non pris en charge : choisis un fichier enregistré sur cet ordinateur.");
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(ExportGiftsPng, WriteFailureGivesTheSystemsReason) {
  auto& s = shell();
  // The name is valid but its folder does not exist, and the export does not create it.
  desktop.answers = {path("missing/gifts.png")};
  EXPECT_EQ(send(s, png(400, 400)).error(), "No such file or directory (os error 2)");
}

// A write cut short (here by the process's file-size limit, as a full disk
// would) leaves the file it was replacing as it was, and no partial file beside it.
TEST_F(ExportGiftsPng, AFailedWriteKeepsTheFileItWouldReplace) {
  auto& s = shell();
  const std::string target = path("gifts.png");
  // 600 bytes fit under the 1024-byte limit set below, while the 65,536-byte replacement does not,
  // so its write fails partway.
  const Bytes earlier = png(400, 400, 600);
  {
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
  }
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Once ignored, the write past the limit fails with error
  // 27 instead, which the command can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered, because a process without privileges could not raise a lowered
  // hard limit again.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  desktop.answers = {target};
  auto r = send(s, png(400, 400, 64 * 1024));
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit and the signal handler are restored before the first ASSERT on the result: a failing
  // ASSERT leaves the function at once and would carry both over into later tests.
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(read(target), std::string(earlier.begin(), earlier.end()));
  // Lists the whole folder, so a temporary file left behind under any name would show.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"gifts.png"});
}

// Replacing keeps what the user set on the file: its permissions, and a link
// still leads to the file it named.
TEST_F(ExportGiftsPng, ReplacingKeepsPermissionsAndLinks) {
  auto& s = shell();
  const std::string real = path("real.png");
  const std::string link = path("link.png");
  { std::ofstream(real) << "old"; }
  // Owner read and write only, which is narrower than a new file gets under a common umask, so a
  // replacement with default permissions would be noticed.
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(real, link);
  const Bytes image = png(400, 400);
  desktop.answers = {link};
  auto r = send(s, image);
  ASSERT_TRUE(r) << r.error();
  // The chosen path is the link. Renaming a new file onto that path would turn the link into a
  // plain file and leave real.png with its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(real), std::string(image.begin(), image.end()));
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ExportGiftsPng, RefusalsTouchNothing) {
  auto& s = shell(path("report.json"));
  // With this switch an accepted image is written beside the report without a dialog, so a missed
  // refusal would show only as a file. The folder check at the end covers that.
  use_args({"--smoke-test", path("report.json"), "--smoke-gifts-overlay"});
  const std::string forbidden = "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.";
  EXPECT_EQ(send(s, png(400, 400), {}, "journal").error(), forbidden);
  EXPECT_EQ(send(s, png(400, 400), {}, "simulation").error(), forbidden);
  EXPECT_EQ(send(s, png(319, 400)).error(), kDimensions);
  EXPECT_EQ(send(s, Bytes(44, 0)).error(), kInvalid);
  // Named arguments instead of a body.
  EXPECT_EQ(s.call("export_gifts_png", json::object()).error(), "Image PNG absente.");
  // The window is checked before the body: from "journal" the same call gets the window's refusal,
  // not the one for a missing image.
  EXPECT_EQ(s.call("export_gifts_png", json::object(), "journal").error(), forbidden);
  EXPECT_TRUE(desktop.untouched());
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(ExportGiftsPng, SelfTestWritesBesideTheReportWithoutADialog) {
  const std::string report = path("report.json");
  // Either switch is enough. The report's extension is replaced, so report.json gives report.png,
  // and the name in the header is ignored.
  for (auto flag : {"--smoke-gifts-overlay", "--smoke-linked-gifts"}) {
    auto& s = shell(report);
    use_args({"--smoke-test", report, flag});
    desktop.reset();
    const Bytes image = png(1800, 320, 4096);
    auto r = send(s, image, {{"x-file-name", "other.png"}});
    ASSERT_TRUE(r) << flag << ": " << r.error();
    EXPECT_EQ(*r, path("report.png"));
    EXPECT_EQ(read(path("report.png")), std::string(image.begin(), image.end()));
    EXPECT_TRUE(desktop.untouched()) << flag;
    // Removed so that the next pass has to write its own file, and so that the last check of this
    // test can show that no later call wrote one.
    std::filesystem::remove(path("report.png"));
  }
  // Self-test mode without either switch asks as usual; the switch alone
  // outside self-test mode does nothing.
  auto& smoke = shell(report);
  // "--smoke-gifts" is only the beginning of a real switch: switches are compared whole, so the
  // dialog appears and, with no answer queued, is cancelled.
  use_args({"--smoke-test", report, "--smoke-gifts"});
  desktop.reset();
  EXPECT_TRUE(send(smoke, png(400, 400))->is_null());
  EXPECT_EQ(desktop.saves.size(), 1u);
  // This rebuild ends the shell behind `smoke`, which must not be used from here on.
  auto& normal = shell();
  use_args({"--smoke-gifts-overlay"});
  desktop.reset();
  EXPECT_TRUE(send(normal, png(400, 400))->is_null());
  EXPECT_EQ(desktop.saves.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path("report.png")));
}

}  // namespace
