/*
 * Turns one text frame of the feed into a FeedEvent, or into nothing when its size, JSON, type or
 * shape is wrong. The type decides the path: interaction, live and viewers frames carry no user
 * and return early, while the other kinds must first get past read_user. Names and messages pass
 * through clean_feed_text before they reach the event. Nothing is remembered between calls, so one
 * bad frame has no effect on the next.
 */
#include "feed.h"

#include <algorithm>
#include <iterator>

#include "protocol.h"

namespace vey {

namespace {

// These limits count bytes, not characters: 64 bytes hold 64 plain letters but only 16 emoji of
// four bytes each.
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxNicknameBytes = 128;
constexpr std::size_t kMaxChatBytes = 1'000;
constexpr std::size_t kMaxGiftNameBytes = 128;
constexpr std::size_t kMaxProfileBytes = 256;

// Only the user name is required. A wrong type in another field leaves that field at its default
// and keeps the user.
std::optional<FeedUser> read_user(const json& frame) {
  const json* user = member(frame, "user");
  const json* username = user ? member(*user, "username") : nullptr;
  if (!username || !username->is_string()) return std::nullopt;
  FeedUser out;
  std::string_view name = username->get_ref<const std::string&>();
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  out.username = clean_feed_text(name, kMaxNameBytes);
  // Tested after cleaning, so a name of "@" alone or of blanks also refuses the user, and the
  // whole frame with it.
  if (out.username.empty()) return std::nullopt;
  const json* nickname = member(*user, "nickname");
  out.nickname = nickname && nickname->is_string() ? clean_feed_text(nickname->get_ref<const std::string&>(), kMaxNicknameBytes)
                                                   : std::string();
  if (out.nickname.empty()) out.nickname = out.username;
  // A missing flag, or one sent as 1 or "true", reads as false.
  auto flag = [&](const char* key) {
    const json* v = member(*user, key);
    return v && v->is_boolean() && v->get<bool>();
  };
  // Decimal text of 1 to 19 digits without a leading zero, at most 2^63 − 1.
  if (const json* id = member(*user, "user_id"); id && id->is_string()) {
    const std::string& text = id->get_ref<const std::string&>();
    const bool digits = !text.empty() && text.size() <= 19 && text.front() != '0' &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Texts of equal length compare like numbers, so no conversion can overflow:
    // 9223372036854775808 is refused on its last digit. Shorter ids always fit. A refused id
    // leaves user_id empty.
    if (digits && (text.size() < 19 || text <= "9223372036854775807")) out.user_id = text;
  }
  out.follower = flag("follower");
  out.subscriber = flag("subscriber");
  out.moderator = flag("moderator");
  // Left unset when absent or unreadable, which stays distinct from a level of 0.
  if (const json* v = member(*user, "team_level"); v && as_unsigned(*v)) out.team_level = *as_unsigned(*v);
  if (const json* v = member(*user, "top_gifter_rank"); v && as_unsigned(*v)) out.top_gifter_rank = *as_unsigned(*v);
  return out;
}

// A positive count up to the feed's bound; `fallback` when absent.
std::optional<std::uint64_t> read_count(const json& frame, const char* key, std::optional<std::uint64_t> fallback) {
  const json* v = member(frame, key);
  if (!v) return fallback;
  const auto n = as_unsigned(*v);
  // The fallback covers absence only: a count of 0 or 1000001 that was sent refuses the frame
  // instead of becoming 1.
  if (!n || *n == 0 || *n > kMaxFeedCount) return std::nullopt;
  return n;
}

}  // namespace

std::string clean_feed_text(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  // Control characters become spaces so that words stay apart: "a\nb" gives "a b". The loop
  // variable is unsigned because, as a signed char, every byte of a non-ASCII letter would be
  // below 0x20 and be blanked.
  for (unsigned char c : text) out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  std::size_t first = out.find_first_not_of(' ');
  out.erase(0, first == std::string::npos ? out.size() : first);
  // Cutting comes after trimming, so blanks at the ends don't use up the byte limit.
  return truncate_utf8(out, max_bytes);
}

std::optional<FeedEvent> parse_feed_frame(std::string_view text) {
  // Checked before parsing, so an oversized text costs no JSON work. Exactly 1048576 bytes still
  // pass.
  if (text.size() > kMaxFeedFrameBytes) return std::nullopt;
  const auto frame = parse_json(text);
  if (!frame || !frame->is_object()) return std::nullopt;
  const json* type = member(*frame, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  FeedEvent event;

  if (kind == "interaction") {
    const json* profile = member(*frame, "profile");
    const json* index = member(*frame, "index");
    const json* row = member(*frame, "row");
    // Presence is tested before each dereference; keep that order when adding fields.
    if (!profile || !profile->is_string() || !index || !as_unsigned(*index) || !row || !row->is_object()) {
      return std::nullopt;
    }
    event.kind = FeedKind::Interaction;
    event.profile = clean_feed_text(profile->get_ref<const std::string&>(), kMaxProfileBytes);
    event.index = *as_unsigned(*index);
    // Copied as sent: only its being an object is checked here, so whoever reads its fields must
    // check their types.
    event.row = *row;
    return event;
  }

  if (kind == "live") {
    const json* status = member(*frame, "status");
    if (!status || !status->is_string()) return std::nullopt;
    const std::string& value = status->get_ref<const std::string&>();
    // The match is exact, capitals included. A status added to kLiveStatuses is accepted here
    // without further change.
    if (std::find(std::begin(kLiveStatuses), std::end(kLiveStatuses), value) == std::end(kLiveStatuses)) {
      return std::nullopt;
    }
    event.kind = FeedKind::Live;
    event.status = value;
    return event;
  }

  if (kind == "viewers") {
    // How many watch the live right now (0 included); no user attached.
    const json* count = member(*frame, "count");
    // read_count is not used because it refuses 0 and allows absence; here 0 is valid and a
    // missing count is not.
    if (!count || !as_unsigned(*count) || *as_unsigned(*count) > kMaxFeedCount) return std::nullopt;
    event.kind = FeedKind::Viewers;
    event.count = *as_unsigned(*count);
    return event;
  }

  // Read before the kind is looked at, so a like or a follow without a valid user is dropped
  // whatever else it holds.
  const auto user = read_user(*frame);
  if (!user) return std::nullopt;
  event.user = *user;
  if (kind == "like") {
    const auto count = read_count(*frame, "count", 1);
    if (!count) return std::nullopt;
    event.kind = FeedKind::Like;
    event.count = *count;
  } else if (kind == "chat") {
    const json* message = member(*frame, "text");
    if (!message || !message->is_string()) return std::nullopt;
    event.kind = FeedKind::Chat;
    event.text = clean_feed_text(message->get_ref<const std::string&>(), kMaxChatBytes);
    // A message of blanks or line breaks only is empty once cleaned, and is dropped.
    if (event.text.empty()) return std::nullopt;
  } else if (kind == "follow") {
    event.kind = FeedKind::Follow;
  } else if (kind == "join") {
    event.kind = FeedKind::Join;
  } else if (kind == "share") {
    event.kind = FeedKind::Share;
  } else if (kind == "gift") {
    const json* gift = member(*frame, "gift");
    const json* id = gift ? member(*gift, "id") : nullptr;
    const json* name = gift ? member(*gift, "name") : nullptr;
    const json* coins = gift ? member(*gift, "coins") : nullptr;
    const auto repeat = read_count(*frame, "repeat", 1);
    // Coins may be 0, a repeat may not. With both capped at 1000000, coins times repeat reaches at
    // most 10^12, far inside 64 bits.
    if (!id || !as_unsigned(*id) || !name || !name->is_string() || !coins || !as_unsigned(*coins) ||
        *as_unsigned(*coins) > kMaxFeedCount || !repeat) {
      return std::nullopt;
    }
    event.kind = FeedKind::Gift;
    event.gift_id = *as_unsigned(*id);
    event.gift_name = clean_feed_text(name->get_ref<const std::string&>(), kMaxGiftNameBytes);
    event.coins = *as_unsigned(*coins);
    event.count = *repeat;
    if (event.gift_name.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return event;
}

}  // namespace vey
