/*
 * Keeps each streamer's overlay settings, page links and picture names, and turns the live's
 * events into the bodies that the overlay pages read. The accounts map is filled by load and
 * written back whole by store, while the current streamer's name picks the entry that the other
 * helpers use. Events change the boards, the likes total and the top gift and raise dirty flags;
 * flush then publishes the overlays behind those flags and lowers them. Follows and card requests
 * skip this path and are pushed at once. A body is put together at the moment of publishing, so it
 * carries the latest settings and live data.
 */
#include "overlays/overlay_service.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "atomic_file.h"
#include "clock.h"
#include "overlays/overlay_texts.h"
#include "overlays/schema.h"

namespace vey::overlays {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& all_overlays() {
  // These ids are the keys of the stored settings and the order in which publish_all works.
  // Settings under an id that is not listed here are not loaded. A new id also needs its branch in
  // default_settings, where an unknown id gets cards settings, and in normalise_stored, where it
  // gets nothing.
  static const std::vector<std::string> ids = {"likes-leaderboard", "top-gifters", "likes-goals", "top-gift",
                                               "fusion",            "cards",       "last-follow", "follow-alerts"};
  return ids;
}

json default_settings(const std::string& id, const std::string& streamer) {
  if (id == "likes-leaderboard" || id == "top-gifters") return normalise_leaderboard(json::object());
  if (id == "likes-goals") return normalise_likes_goals(json::object());
  if (id == "top-gift") return normalise_top_gift(json::object());
  if (id == "fusion") return normalise_fusion(json::object());
  if (id == "last-follow") return normalise_last_follow(json::object());
  if (id == "follow-alerts") return normalise_follow_alerts(json::object());
  return normalise_cards(json{{"streamer", streamer.empty() ? "lumeva_tiktok" : streamer}}).value_or(json::object());
}

// Settings read back from our own file are normalised again: a user may edit it.
std::optional<json> normalise_stored(const std::string& id, const json& value, const std::string& streamer) {
  if (id == "likes-leaderboard" || id == "top-gifters") return normalise_leaderboard(value);
  if (id == "likes-goals") return normalise_likes_goals(value);
  if (id == "top-gift") return normalise_top_gift(value);
  if (id == "fusion") return normalise_fusion(value);
  if (id == "last-follow") return normalise_last_follow(value);
  if (id == "follow-alerts") return normalise_follow_alerts(value);
  if (id == "cards") {
    auto cards = normalise_cards(value);
    // Cards settings carry the name of the streamer they belong to. If it differs from the account
    // they are stored under they are dropped, and settings_of later answers with the defaults.
    if (!cards || (*cards)["streamer"] != streamer) return std::nullopt;
    return *cards;
  }
  return std::nullopt;
}

}  // namespace

std::string random_hex_id() {
  std::random_device device;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const auto word = device();
    // Each word gives eight digits, lowest byte first: 0x1a2b3c4d becomes "4d3c2b1a". Eight words
    // make 64 digits, and the first 32 are returned.
    for (int shift = 0; shift < 32; shift += 8) {
      const auto byte = (word >> shift) & 0xff;
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out.substr(0, 32);
}

// Fills in a missing publisher and a missing clock, so that the other methods can call both
// without testing them.
OverlayService::OverlayService(ServiceOptions options) : options_(std::move(options)) {
  if (!options_.publisher) options_.publisher = std::make_shared<RecordingPublisher>();
  if (!options_.now_ms) {
    options_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

// Reads tolerantly: an entry of the wrong shape is skipped by itself and the rest of the file
// still loads. Only a corrupt file is reported to the caller; a service that is not persistent
// reads nothing.
std::vector<std::string> OverlayService::load() {
  std::vector<std::string> unreadable;
  if (!options_.persistent) return unreadable;
  LoadedFile file = load_json_file(options_.config_dir / kOverlaysFile);
  if (file.corrupt) unreadable.emplace_back(kOverlaysFile);
  const json* streamers = file.value ? member(*file.value, "streamers") : nullptr;
  if (!streamers || !streamers->is_object()) return unreadable;
  for (const auto& [name, stored] : streamers->items()) {
    if (!is_user_name(name) || !stored.is_object()) continue;
    Account account;
    if (const json* settings = member(stored, "settings"); settings && settings->is_object()) {
      for (const auto& id : all_overlays()) {
        if (const json* value = member(*settings, id)) {
          // A value that its normaliser refuses leaves no entry, which makes settings_of fall back
          // to the defaults for that overlay.
          if (auto normalised = normalise_stored(id, *value, name)) account.settings[id] = std::move(*normalised);
        }
      }
    }
    if (const json* preview = member(stored, "card_preview")) account.card_preview = normalise_card_preview(*preview);
    if (const json* links = member(stored, "links"); links && links->is_object()) {
      for (const auto& [id, link] : links->items()) {
        const json* token = member(link, "token");
        const json* issued = member(link, "issued_ms");
        // The token's form is checked again here because link_url puts it into an address without
        // escaping. A bad token drops the link, while a missing or non-integer issue time only
        // becomes 0.
        if (!token || !token->is_string() || !is_overlay_token(token->get<std::string>())) continue;
        account.links[id] = Link{token->get<std::string>(), issued && issued->is_number_integer() ? issued->get<std::int64_t>() : 0};
      }
    }
    if (const json* names = member(stored, "pictures"); names && names->is_object()) {
      for (const auto& [id, picture_name] : names->items()) {
        if (picture_name.is_string()) account.picture_names[id] = cut_utf16(picture_name.get<std::string>(), 100);
      }
    }
    accounts_[name] = std::move(account);
  }
  return unreadable;
}

// Writes the accounts of all known streamers, not just the current one, because the file is
// replaced as a whole. The key names must match those load reads. Without persistence it reports
// success and writes nothing.
std::expected<void, Refusal> OverlayService::store() {
  if (!options_.persistent) return {};
  json streamers = json::object();
  for (const auto& [name, account] : accounts_) {
    json links = json::object();
    for (const auto& [id, link] : account.links) links[id] = json{{"token", link.token}, {"issued_ms", link.issued_ms}};
    json settings = json::object();
    for (const auto& [id, value] : account.settings) settings[id] = value;
    json pictures = json::object();
    for (const auto& [id, picture_name] : account.picture_names) pictures[id] = picture_name;
    json stored{{"settings", std::move(settings)}, {"links", std::move(links)}, {"pictures", std::move(pictures)}};
    // The preview is left out while it is null, so load finds no member and keeps its own null.
    if (!account.card_preview.is_null()) stored["card_preview"] = account.card_preview;
    streamers[name] = std::move(stored);
  }
  const auto written =
      write_file_atomic(options_.config_dir / kOverlaysFile, dump_json(json{{"version", 1}, {"streamers", streamers}}));
  if (!written) {
    // The detailed error is kept for take_save_failure, while the caller gets only the general
    // text.
    save_failure_ = written.error();
    return std::unexpected(Refusal{"OVERLAY_SAVE", std::string(texts::kSaveFailed)});
  }
  return {};
}

std::optional<std::string> OverlayService::take_save_failure() {
  auto failure = std::move(save_failure_);
  // Moving out of an optional leaves it engaged with a moved-from string, so without this reset
  // the next call would report a failure again.
  save_failure_.reset();
  return failure;
}

// Creates an empty account the first time a streamer is used, so callers need not test for one.
OverlayService::Account& OverlayService::account() { return accounts_[streamer_]; }

// Returns a copy. Defaults are computed on each call and not put into the account, so an overlay
// that was never edited gets no entry in the file from here.
json OverlayService::settings_of(const std::string& overlay_id) {
  Account& current = account();
  auto found = current.settings.find(overlay_id);
  if (found != current.settings.end()) return found->second;
  return default_settings(overlay_id, streamer_);
}

// Guards against data meant for another account. The checks go from no signed-in streamer, to a
// missing or non-text name, to a name that differs from the current one, each with its own refusal
// code.
std::expected<void, Refusal> OverlayService::check_streamer(const json& data) const {
  if (streamer_.empty()) return std::unexpected(Refusal{"NO_ACCOUNT", std::string(texts::kNoAccount)});
  const json* streamer = member(data, "streamer");
  if (!streamer || !streamer->is_string()) {
    return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kInvalidData)});
  }
  // An editor still showing another account's settings must not overwrite
  // this account's overlays.
  if (streamer->get_ref<const std::string&>() != streamer_) {
    return std::unexpected(Refusal{"OVERLAY_ACCOUNT", std::string(texts::kOtherAccount)});
  }
  return {};
}

// Repeating the current name does nothing. The publisher must learn the name before publish_all
// runs, since put_config receives only an overlay id and a body. An empty name is passed on but
// publishes nothing.
void OverlayService::set_streamer(const std::string& streamer) {
  if (streamer == streamer_ && !streamer.empty()) return;
  streamer_ = streamer;
  options_.publisher->set_streamer(streamer_);
  if (!streamer_.empty()) publish_all();
}

std::string OverlayService::now_iso() const { return iso_utc(options_.now_ms() / 1000); }

std::string OverlayService::link_url(const std::string& path, const std::string& token) const {
  // Both values are of URL-safe characters only (checked forms), so nothing needs escaping.
  return "https://" + options_.overlay_host + path + "?streamer=" + streamer_ + "&token=" + token;
}

// Answers JSON null when there is no streamer or no link, and fusion_sources_json tests for an
// object to tell the two cases apart.
json OverlayService::link_object(const std::string& overlay_id) {
  Account& current = account();
  const auto found = current.links.find(overlay_id);
  if (streamer_.empty() || found == current.links.end()) return nullptr;
  return json{{"overlay_id", overlay_id}, {"streamer", streamer_}, {"token", found->second.token}};
}

// Asks the publisher for a token, checks its form, then replaces the account's earlier link,
// saves, and republishes fusion. When the reply has no error text of its own, the refusal says
// that the server is unavailable.
Answer OverlayService::issue(const std::string& overlay_id) {
  const TokenReply reply = options_.publisher->issue_token(overlay_id);
  if (!reply.ok || !is_overlay_token(reply.token)) {
    return std::unexpected(
        Refusal{"OVERLAY_LINK", reply.error.empty() ? std::string(texts::kServerUnavailable) : reply.error});
  }
  account().links[overlay_id] = Link{reply.token, options_.now_ms()};
  if (auto stored = store(); !stored) return std::unexpected(stored.error());
  // The fusion carousel frames the other overlays' live pages with their links.
  if (overlay_id != "fusion") publish_config("fusion");
  return link_object(overlay_id);
}

Answer OverlayService::revoke(const std::string& overlay_id) {
  const TokenReply reply = options_.publisher->revoke_tokens(overlay_id);
  if (!reply.ok) {
    return std::unexpected(
        Refusal{"OVERLAY_LINK", reply.error.empty() ? std::string(texts::kServerUnavailable) : reply.error});
  }
  // The link is forgotten only after the publisher has accepted the revocation, so a refused
  // request leaves the account as it was. Erasing an id without a link changes nothing.
  account().links.erase(overlay_id);
  if (auto stored = store(); !stored) return std::unexpected(stored.error());
  if (overlay_id != "fusion") publish_config("fusion");
  return json(nullptr);
}

// With chosen_only false it lists every source in catalogue order, otherwise those in the fusion
// settings, in the order stored there. A stored id that matches no source adds nothing. A source
// without a link is still listed, marked unavailable and with an empty path.
json OverlayService::fusion_sources_json(bool chosen_only) {
  json out = json::array();
  auto descriptor = [&](const FusionSource& source) {
    const json link = link_object(source.id);
    const bool available = link.is_object();
    return json{{"id", source.id},
                {"scope", source.id},
                {"label", source.label},
                {"available", available},
                {"width", source.width},
                {"height", source.height},
                {"path", available ? link_url(source.path, link["token"].get<std::string>()) : std::string()}};
  };
  if (!chosen_only) {
    for (const auto& source : fusion_sources()) out.push_back(descriptor(source));
    return out;
  }
  // Held in a local: a range over a member of the returned temporary would
  // outlive it.
  const json settings = settings_of("fusion");
  for (const json& id : settings["overlays"]) {
    for (const auto& source : fusion_sources()) {
      if (id == source.id) out.push_back(descriptor(source));
    }
  }
  return out;
}

json OverlayService::top_gift_state() {
  // The test ends exactly at its expiry: with 5000 as the limit, 4999 still shows it and 5000 does
  // not. flush uses the matching comparison, so both agree on the moment. liveTop holds the live's
  // own gift even during a test.
  const bool testing = test_gift_ && options_.now_ms() < test_expires_ms_;
  json body{{"top", testing ? top_gift_json(test_gift_) : top_gift_json(top_gift_)},
            {"liveTop", top_gift_json(top_gift_)}};
  if (testing) {
    body["top"]["isTest"] = true;
    body["testExpiresAt"] = iso_utc(test_expires_ms_ / 1000);
  }
  return body;
}

// Adds to the settings the live data that an overlay needs; an id with no branch here, such as
// cards or last-follow, gets its settings alone. The room is null until the live's first like or
// gift.
json OverlayService::config_body(const std::string& id) {
  json body{{"settings", settings_of(id)}};
  if (id == "likes-leaderboard") body["rows"] = likes_.rows("likes");
  if (id == "top-gifters") body["rows"] = coins_.rows("coins");
  if (id == "likes-goals") {
    body["total"] = likes_total_;
    body["room"] = room_ ? json(*room_) : json(nullptr);
  }
  if (id == "top-gift") body.update(top_gift_state());
  if (id == "fusion") body["sources"] = fusion_sources_json(true);
  if (id == "follow-alerts") {
    body["clear"] = alert_clear_;
    body["tests"] = alert_tests_;
  }
  return body;
}

void OverlayService::publish_config(const std::string& overlay_id) {
  if (streamer_.empty()) return;
  options_.publisher->put_config(overlay_id, config_body(overlay_id));
}

void OverlayService::publish_all() {
  for (const auto& id : all_overlays()) publish_config(id);
  // The follow alerts' pictures live on the server too.
  if (!options_.persistent) return;
  const json alerts = settings_of("follow-alerts");
  for (const json& id : alerts["images"]) {
    std::string png;
    std::ifstream in(options_.config_dir / kPicturesFolder / (id.get<std::string>() + ".png"), std::ios::binary);
    // A picture that cannot be opened reads as an empty string, and the next line skips it.
    png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!png.empty()) options_.publisher->put_picture(id.get<std::string>(), std::move(png));
  }
}

// ---------------------------------------------------------------- the live

void OverlayService::live_started(std::string room_prefix) {
  room_prefix_ = std::move(room_prefix);
  // No room is made here: the first like or gift makes it. The room and gift counters keep running
  // across lives, so their numbers do not repeat within this service.
  room_.reset();
  likes_.clear();
  coins_.clear();
  comments_.clear();
  likes_total_ = "0";
  top_gift_.reset();
  // Raising the flags makes the next flush publish the emptied boards, so pages stop showing the
  // previous live.
  boards_dirty_ = total_dirty_ = top_dirty_ = true;
}

void OverlayService::event(const FeedEvent& event) {
  std::string username = event.user.username;
  // Lower-casing the ASCII letters gives one viewer a single key on the boards and in the comment
  // counts: "Viewer_1" and "viewer_1" add up together.
  for (char& c : username) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A nickname equal to the username is passed on as empty. The comparison uses the name as
  // received, before lower-casing.
  const std::string& nickname = event.user.nickname == event.user.username ? std::string() : event.user.nickname;
  auto enter_room = [&] {
    // For example, prefix "live", time 1700000000000 and a third room give "live-1700000000000-3".
    // The counter keeps two rooms of the same millisecond apart.
    if (!room_) room_ = room_prefix_ + "-" + std::to_string(options_.now_ms()) + "-" + std::to_string(++rooms_);
  };
  switch (event.kind) {
    case FeedKind::Like:
      enter_room();
      likes_.add(username, nickname, event.count);
      likes_total_ = add_decimal(likes_total_, event.count);
      boards_dirty_ = total_dirty_ = true;
      break;
    case FeedKind::Gift: {
      enter_room();
      coins_.add(username, nickname, event.coins * event.count);  // both bounded by the feed
      boards_dirty_ = true;
      // Compares the price of one gift, not price times count: five gifts of 10 coins do not
      // displace a single gift of 11. At equal prices the earlier gift stays.
      if (is_user_name(username) && event.coins > 0 && (!top_gift_ || event.coins > top_gift_->coins)) {
        top_gift_ = TopGift{*room_ + "-gift-" + std::to_string(++gift_sequence_), username, nickname,
                            cut_utf16(event.gift_name, 200), event.coins, ""};
        top_dirty_ = true;
      }
      break;
    }
    case FeedKind::Follow:
      if (!is_user_name(username) || streamer_.empty()) break;
      options_.publisher->push_follow(json{{"viewer_username", username}, {"nickname", nickname}, {"avatar_url", ""}},
                                      now_iso());
      break;
    case FeedKind::Chat: {
      if (!is_user_name(username)) break;
      // The comment is counted before the command is looked for, so the card's comment count
      // includes the message that asked for it.
      auto& comments = comments_[username];
      ++comments;
      if (!is_card_command(event.text) || streamer_.empty()) break;
      options_.publisher->push_card(json{
          {"viewer",
           {{"viewer_username", username}, {"likes_count", likes_.amount_of(username)}, {"comments_count", comments}}},
          {"trigger", "stats"},
          {"event_id", random_hex_id()},
          {"requested_at", now_iso()}});
      ++card_sequence_;
      break;
    }
    default:
      break;
  }
}

// Publishes at most once per overlay however many events came in between. With no streamer the
// flags are lowered although nothing is sent; signing in later publishes every overlay anyway.
void OverlayService::flush() {
  if (test_gift_ && options_.now_ms() >= test_expires_ms_) {
    // The test has run its time: the live top gift is back on every page.
    test_gift_.reset();
    top_dirty_ = true;
  }
  // One flag serves both boards, so a like also republishes the gifters' board.
  if (boards_dirty_) {
    publish_config("likes-leaderboard");
    publish_config("top-gifters");
  }
  if (total_dirty_) publish_config("likes-goals");
  if (top_dirty_) publish_config("top-gift");
  boards_dirty_ = total_dirty_ = top_dirty_ = false;
}

}  // namespace vey::overlays
