/*
 * Keeps each streamer's projects and link digests in memory, backed by one JSON file and the PNG
 * files beside it. Methods that touch a board lock `mutex_` and get it through state_for(), which
 * reads the file on first use. Those that change something work on a copy, save it, and only then
 * move it over the live board, so a failed write leaves memory as it was. check() and picture()
 * answer the pages from the same state.
 */
#include "gifts_board.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <system_error>

#include "atomic_file.h"
#include "json_guard.h"
#include "routes.h"

namespace overlay_server {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// The length is spelled out because the literal starts with null bytes: a view built from the
// pointer alone would be empty.
constexpr std::string_view kIend{"\0\0\0\0IEND\xae\x42\x60\x82", 12};
constexpr std::size_t kMaxBoardBytes = 4 * 1024 * 1024;

// The caller makes sure that four bytes exist from `at`. The cast matters where char is signed: a
// byte of 0x80 or more would otherwise spread its sign over the higher bits. The bytes 00 00 01 40
// give 320.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The quotes belong to the value, as HTTP wants for an entity tag. Revision 3 gives 3, a dash and
// the first 16 characters of the digest, between quotes.
std::string picture_etag(std::uint64_t revision, std::string_view sha256) {
  return "\"" + std::to_string(revision) + "-" + std::string(sha256.substr(0, 16)) + "\"";
}

}  // namespace

std::optional<PngSize> png_size(std::string_view png) {
  // Signature, then IHDR: length 13, type, width, height, 5 bytes, CRC.
  if (png.size() < kPngSignature.size() + 25 + kIend.size() || !png.starts_with(kPngSignature)) return std::nullopt;
  // The size check above guarantees at least 45 bytes, so these fixed offsets stay inside: length
  // at 8, type at 12, width at 16, height at 20.
  if (big_endian(png, 8) != 13 || png.substr(12, 4) != "IHDR") return std::nullopt;
  if (!png.ends_with(kIend)) return std::nullopt;
  return PngSize{big_endian(png, 16), big_endian(png, 20)};
}

GiftsBoard::GiftsBoard(fs::path data_dir, GiftsLimits limits) : data_dir_(std::move(data_dir)), limits_(limits) {}

fs::path GiftsBoard::dir_of(std::string_view streamer) const {
  return data_dir_ / "streamers" / ("@" + std::string(streamer)) / "gifts";
}

// The revision in the name gives each upload a file of its own, so writing a new picture leaves
// the served one untouched.
fs::path GiftsBoard::picture_path(std::string_view streamer, std::string_view project, std::uint64_t revision) const {
  return dir_of(streamer) / (std::string(project) + "-" + std::to_string(revision) + ".png");
}

// The caller holds `mutex_`. The pointer goes into a std::map whose entries are not erased, so
// loading other streamers later leaves it valid. It is null only without `create` and without a
// readable file; a damaged file yields an empty board, which is then remembered and not read
// again.
GiftsBoard::Streamer* GiftsBoard::state_for(std::string_view streamer, bool create) const {
  auto it = streamers_.find(streamer);
  if (it != streamers_.end()) return &it->second;
  Streamer state;
  const fs::path file = dir_of(streamer) / "board.json";
  auto text = read_file(file, kMaxBoardBytes);
  // Pages ask for any name: only a streamer with a board is kept in memory.
  if (!text && !create) return nullptr;
  if (text) {
    const auto parsed = parse_json(*text);
    const json* projects = parsed && parsed->is_object() && parsed->contains("projects") ? &(*parsed)["projects"] : nullptr;
    const json* links = parsed && parsed->is_object() && parsed->contains("links") ? &(*parsed)["links"] : nullptr;
    bool read = projects && projects->is_object() && links && links->is_array();
    if (read) {
      try {
        read_board(*projects, *links, state);
      } catch (const std::exception&) {
        // A member of the wrong type: the file is not ours as written.
        state = Streamer{};
        read = false;
      }
    }
    if (!read) std::cerr << "overlay-server: ignoring damaged " << file.string() << "\n";
  }
  return &streamers_.emplace(std::string(streamer), std::move(state)).first->second;
}

// Bad records are dropped one by one, but some members of the wrong type throw out of here and
// cost the whole board: a revision of -1 skips its project, while a numeric `sha256` in a project
// makes value() throw.
void GiftsBoard::read_board(const json& projects, const json& links, Streamer& state) {
  for (const auto& [id, record] : projects.items()) {
    if (!is_picture_id(id) || !record.is_object()) continue;
    const json revision = record.value("revision", json());
    if (!revision.is_number_unsigned()) continue;
    state.projects[id] = Project{revision.get<std::uint64_t>(), record.value("sha256", std::string()),
                                 record.value("published_at", std::string())};
  }
  for (const auto& record : links) {
    if (!record.is_object() || !record.value("sha256", json()).is_string()) continue;
    const auto digest = digest_from_hex(record["sha256"].get_ref<const std::string&>());
    const std::string project = record.value("project", std::string());
    if (!digest || !is_picture_id(project)) continue;
    state.links.push_back(Link{*digest, project, record.value("revoked", false)});
  }
}

std::expected<void, std::string> GiftsBoard::save(std::string_view streamer, const Streamer& state) const {
  json projects = json::object();
  for (const auto& [id, project] : state.projects) {
    projects[id] = {{"revision", project.revision}, {"sha256", project.sha256}, {"published_at", project.published_at}};
  }
  json links = json::array();
  for (const auto& link : state.links) {
    links.push_back({{"sha256", to_hex(link.digest)}, {"project", link.project}, {"revoked", link.revoked}});
  }
  const fs::path dir = dir_of(streamer);
  if (auto made = make_private_dir(dir); !made) return made;
  return write_file_atomic(dir / "board.json", dump_json({{"projects", projects}, {"links", links}}));
}

// A known project passes even at the limit; with 200 allowed, a new one gets in at 199 and is
// refused at 200.
bool GiftsBoard::room_for(const Streamer& state, std::string_view project) const {
  return state.projects.contains(project) || state.projects.size() < limits_.max_projects;
}

std::expected<std::string, std::string> GiftsBoard::issue_link(std::string_view streamer, std::string_view project) {
  if (!is_streamer_name(streamer) || !is_picture_id(project)) return std::unexpected("unknown streamer or project");
  const auto token = new_access_token();
  if (!token) return std::unexpected("the system's random source failed");
  std::lock_guard lock(mutex_);
  Streamer& state = *state_for(streamer, true);
  if (!room_for(state, project)) return std::unexpected("too many projects");
  Streamer next = state;
  // A new project starts at revision 0, meaning no picture yet, so its link can exist before the
  // first upload. An existing record stays as it is.
  next.projects.try_emplace(std::string(project));
  for (auto& link : next.links) {
    if (link.project == project) link.revoked = true;
  }
  next.links.push_back(Link{sha256(*token), std::string(project), false});
  // Revoked links are kept so that their pages learn they were revoked; the
  // oldest go first once there are too many.
  std::size_t revoked = std::ranges::count_if(next.links, [](const Link& link) { return link.revoked; });
  // New links are appended, so the front holds the oldest. With 258 revoked and 256 allowed, the
  // first two revoked ones go and valid ones are stepped over.
  for (auto it = next.links.begin(); revoked > limits_.max_revoked_links && it != next.links.end();) {
    if (it->revoked) {
      it = next.links.erase(it);
      --revoked;
    } else {
      ++it;
    }
  }
  if (auto saved = save(streamer, next); !saved) return std::unexpected(saved.error());
  state = std::move(next);
  return *token;
}

std::expected<std::size_t, std::string> GiftsBoard::revoke_links(std::string_view streamer, std::string_view project) {
  if (!is_streamer_name(streamer) || !is_picture_id(project)) return std::unexpected("unknown streamer or project");
  std::lock_guard lock(mutex_);
  Streamer& state = *state_for(streamer, true);
  Streamer next = state;
  std::size_t count = 0;
  for (auto& link : next.links) {
    if (link.project == project && !link.revoked) {
      link.revoked = true;
      ++count;
    }
  }
  if (count == 0) return count;
  if (auto saved = save(streamer, next); !saved) return std::unexpected(saved.error());
  state = std::move(next);
  return count;
}

GiftsUpload GiftsBoard::publish(std::string_view streamer, std::string_view project, std::uint64_t base_revision,
                                std::string_view png) {
  if (!is_streamer_name(streamer) || !is_picture_id(project)) return GiftsRefusal{"unknown streamer or project"};
  if (png.size() > limits_.max_picture_bytes) return GiftsRefusal{"the picture is too large"};
  const auto size = png_size(png);
  if (!size) return GiftsRefusal{"not a whole PNG picture"};
  if (size->width < limits_.min_side || size->width > limits_.max_side || size->height < limits_.min_side ||
      size->height > limits_.max_side) {
    return GiftsRefusal{"the picture must be " + std::to_string(limits_.min_side) + " to " +
                        std::to_string(limits_.max_side) + " pixels a side"};
  }
  // Checked and hashed before the lock is taken, so a large upload does not hold up the pages'
  // requests meanwhile.
  const std::string digest = sha256_hex(png);

  std::lock_guard lock(mutex_);
  Streamer& state = *state_for(streamer, true);
  if (!room_for(state, project)) return GiftsRefusal{"too many projects"};
  const auto found = state.projects.find(project);
  const std::uint64_t current = found == state.projects.end() ? 0 : found->second.revision;
  // Two uploads made from revision 4: the first makes it 5, the second finds 5 and gets the
  // conflict. A project's first upload must name 0.
  if (base_revision != current) return GiftsConflict{current};

  Streamer next = state;
  Project& record = next.projects[std::string(project)];
  record.revision = current + 1;
  record.sha256 = digest;
  record.published_at = iso_time(std::chrono::system_clock::now());
  // The picture first, then the board that names it: a crash between the two
  // leaves the previous revision served and an orphan file, never a board
  // pointing at nothing.
  const fs::path dir = dir_of(streamer);
  if (auto made = make_private_dir(dir); !made) return GiftsRefusal{made.error()};
  if (auto written = write_file_atomic(picture_path(streamer, project, record.revision), png); !written) {
    return GiftsRefusal{written.error()};
  }
  if (auto saved = save(streamer, next); !saved) {
    // No saved board names the new file, so it is removed; the old revision stays current.
    std::error_code ignored;
    fs::remove(picture_path(streamer, project, record.revision), ignored);
    return GiftsRefusal{saved.error()};
  }
  const GiftsPublished published{record.revision, record.sha256, record.published_at};
  state = std::move(next);
  if (current > 0) {
    // A page that opened the older file still reads it whole.
    std::error_code ignored;
    fs::remove(picture_path(streamer, project, current), ignored);
  }
  return published;
}

// Only digests are stored, so the token is hashed and compared with the links. A revoked link
// still matches, which lets the caller tell it from an unknown token; no board or no match leaves
// the default, unknown.
GiftsAccess GiftsBoard::check(const Credentials& credentials) const {
  const Digest digest = sha256(credentials.token);
  std::lock_guard lock(mutex_);
  const Streamer* state = state_for(credentials.streamer, false);
  if (!state) return GiftsAccess{};
  for (const auto& link : state->links) {
    if (!same_digest(link.digest, digest)) continue;
    if (link.revoked) return GiftsAccess{Access::revoked, {}};
    return GiftsAccess{Access::granted, link.project};
  }
  return GiftsAccess{};
}

std::optional<GiftsPicture> GiftsBoard::picture(std::string_view streamer, std::string_view project) const {
  std::lock_guard lock(mutex_);
  const Streamer* state = state_for(streamer, false);
  if (!state) return std::nullopt;
  const auto found = state->projects.find(project);
  // A project that has a link but no upload yet stands at 0 and has no file to name.
  if (found == state->projects.end() || found->second.revision == 0) return std::nullopt;
  return GiftsPicture{picture_path(streamer, project, found->second.revision),
                      picture_etag(found->second.revision, found->second.sha256)};
}

}  // namespace overlay_server
