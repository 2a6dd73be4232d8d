/*
 * Builds the engine's argument vector from two candidate places, the shell's own folder first and
 * the build tree second. The running shell supplies its location and arguments, then the program
 * and the server folder are looked up in that order, and the first refusal ends the work. Nothing
 * is started here; the caller spawns what is returned.
 */
#include "engine/engine_program.h"

#include <cstdint>
#include <system_error>

#include "ipc/errors.h"
#include "platform/executable.h"

namespace brindle::engine {

namespace {

namespace fs = std::filesystem;

// The error-code overload keeps a failed lookup from throwing: an unreadable path counts as no
// file.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // Zero marks a byte that cannot lead a sequence, such as a stray continuation byte; the second
    // test catches a sequence cut off by the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      value = (value << 6) | (b & 0x3F);
    }
    constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Well-formed bits are not enough: C0 80 decodes to 0, below the two-byte minimum of 0x80, so
    // this overlong form is refused, as are surrogates.
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> find_engine_program(const EngineLocations& where) {
  fs::path candidate = where.app_dir / "binaries" / "vey-engine";
  if (!regular_file(candidate) && !where.build_dir.empty())
    candidate = where.build_dir / "out" / "binaries" / "vey-engine";
  if (!regular_file(candidate)) return std::unexpected(std::string(ipc::start_text::engine_missing));
  return candidate;
}

std::expected<std::string, std::string> find_server_folder(const EngineLocations& where) {
  fs::path folder = where.app_dir / "resources";
  // The choice hangs on the file "server" inside the folder, not on the folder existing.
  if (!regular_file(folder / "server") && !where.build_dir.empty()) folder = where.build_dir / "out" / "resources";
  std::string text = folder.string();
  if (!is_utf8(text)) return std::unexpected(std::string(ipc::start_text::server_path_invalid));
  return text;
}

std::expected<std::vector<std::string>, std::string> engine_command_line(
    const EngineLocations& where, const std::optional<std::string>& smoke_report, const ArgList& shell_args) {
  auto program = find_engine_program(where);
  if (!program) return std::unexpected(program.error());
  auto server = find_server_folder(where);
  if (!server) return std::unexpected(server.error());
  std::vector<std::string> argv{program->string(), "--server-dir", *server};
  // Outside self-test mode none of the shell's own arguments reach the engine.
  if (smoke_report) {
    argv.emplace_back("--config-dir");
    argv.push_back(derived_path(*smoke_report, "profile"));
    for (auto& fixture : engine_fixture_switches(shell_args)) argv.push_back(std::move(fixture));
  }
  return argv;
}

std::expected<std::vector<std::string>, std::string> shell_engine_command_line(
    const std::optional<std::string>& smoke_report) {
  auto self = platform::executable_path();
  if (!self) return std::unexpected(self.error());
  EngineLocations where;
  where.app_dir = self->parent_path();
  if (where.app_dir.empty()) return std::unexpected(std::string(ipc::start_text::no_app_folder));
#ifdef BRINDLE_BUILD_DIR
  where.build_dir = BRINDLE_BUILD_DIR;
#endif
  return engine_command_line(where, smoke_report, process_arguments());
}

}  // namespace brindle::engine
