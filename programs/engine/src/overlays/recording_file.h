#pragma once
// Test fixture only: a recording publisher that also writes everything it
// was given to a JSON file, so a test can watch a real engine's publications
// without any network. The engine uses it only under its fixture switch.
#include <filesystem>

#include "overlays/publisher.h"

namespace vey::overlays {

inline constexpr const char* kRecordingFixture = "--overlay-recording-fixture";
inline constexpr const char* kRecordingFile = "overlay-publications.json";

class FileRecordingPublisher : public RecordingPublisher {
 public:
  explicit FileRecordingPublisher(std::filesystem::path file) : file_(std::move(file)) {}
  void set_streamer(const std::string& s) override;
  void put_config(const std::string& id, const nlohmann::json& body) override;
  void put_picture(const std::string& id, std::string png) override;
  void push_follow(const nlohmann::json& viewer, const std::string& at) override;
  void push_card(const nlohmann::json& card) override;
  TokenReply issue_token(const std::string& id) override;
  TokenReply revoke_tokens(const std::string& id) override;

 private:
  void write() const;
  std::filesystem::path file_;
  int revoked_ = 0;
  int config_writes_ = 0;
};

}  // namespace vey::overlays
