// The two follow overlays, each edited in a window of its own: the last
// follow ("follow_overlay") and the follow alerts ("follow_alerts"), whose
// pictures the engine keeps in the config folder and hands to the server.
#include <fstream>
#include <iterator>
#include <set>

#include "atomic_file.h"
#include "clock.h"
#include "overlays/overlay_service.h"
#include "overlays/overlay_texts.h"
#include "overlays/schema.h"
#include "tts/speech.h"

namespace vey::overlays {

namespace fs = std::filesystem;

namespace {

Refusal unknown() { return Refusal{"UNKNOWN_ACTION", std::string(texts::kUnknownAction)}; }

// Page tokens do not lapse on the server; the last-follow editor still wants
// a date, after which it would ask for a new link.
constexpr std::int64_t kLinkLifetimeMs = 10LL * 365 * 24 * 3600 * 1000;

// 4 << 20 is 4,194,304 bytes, measured on the decoded picture and not on its base64 text.
constexpr std::size_t kMaxPictureBytes = 4u << 20;
constexpr std::uint32_t kMaxPictureSide = 512;  // the editor scales every picture down to this

// Gathers six bits per character and puts out a byte once eight are there. "TQ==" loses its
// padding, T (19) and Q (16) give twelve bits, the top eight are 0x4D, "M", and the last four are
// dropped. A character outside the alphabet, such as a space or an inner "=", makes the whole text
// fail.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    // At most six bits are left over from the step before, so twelve are in use at once; older
    // bits shifted off the top of the unsigned buffer do not matter.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// The caller makes sure that four bytes exist from `at` on. The cast to unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the others. The bytes 00 00 02 00 give 512.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// A PNG data URL of a picture the editor prepared: signature, header chunk
// and size are checked; anything else is refused before it reaches the disk.
std::optional<std::string> picture_from_data_url(const json& src) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!src.is_string()) return std::nullopt;
  const std::string_view text = src.get_ref<const std::string&>();
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  auto png = base64_decode(text.substr(kPrefix.size()));
  // 33 bytes are the 8 of the signature plus the 25 of a whole IHDR chunk (length 4, type 4, data
  // 13, checksum 4), so the reads at 12, 16 and 20 below stay inside the data.
  if (!png || png->size() > kMaxPictureBytes || png->size() < 33) return std::nullopt;
  if (png->substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || png->substr(12, 4) != "IHDR") return std::nullopt;
  const std::uint32_t width = big_endian(*png, 16);
  const std::uint32_t height = big_endian(*png, 20);
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return std::nullopt;
  return png;
}

// Accepts 1 to 64 ASCII-style name bytes: letters, digits, dot, underscore and hyphen. The cast
// matters because isalnum is undefined for negative char values.
bool is_test_name(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- last follow

Answer OverlayService::last_follow(const json& data) {
  const json* action_value = member(data, "action");
  if (!action_value || !action_value->is_string()) return std::unexpected(invalid());
  const std::string& action = action_value->get_ref<const std::string&>();
  // Both reads are answered before check_streamer, so the editor can open whatever account the
  // request names, or none.
  if (action == "context" || action == "load") {
    return json{{"streamer", streamer_}, {"account_id", nullptr}, {"settings", settings_of("last-follow")}};
  }
  if (action != "link_context" && action != "save" && action != "link_issue" && action != "link_revoke") {
    return std::unexpected(unknown());
  }
  if (auto checked = check_streamer(data); !checked) return std::unexpected(checked.error());
  if (action == "save") {
    const json* settings = member(data, "settings");
    if (!settings || !settings->is_object()) return std::unexpected(invalid());
    Account& current = account();
    // The copy is put back if store() fails, so memory keeps matching what was last stored, and
    // publishing waits until the store has succeeded.
    const Account before = current;
    current.settings["last-follow"] = normalise_last_follow(*settings);
    if (auto stored = store(); !stored) {
      current = before;
      return std::unexpected(stored.error());
    }
    publish_config("last-follow");
    return json(nullptr);
  }
  Answer link = action == "link_issue"    ? issue("last-follow")
                : action == "link_revoke" ? revoke("last-follow")
                                          : Answer(link_object("last-follow"));
  // A refusal, or an answer that is not a link object, goes back unchanged; only a link gets the
  // date added.
  if (!link || !link->is_object()) return link;
  // The date counts from the moment of issue, not from this request, so it stays the same until
  // issued_ms changes: 3,650 days later, turned from milliseconds into the seconds iso_utc takes.
  const std::int64_t issued = account().links["last-follow"].issued_ms;
  (*link)["expires_at"] = iso_utc((issued + kLinkLifetimeMs) / 1000);
  return link;
}

// ---------------------------------------------------------------- follow alerts

Answer OverlayService::follow_alerts(const json& data) {
  const json* action_value = member(data, "action");
  if (!action_value || !action_value->is_string()) return std::unexpected(invalid());
  const std::string& action = action_value->get_ref<const std::string&>();

  // Reads the files back from disk on each call. A missing, unreadable or empty file is skipped,
  // so the result can be shorter than the images list, which must already be an array of string
  // ids.
  const auto pictures = [&](const json& settings) {
    json assets = json::array();
    for (const json& id : settings["images"]) {
      const std::string name = id.get<std::string>();
      std::ifstream in(options_.config_dir / kPicturesFolder / (name + ".png"), std::ios::binary);
      const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (png.empty()) continue;
      assets.push_back(json{{"id", name},
                            {"name", account().picture_names[name]},
                            {"src", "data:image/png;base64," + tts::base64(png)}});
    }
    return assets;
  };
  // An empty string tells the editor that there is no link; otherwise the page's address is built
  // from the link's token.
  const auto link_text = [&]() -> std::string {
    const json link = link_object("follow-alerts");
    return link.is_object() ? link_url("/overlays/follow-alerts/overlay", link["token"].get<std::string>()) : "";
  };
  // Only pictures the engine holds can be shown: an id without its file
  // would be a broken image on the page.
  const auto known_pictures = [&](json settings) {
    // Ids are looked up among the account's picture names, not on disk, and those kept stay in
    // their order.
    json kept = json::array();
    for (const json& id : settings["images"]) {
      if (account().picture_names.contains(id.get<std::string>())) kept.push_back(id);
    }
    settings["images"] = std::move(kept);
    return settings;
  };
  // Shared by "save" and "import". The rollback restores the account as it was on entry, so
  // whatever a caller changed before the call is its own to undo.
  const auto save_settings = [&](json settings) -> std::expected<void, Refusal> {
    Account& current = account();
    const Account before = current;
    current.settings["follow-alerts"] = std::move(settings);
    if (auto stored = store(); !stored) {
      current = before;
      return std::unexpected(stored.error());
    }
    publish_config("follow-alerts");
    return {};
  };

  if (action == "context") {
    // A picture whose file is gone has no asset: its id leaves the settings
    // too, or the editor would show a tile without a picture and count it
    // against the limit.
    json settings = settings_of("follow-alerts");
    // The files decide which ids remain. Only the reply's copy of the settings is trimmed; nothing
    // is stored here.
    json assets = pictures(settings);
    json present = json::array();
    for (const json& asset : assets) present.push_back(asset["id"]);
    settings["images"] = std::move(present);
    return json{{"streamer", streamer_}, {"settings", settings}, {"assets", std::move(assets)}, {"link", link_text()}};
  }
  static const std::set<std::string> known = {"save", "import", "link_issue", "link_revoke", "test", "clear"};
  if (!known.contains(action)) return std::unexpected(unknown());
  if (auto checked = check_streamer(data); !checked) return std::unexpected(checked.error());

  if (action == "save" || action == "import") {
    const json* settings = member(data, "settings");
    if (!settings || !settings->is_object()) return std::unexpected(invalid());
    // Unknown ids are dropped before an import counts the pictures, so they take up none of the 12
    // places.
    json normalised = known_pictures(normalise_follow_alerts(*settings));
    if (action == "save") {
      if (auto saved = save_settings(std::move(normalised)); !saved) return std::unexpected(saved.error());
      return json(nullptr);
    }
    const json* image = member(data, "image");
    const json* src = image ? member(*image, "src") : nullptr;
    const json* name = image ? member(*image, "name") : nullptr;
    // The count is taken before the new picture is added: 11 leave room for one more, 12 refuse
    // it, and the data is not even decoded.
    if (normalised["images"].size() >= 12) {
      return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kTooManyPictures)});
    }
    auto png = src ? picture_from_data_url(*src) : std::nullopt;
    if (!png) return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kInvalidPicture)});
    // The file is named after a fresh random id, never after the name the editor sends, which
    // serves only as a label.
    const std::string id = random_hex_id();
    std::error_code ec;
    // A folder that already exists is no error, and ec is not examined: the write that follows
    // decides whether the import goes on.
    fs::create_directories(options_.config_dir / kPicturesFolder, ec);
    // An engine that keeps nothing on disk refuses imports outright, since pictures() could not
    // read the file back.
    if (!options_.persistent || !write_file_atomic(options_.config_dir / kPicturesFolder / (id + ".png"), *png)) {
      return std::unexpected(Refusal{"OVERLAY_SAVE", std::string(texts::kSaveFailed)});
    }
    // A name that is missing, not a string or empty ends up as "Image".
    std::string label = name && name->is_string() ? cut_utf16(name->get<std::string>(), 100) : "";
    account().picture_names[id] = label.empty() ? "Image" : label;
    normalised["images"].push_back(id);
    // The name was added before save_settings took its copy, so its rollback leaves the name in
    // place. The name and the file are removed here, or they would remain with no settings using
    // them.
    if (auto saved = save_settings(normalised); !saved) {
      account().picture_names.erase(id);
      fs::remove(options_.config_dir / kPicturesFolder / (id + ".png"), ec);
      return std::unexpected(saved.error());
    }
    // The move gives the bytes away, so png must not be used after this line; the reply's assets
    // are read from the file instead.
    options_.publisher->put_picture(id, std::move(*png));
    return json{{"settings", normalised}, {"assets", pictures(normalised)}};
  }
  if (action == "link_issue" || action == "link_revoke") {
    // The answer matters only when it is a refusal. Otherwise link_text() looks up the link as it
    // stands after the change, so both actions reply in the same form.
    Answer link = action == "link_issue" ? issue("follow-alerts") : revoke("follow-alerts");
    if (!link) return link;
    return json{{"link", link_text()}};
  }
  if (action == "test") {
    const json* username = member(data, "username");
    if (!username || !is_test_name(*username)) {
      return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kInvalidTestName)});
    }
    // Tests are kept in memory and published, with no call to store(). Each has its own id, so two
    // tests with the same username remain distinct.
    alert_tests_.push_back(json{{"id", random_hex_id()}, {"username", *username}, {"at", now_iso()}});
    // The pages show a test only within two minutes of its request; a short
    // list is all they can still use.
    while (alert_tests_.size() > 20) alert_tests_.erase(alert_tests_.begin());
    publish_config("follow-alerts");
    return json(nullptr);
  }
  // clear: a new marker empties every open source's queue.
  alert_clear_ = random_hex_id();
  // The waiting tests are dropped before publishing, so the next test starts a new list.
  alert_tests_ = json::array();
  publish_config("follow-alerts");
  return json(nullptr);
}

}  // namespace vey::overlays
