/*
 * Keeps one context per streamer and project (revision, link token, facts of the newest published
 * PNG) and carries a PNG from the studio's slices to the overlay server. Requests enter through
 * operation(), which checks the names and hands over to a handler; begin() opens an upload under a
 * random id, chunk() appends to it, and publish() takes it out and sends it through the publisher.
 * Contexts are written to disk after a change, while uploads live in memory only and end with the
 * process. Because store() rewrites the whole file from memory, load() has to run before the first
 * operation, or the stored contexts would be lost.
 */
#include "overlays/gifts_publication.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "atomic_file.h"
#include "auth.h"
#include "overlays/overlay_service.h"
#include "overlays/overlay_texts.h"
#include "overlays/schema.h"

namespace vey::overlays {

namespace fs = std::filesystem;

namespace {

// Counted in bytes, so an id with accented letters reaches the limit with fewer characters.
constexpr std::size_t kMaxProjectId = 500;
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Refusals that concern the upload or the server share this code and differ only in their text.
Refusal failed(std::string text) { return Refusal{"GIFTS_PUBLICATION", std::move(text)}; }

// A member of another type counts as absent. The pointer leads into `data`, so it may be used only
// while that object lives unchanged.
const std::string* text_member(const json& data, std::string_view name) {
  const json* value = member(data, name);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Whole numbers from zero up; a negative number, a fraction or a text gives nothing. The unsigned
// case is read first because a value above the signed 64-bit range would not survive the signed
// read.
std::optional<std::uint64_t> count_member(const json& data, std::string_view name) {
  const json* value = member(data, name);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const std::int64_t signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

// Control characters are refused and bytes from 0x80 up pass, so UTF-8 ids work. The lambda takes
// unsigned char for that reason: as signed values those bytes would be negative and fall below
// 0x20.
bool plain_id(const std::string& text) {
  return !text.empty() && text.size() <= kMaxProjectId &&
         std::ranges::none_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Reads four bytes, highest first: 00 00 04 38 gives 0x438, which is 1080. The caller must make
// sure that at + 4 lies within `bytes`, as the index is not checked. Without the cast, a byte from
// 0x80 up could be sign-extended and spoil the higher bits.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

// The same id gives the same key on every computer. The streamer is not part of it, so two
// streamers' projects may share a key; the publisher receives the streamer separately.
std::string gifts_project_key(const std::string& project_id) { return sha256_hex(project_id).substr(0, 32); }

// Works in groups of four characters, each giving three bytes less the padding. Empty text decodes
// to an empty string, not to a failure, so a caller that needs data must check for that itself.
std::optional<std::string> decode_base64(std::string_view text) {
  // Built once, at the first call. Characters outside the alphabet stay at -1, "=" among them, so
  // a "=" that the padding branch below does not take is refused like any foreign character.
  static const auto table = [] {
    std::array<int, 256> out{};
    out.fill(-1);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) out[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return out;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at + i];
      // Padding may stand only in the last two places of the last group. "QQ==" gives the values
      // 16, 16, 0, 0, so the word is 0x410000; with two paddings only its top byte is kept, the
      // letter A.
      if (c == '=' && last && i >= 2) {
        values[i] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      values[i] = table[static_cast<unsigned char>(c)];
      if (values[i] < 0) return std::nullopt;
    }
    const std::uint32_t word = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out.push_back(static_cast<char>((word >> 16) & 0xff));
    if (padding < 2) out.push_back(static_cast<char>((word >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(word & 0xff));
  }
  return out;
}

// Fills in a publisher and a clock when none are given, so the other methods call both without a
// check. The clock is a steady one: it only ranks uploads by age, and a change of the system time
// must not reorder them.
GiftsPublication::GiftsPublication(GiftsOptions options) : options_(std::move(options)) {
  if (!options_.publisher) options_.publisher = std::make_shared<RecordingPublisher>();
  if (!options_.now_ms) {
    options_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

// An entry with a bad name or shape is skipped alone and the others are still read. Missing or
// mistyped members fall back to the defaults of an empty context.
std::vector<std::string> GiftsPublication::load() {
  std::vector<std::string> unreadable;
  if (!options_.persistent) return unreadable;
  LoadedFile file = load_json_file(options_.config_dir / kGiftsFile);
  if (file.corrupt) unreadable.emplace_back(kGiftsFile);
  const json* streamers = file.value ? member(*file.value, "streamers") : nullptr;
  if (!streamers || !streamers->is_object()) return unreadable;
  for (const auto& [streamer, projects] : streamers->items()) {
    if (!is_user_name(streamer) || !projects.is_object()) continue;
    for (const auto& [project, stored] : projects.items()) {
      if (!plain_id(project) || !stored.is_object()) continue;
      Context context;
      context.revision = count_member(stored, "revision").value_or(0);
      // A token of the wrong form is left out: the project then counts as having no link, and the
      // next "ensure" asks the server for one.
      if (const std::string* token = text_member(stored, "token"); token && is_overlay_token(*token)) context.token = *token;
      // The member is looked up first because the index operator on a const object requires the
      // key to exist. Only the boolean true counts, not 1 or "true".
      context.published = member(stored, "published") && stored["published"] == true;
      if (const std::string* sha = text_member(stored, "sha256")) context.sha256 = *sha;
      if (const std::string* at = text_member(stored, "published_at")) context.published_at = *at;
      // Limited before the narrowing to 32 bits; otherwise a stored 4294967297 would wrap round to
      // 1.
      context.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(count_member(stored, "width").value_or(0), 100000));
      context.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(count_member(stored, "height").value_or(0), 100000));
      context.bytes = count_member(stored, "bytes").value_or(0);
      contexts_[Key{streamer, project}] = std::move(context);
    }
  }
  return unreadable;
}

// Writes all contexts, not just the changed one. A failure leaves memory as it is, and the caller
// decides what that means: link_action() puts the earlier context back, publish() keeps the new
// one.
std::expected<void, Refusal> GiftsPublication::store() {
  if (!options_.persistent) return {};
  json streamers = json::object();
  for (const auto& [key, context] : contexts_) {
    streamers[key.first][key.second] = json{{"revision", context.revision},   {"token", context.token},
                                            {"published", context.published}, {"sha256", context.sha256},
                                            {"published_at", context.published_at},
                                            {"width", context.width},         {"height", context.height},
                                            {"bytes", context.bytes}};
  }
  const auto written =
      write_file_atomic(options_.config_dir / kGiftsFile, dump_json(json{{"version", 1}, {"streamers", streamers}}));
  if (!written) {
    save_failure_ = written.error();
    return std::unexpected(Refusal{"OVERLAY_SAVE", std::string(texts::kSaveFailed)});
  }
  return {};
}

std::optional<std::string> GiftsPublication::take_save_failure() {
  auto failure = std::move(save_failure_);
  // A moved-from optional still holds a value, so without the reset the next call would report a
  // failure again, with a leftover text.
  save_failure_.reset();
  return failure;
}

// Also serves a project not known yet: it answers revision 0, no link and not published, without
// adding an entry to contexts_.
json GiftsPublication::context_json(const Key& key) const {
  const auto found = contexts_.find(key);
  const Context context = found == contexts_.end() ? Context{} : found->second;
  // Both values are of URL-safe characters only (checked forms).
  const json link = context.token.empty() ? json(nullptr)
                                          : json("https://" + options_.overlay_host + "/overlays/gifts/overlay?streamer=" +
                                                 key.first + "&token=" + context.token);
  return json{{"project", key.second},           {"streamer", key.first},     {"revision", context.revision},
              {"link", link},                    {"published", context.published},
              {"sha256", context.sha256},        {"published_at", context.published_at},
              {"width", context.width},          {"height", context.height}, {"bytes", context.bytes}};
}

std::expected<json, Refusal> GiftsPublication::operation(const json& data) {
  const std::string* action = text_member(data, "action");
  const std::string* streamer = text_member(data, "streamer");
  const std::string* project = text_member(data, "project");
  if (!action) return std::unexpected(invalid());
  static const std::set<std::string> known = {"context", "ensure", "rotate", "revoke",
                                              "begin",   "chunk",  "publish", "cancel"};
  if (!known.contains(*action)) return std::unexpected(Refusal{"UNKNOWN_ACTION", std::string(texts::kUnknownAction)});
  // The handlers rely on this check and do not repeat it. The streamer goes into the link
  // unescaped, so its form has to be settled here.
  if (!streamer || !is_user_name(*streamer) || !project || !plain_id(*project)) return std::unexpected(invalid());
  const Key key{*streamer, *project};

  if (*action == "context") return context_json(key);
  if (*action == "ensure" || *action == "rotate" || *action == "revoke") return link_action(key, *action);
  if (*action == "begin") return begin(key, data);
  if (*action == "chunk") return chunk(key, data);
  if (*action == "publish") return publish(key, data);
  // cancel: whatever it names is dropped; an unknown upload is no failure.
  if (const std::string* upload = text_member(data, "upload")) {
    const auto found = uploads_.find(*upload);
    // An upload of another streamer or project stays untouched, though the answer is the same.
    if (found != uploads_.end() && found->second.streamer == key.first && found->second.project == key.second) {
      uploads_.erase(found);
    }
  }
  return json(nullptr);
}

// The server is asked first, then memory changes, then the file. The index operator creates the
// context of a project seen for the first time, and the reference stays valid because map entries
// do not move.
std::expected<json, Refusal> GiftsPublication::link_action(const Key& key, const std::string& action) {
  Context& context = contexts_[key];
  // Repeating "ensure" is free: an existing link is answered without a request to the server or a
  // write.
  if (action == "ensure" && !context.token.empty()) return context_json(key);
  const Context before = context;
  const std::string server_key = gifts_project_key(key.second);
  if (action == "revoke") {
    // The token is cleared only after the server agrees, so a refused revoke leaves the link shown
    // as it was.
    const GiftsReply reply = options_.publisher->gifts_revoke(key.first, server_key);
    if (reply.kind != GiftsReply::Kind::ok) return std::unexpected(failed(reply.error));
    context.token.clear();
  } else {
    // "ensure" without a link and "rotate": a fresh link; the server revokes
    // the project's older ones.
    const GiftsReply reply = options_.publisher->gifts_link(key.first, server_key);
    // The form is checked even on success, since the token goes into the link and load() would
    // drop one of another form. Such a reply may carry no error text, hence the general message.
    if (reply.kind != GiftsReply::Kind::ok || !is_overlay_token(reply.token)) {
      return std::unexpected(failed(reply.error.empty() ? std::string(texts::kServerUnavailable) : reply.error));
    }
    context.token = reply.token;
  }
  if (auto stored = store(); !stored) {
    // Memory goes back to what the file holds, although the server has already acted. After a
    // failed "ensure" the token is empty again, so the next one asks for a new link.
    context = before;
    return std::unexpected(stored.error());
  }
  return context_json(key);
}

std::expected<json, Refusal> GiftsPublication::begin(const Key& key, const json& data) {
  const auto revision = count_member(data, "revision");
  if (!revision) return std::unexpected(invalid());
  const auto found = contexts_.find(key);
  // No link (never made, or revoked) or another revision: the studio's view
  // of the project is outdated.
  if (found == contexts_.end() || found->second.token.empty() || found->second.revision != *revision) {
    // A conflict is a normal answer with the current context, not a refusal, and no upload is
    // opened.
    json reply = context_json(key);
    reply["conflict"] = true;
    return reply;
  }
  // Uploads left behind by a window that went away are dropped oldest first.
  while (uploads_.size() >= options_.max_uploads) {
    // With the default limit of 4, a fifth upload pushes out the oldest, whose next slice is then
    // answered as lost. The limit must be at least 1, as an empty map has no oldest entry to
    // erase.
    auto oldest = std::ranges::min_element(uploads_, {}, [](const auto& entry) { return entry.second.started_ms; });
    uploads_.erase(oldest);
  }
  const std::string id = random_hex_id();
  // The revision is kept with the upload: publish() compares it again and sends it to the server
  // as the base.
  uploads_[id] = Upload{key.first, key.second, *revision, 0, {}, options_.now_ms()};
  return json{{"upload", id}};
}

// An id that belongs to another project is answered just like an unknown one. The pointer leads
// into uploads_ and ends with its entry, so it must not be used after an erase.
std::expected<GiftsPublication::Upload*, Refusal> GiftsPublication::find_upload(const Key& key, const json& data) {
  const std::string* id = text_member(data, "upload");
  if (!id) return std::unexpected(invalid());
  const auto found = uploads_.find(*id);
  if (found == uploads_.end() || found->second.streamer != key.first || found->second.project != key.second) {
    return std::unexpected(failed(std::string(texts::kGiftsUploadLost)));
  }
  return &found->second;
}

// A malformed slice is refused but leaves the upload and its expected index alone, so it can be
// sent again. A wrong index or too large a total drops the whole upload, and the studio has to
// begin anew.
std::expected<json, Refusal> GiftsPublication::chunk(const Key& key, const json& data) {
  auto upload = find_upload(key, data);
  if (!upload) return std::unexpected(upload.error());
  const auto index = count_member(data, "index");
  const std::string* text = text_member(data, "chunk");
  if (!index || !text) return std::unexpected(invalid());
  const std::string id = data["upload"].get<std::string>();
  auto drop = [&](std::string message) {
    uploads_.erase(id);
    return std::unexpected(failed(std::move(message)));
  };
  // Slices come in order, once each: anything else is a broken upload.
  if (*index != (*upload)->next_index) return drop(std::string(texts::kGiftsUploadLost));
  auto bytes = decode_base64(*text);
  if (!bytes || bytes->empty() || bytes->size() > options_.max_chunk_bytes) return std::unexpected(invalid());
  // Checked before appending, so the picture never grows past the limit; reaching it exactly is
  // allowed. With the defaults, 40 full slices of 512 KiB make 20 MiB, and one more byte drops the
  // upload.
  if ((*upload)->png.size() + bytes->size() > options_.max_png_bytes) return drop(std::string(texts::kGiftsTooLarge));
  (*upload)->png += *bytes;
  ++(*upload)->next_index;
  return json(nullptr);
}

std::expected<json, Refusal> GiftsPublication::publish(const Key& key, const json& data) {
  auto found = find_upload(key, data);
  if (!found) return std::unexpected(found.error());
  // Moved out before the erase, which destroys the entry `found` points to. From here on the
  // upload is spent whatever the outcome, so another try starts with "begin".
  const Upload upload = std::move(**found);
  uploads_.erase(data["upload"].get<std::string>());

  const std::string& png = upload.png;
  // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13, checksum
  // 4. This is what keeps the reads of width and height below within the picture.
  if (png.size() < 33 || !png.starts_with(kPngSignature) || png.substr(12, 4) != "IHDR") {
    return std::unexpected(failed(std::string(texts::kGiftsNotPng)));
  }
  Context& context = contexts_[key];
  // Two windows may both begin at revision 5; once the first has published and the context stands
  // at 6, the second stops here without a request to the server.
  if (context.token.empty() || context.revision != upload.revision) {
    // Another window published (or revoked) since this upload began.
    json reply = context_json(key);
    reply["conflict"] = true;
    return reply;
  }
  const GiftsReply reply = options_.publisher->gifts_publish(key.first, gifts_project_key(key.second), upload.revision, png);
  if (reply.kind == GiftsReply::Kind::conflict) {
    // Changed online (another computer). The studio stops and waits for the
    // streamer's reload, which then starts from the server's revision.
    json answer = context_json(key);
    // The answer is built before the server's revision is taken over, so it still shows the old
    // one; a later "context" shows the new one. The other facts keep describing the last picture
    // published from here.
    answer["conflict"] = true;
    context.revision = reply.revision;
    if (auto stored = store(); !stored) return std::unexpected(stored.error());
    return answer;
  }
  // The context is unchanged at this point, so after a failure it still describes the earlier
  // picture.
  if (reply.kind != GiftsReply::Kind::ok) return std::unexpected(failed(reply.error));

  context.revision = reply.revision;
  context.published = true;
  context.sha256 = sha256_hex(png);
  context.published_at = reply.published_at;
  // The IHDR data starts at byte 16, after the signature, length and type: four bytes of width,
  // then four of height.
  context.width = big_endian(png, 16);
  context.height = big_endian(png, 20);
  context.bytes = png.size();
  // When the note fails, the server has the picture all the same: the new
  // revision stays in memory so the next upload is no false conflict.
  if (auto stored = store(); !stored) return std::unexpected(stored.error());
  return context_json(key);
}

}  // namespace vey::overlays
