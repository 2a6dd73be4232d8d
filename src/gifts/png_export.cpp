/*
 * Carries a page's encoded image from the raw request body to disk. The calling window, the body
 * and its shape are checked before any dialog opens, then two request headers supply the suggested
 * name and the dialog language. The path comes from the self-test report or from the user, and the
 * bytes are written as received.
 */
#include "gifts/png_export.h"
#include "main/command_failure.h"

#include "gifts/png_shape.h"
#include "ipc/errors.h"
#include "main/command_texts.h"
#include "main/file_write.h"
#include "main/switches.h"
#include "main/utf8_text.h"

namespace brindle {

namespace {

std::optional<std::string> header(const RawBody& body, const char* name) {
  auto it = body.headers.find(name);
  if (it == body.headers.end()) return std::nullopt;
  return it->second;
}

// The self-test export lands beside the report instead of asking.
std::optional<std::string> self_test_png_path(const Engine& engine) {
  if (!engine.self_test()) return std::nullopt;
  const ArgList args = process_arguments();
  if (!has_switch_in(args, "--smoke-linked-gifts") && !has_switch_in(args, "--smoke-gifts-overlay"))
    return std::nullopt;
  return derived_path(*engine.smoke_report, "png");
}

}  // namespace

CommandResult save_gifts_png(Desktop& desktop, const std::optional<std::string>& fixed_path,
                             const std::string& file_name, bool french, std::span<const std::uint8_t> bytes) {
  std::optional<std::string> path = fixed_path;
  if (!path) {
    auto chosen =
        desktop.save_file({.title = "",
                           .default_name = file_name,
                           .filters = {{std::string(french ? texts::png_filter_fr : texts::png_filter_en), {"png"}}},
                           .french = french});
    if (!chosen) return std::unexpected(chosen.error());
    // A cancelled dialog is a success with a null result, so the page can tell it from a failure.
    if (!*chosen) return nullptr;
    path = std::move(*chosen);
  }
  // Applies to a fixed path as well as a chosen one, and comes before the write so that a refused
  // name leaves no file.
  if (!has_png_extension(*path)) return fail(texts::png_extension_required);
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = write_file_bytes(*path, data); !written) return std::unexpected(written.error());
  // The write used the path's exact bytes; only the answer is made valid UTF-8 for JSON, so it may
  // differ from the real name.
  return utf8_lossy(*path);
}

CommandResult export_gifts_png(Services& s, const Call& call) {
  if (call.label != "main") return std::unexpected(ipc::forbidden_error());
  const RawBody* body = Args(call).raw();
  if (!body) return fail(texts::png_missing);
  // The save routine does not check the shape itself, so this must come before it.
  if (auto shape = check_png_shape(body->bytes); !shape) return std::unexpected(shape.error());

  const std::string file_name = png_file_name(header(*body, "x-file-name"));
  // A missing header compares unequal to "fr" and gives the English dialog.
  const bool french = header(*body, "x-language") == std::optional<std::string>("fr");
  return save_gifts_png(*s.desktop, self_test_png_path(*s.engine), file_name, french, body->bytes);
}

}  // namespace brindle
