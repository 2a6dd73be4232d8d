#include "token_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "atomic_file.h"
#include "json_util.h"

#ifdef VEY_WITH_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace vey {

namespace fs = std::filesystem;

namespace {

std::string encode(const TokenSet& t) {
  return dump_json(json{{"access_token", t.access_token},
                        {"refresh_token", t.refresh_token},
                        {"access_expires_at", t.access_expires_at},
                        {"refresh_expires_at", t.refresh_expires_at},
                        {"access_lifetime", t.access_lifetime},
                        {"open_id", t.open_id}});
}

const std::string* text_of(const json& object, const char* name) {
  const json* value = member(object, name);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<TokenSet> decode(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* access = text_of(value, "access_token");
  const std::string* refresh = text_of(value, "refresh_token");
  const std::string* open_id = text_of(value, "open_id");
  auto number = [&](const char* name) -> std::int64_t {
    const json* v = member(value, name);
    return v && v->is_number_integer() ? v->get<std::int64_t>() : 0;
  };
  if (!access || !refresh || access->empty() || refresh->empty()) return std::nullopt;
  return TokenSet{*access, *refresh, number("access_expires_at"), number("refresh_expires_at"),
                  number("access_lifetime"), open_id ? *open_id : std::string()};
}

class FileStore final : public TokenStore {
 public:
  explicit FileStore(fs::path path) : path_(std::move(path)) {}

  std::optional<TokenSet> load() override {
    // A file others can read is not trusted to have stayed secret, and is
    // not read: the streamer signs in again.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) != 0) return std::nullopt;
    // A link is not our file: removed (the link, not what it names).
    if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
      erase();
      return std::nullopt;
    }
    // Read here rather than as a state file: an unreadable one is removed,
    // never set aside, so no copy of a token outlives it.
    std::ifstream in(path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto tokens = text.size() <= 64 * 1024 ? decode(json::parse(text, nullptr, false)) : std::nullopt;
    if (!tokens) erase();
    return tokens;
  }

  bool save(const TokenSet& tokens) override {
    // Written 0600 from the start (write_file_atomic creates it so).
    return static_cast<bool>(write_file_atomic(path_, encode(tokens)));
  }

  void erase() override {
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
};

#ifdef VEY_WITH_LIBSECRET
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "fr.korrin.Brindle.TikTokTokens",
      SECRET_SCHEMA_NONE,
      {{"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// One entry per config folder, so two studio profiles keep their own accounts.
class KeyringStore final : public TokenStore {
 public:
  KeyringStore(std::string folder, std::unique_ptr<TokenStore> file)
      : folder_(std::move(folder)), file_(std::move(file)) {}

  std::optional<TokenSet> load() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "folder", folder_.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return file_->load();
    }
    if (!secret) return file_->load();
    const json parsed = json::parse(std::string(secret), nullptr, false);
    secret_password_free(secret);
    return decode(parsed);
  }

  bool save(const TokenSet& tokens) override {
    GError* error = nullptr;
    const std::string text = encode(tokens);
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Brindle — TikTok",
                                                       text.c_str(), nullptr, &error, "folder", folder_.c_str(),
                                                       nullptr);
    if (error) g_error_free(error);
    if (!stored) return file_->save(tokens);
    file_->erase();
    return true;
  }

  void erase() override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "folder", folder_.c_str(), nullptr);
    if (error) g_error_free(error);
    file_->erase();
  }

 private:
  std::string folder_;
  std::unique_ptr<TokenStore> file_;
};
#endif

}  // namespace

std::unique_ptr<TokenStore> make_file_token_store(const fs::path& config_dir) {
  return std::make_unique<FileStore>(config_dir / kTokenFile);
}

std::unique_ptr<TokenStore> make_token_store(const fs::path& config_dir) {
#ifdef VEY_WITH_LIBSECRET
  // Without a session bus there is no keyring to ask, and starting a bus
  // just for this would leave a daemon behind.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus && *bus) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(config_dir, ec);
    return std::make_unique<KeyringStore>(ec ? config_dir.string() : folder.string(), make_file_token_store(config_dir));
  }
#endif
  return make_file_token_store(config_dir);
}

}  // namespace vey
