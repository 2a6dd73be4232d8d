#pragma once
// Release keys and signatures made the way the maker makes them, with the
// minisign program, in a scratch folder. Tests that need one skip themselves
// when minisign is not installed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::testing {

std::string base64(std::string_view bytes);
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
// A fresh folder under the system's temporary folder.
std::string scratch_folder();
// Runs a program with its output discarded; its exit status, or -1.
int run_quietly(const std::vector<std::string>& argv);

class ReleaseKey {
 public:
  // nullopt when minisign is missing or fails.
  static std::optional<ReleaseKey> create(const std::string& folder);
  // The form the updater settings take: base64 of the public-key file.
  std::string setting() const { return base64(read_file(public_path_)); }
  // The minisign signature file of `data`; `legacy` makes an "Ed" (not prehashed) signature.
  std::optional<std::string> sign(std::string_view data, const std::string& trusted_comment,
                                  bool legacy = false) const;

 private:
  std::string folder_, public_path_, secret_path_;
};

}  // namespace brindle::testing
