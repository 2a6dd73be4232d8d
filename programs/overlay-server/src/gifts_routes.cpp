/*
 * Answers the HTTP requests for the gifts overlay, from the studio and from the pages, out of one
 * GiftsBoard. handle_gifts_publish() reads project and action from the path and turns the board's
 * results into JSON replies. gifts_public() checks the page's credentials first, then serves the
 * page or the picture. That page polls the picture route with the same credentials and the last
 * ETag, so a new revision or a revocation shows up without a reload.
 */
#include "gifts_routes.h"

#include <charconv>

#include "credentials.h"
#include "etag.h"
#include "json_guard.h"
#include "live_document.h"
#include "routes.h"
#include "texts.h"

namespace overlay_server {
using nlohmann::json;

namespace {

constexpr std::string_view kNoStore = "no-store";
constexpr std::string_view kPagePath = "/overlays/gifts/overlay";
constexpr std::string_view kPicturePath = "/overlays/gifts/picture";

AdminReply fail(unsigned status, std::string_view text) { return AdminReply{status, dump_json({{"error", text}})}; }

// Nineteen digits are at most 9999999999999999999, which fits in 64 bits. from_chars stops at the
// first character that is not a digit, so the check of `end` is what refuses "12x"; a sign or a
// leading space fails outright.
std::optional<std::uint64_t> parse_revision(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 19) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Also the starting point of the picture replies with 200, 304 and 404, so that no-store is on
// them too.
PublicReply refused(unsigned status) {
  PublicReply reply;
  reply.status = status;
  reply.headers = {{"Cache-Control", std::string(kNoStore)}};
  return reply;
}

// The same decision as the other protected routes (401 missing, ambiguous,
// malformed or unknown; 403 revoked), against the board's links.
std::variant<unsigned, std::pair<std::string, std::string>> decide(const GiftsBoard& board, const FormPairs& query) {
  auto read = read_credentials(query);
  if (!std::holds_alternative<Credentials>(read)) return 401u;
  const Credentials& credentials = std::get<Credentials>(read);
  const GiftsAccess access = board.check(credentials);
  if (access.access == Access::revoked) return 403u;
  if (access.access != Access::granted) return 401u;
  // The project comes from the matched link, not from the query, so a token cannot be turned
  // towards another project of the streamer.
  return std::make_pair(credentials.streamer, access.project);
}

}  // namespace

AdminReply handle_gifts_publish(GiftsBoard& board, std::string_view method, const std::string& streamer,
                                std::string_view rest, std::string_view query, const std::string& body) {
  if (!rest.starts_with(kGiftsPublishPrefix)) return fail(404, texts::kAdminUnknownRoute);
  const std::string_view after = rest.substr(kGiftsPublishPrefix.size());
  // Without a slash find() gives npos: the whole text is the project and the action is empty,
  // which is the upload. With "/link" after the id, the action keeps its slash.
  const std::string_view project = after.substr(0, after.find('/'));
  const std::string_view action = after.substr(project.size());
  if (!is_picture_id(project)) return fail(404, texts::kAdminUnknownRoute);

  if (method == "POST" && action == "/link") {
    auto token = board.issue_link(streamer, project);
    if (!token) return fail(500, token.error());
    return AdminReply{200, dump_json({{"token", *token}})};
  }
  if (method == "POST" && action == "/revoke") {
    auto revoked = board.revoke_links(streamer, project);
    if (!revoked) return fail(500, revoked.error());
    return AdminReply{200, dump_json({{"revoked", *revoked}})};
  }
  if (method != "PUT" || !action.empty()) return fail(404, texts::kAdminUnknownRoute);

  const FormPairs pairs = parse_form(query);
  const auto bases = values_named(pairs, "base");
  // A missing, repeated or malformed `base` is refused rather than taken as 0, which would stand
  // for a first upload.
  const auto base = bases.size() == 1 ? parse_revision(bases.front()) : std::nullopt;
  if (!base) return fail(400, texts::kGiftsBadBase);
  const GiftsUpload upload = board.publish(streamer, project, *base, body);
  if (const auto* published = std::get_if<GiftsPublished>(&upload)) {
    return AdminReply{200, dump_json({{"revision", published->revision},
                                      {"sha256", published->sha256},
                                      {"published_at", published->published_at}})};
  }
  // The current revision goes back with the 409, so the sender learns what its upload was measured
  // against.
  if (const auto* conflict = std::get_if<GiftsConflict>(&upload)) {
    return AdminReply{409, dump_json({{"error", texts::kGiftsConflict}, {"revision", conflict->revision}})};
  }
  return fail(400, std::get<GiftsRefusal>(upload).text);
}

// No value means the path is neither of the two served here, and the caller may look elsewhere.
// Credentials are decided before anything else, for the page as for the picture.
std::optional<PublicReply> gifts_public(const GiftsBoard& board, std::string_view path, const FormPairs& query,
                                        std::string_view if_none_match) {
  if (path != kPagePath && path != kPicturePath) return std::nullopt;
  const auto decision = decide(board, query);
  if (const unsigned* status = std::get_if<unsigned>(&decision)) {
    PublicReply reply = refused(*status);
    // Only the page request needs a body to display; the script behind the picture request looks
    // at the status alone.
    if (path == kPagePath) {
      reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      reply.body = std::string(refused_page());
    }
    return reply;
  }
  if (path == kPagePath) {
    PublicReply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", std::string(kNoStore)}};
    reply.body = std::string(gifts_page());
    return reply;
  }
  const auto& [streamer, project] = std::get<std::pair<std::string, std::string>>(decision);
  const auto picture = board.picture(streamer, project);
  // A valid link whose project has no upload yet. The script ignores a 404 and polls on, so the
  // first picture appears by itself.
  if (!picture) return refused(404);
  PublicReply reply = refused(200);
  // Set before the comparison, so the 304 carries the tag too.
  reply.headers.emplace_back("ETag", picture->etag);
  if (!if_none_match.empty() && etag_matches(if_none_match, picture->etag)) {
    reply.status = 304;
    return reply;
  }
  reply.headers.emplace_back("Content-Type", "image/png");
  reply.file = picture->path;
  return reply;
}

// Each poll is scheduled when the previous one has ended, so they never overlap, and one that
// hangs is aborted after 5 seconds. The new tag is kept only after show() has decoded the picture:
// a broken transfer leaves the old tag, and the next poll fetches the picture again instead of
// getting a 304.
std::string_view gifts_page() {
  // The picture is fetched, not linked: the request carries the credentials
  // and If-None-Match, so an unchanged picture costs a 304 each second, and
  // a revoked link empties the page at once.
  return R"html(<!doctype html>
<html lang="fr">
<head>
<meta charset="utf-8">
<title>Interactions overlay</title>
<style>
html,body{margin:0;background:transparent;overflow:hidden}
img{display:block;max-width:100vw;max-height:100vh}
img[hidden]{display:none}
</style>
</head>
<body>
<img id="composition" alt="" hidden>
<script type="module">
const INTERVAL = 1000;
const TIMEOUT = 5000;
const image = document.getElementById("composition");
const page = new URLSearchParams(location.search);
const credentials = new URLSearchParams();
for (const name of ["streamer", "token"]) for (const value of page.getAll(name)) credentials.append(name, value);
const address = new URL("./picture", location.href);
address.search = credentials.toString();
let etag = "";
let shown = "";
let stopped = false;
let timer = 0;
let controller = null;

function clear() {
  image.hidden = true;
  image.removeAttribute("src");
  if (shown) URL.revokeObjectURL(shown);
  shown = "";
}

async function show(blob) {
  const next = URL.createObjectURL(blob);
  const probe = new Image();
  probe.src = next;
  try {
    await probe.decode();
  } catch (error) {
    URL.revokeObjectURL(next);
    throw error;
  }
  if (stopped) {
    URL.revokeObjectURL(next);
    return;
  }
  image.src = next;
  image.hidden = false;
  if (shown) URL.revokeObjectURL(shown);
  shown = next;
}

async function poll() {
  controller = new AbortController();
  const deadline = setTimeout(() => controller.abort(), TIMEOUT);
  try {
    const headers = etag ? { "If-None-Match": etag } : {};
    const response = await fetch(address, { cache: "no-store", redirect: "error", signal: controller.signal, headers });
    if (stopped) return;
    if (response.status === 401 || response.status === 403) {
      stopped = true;
      clear();
      return;
    }
    if (response.status === 200) {
      const tag = response.headers.get("ETag") || "";
      await show(await response.blob());
      etag = tag;
    }
  } catch {
    // Unreachable for now: the last picture stays, the next poll tries again.
  } finally {
    clearTimeout(deadline);
    if (!stopped) timer = setTimeout(poll, INTERVAL);
  }
}

addEventListener("pagehide", () => {
  stopped = true;
  clearTimeout(timer);
  if (controller) controller.abort();
}, { once: true });
poll();
</script>
</body>
</html>
)html";
}

}  // namespace overlay_server
