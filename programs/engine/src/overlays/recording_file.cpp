/*
 * Keeps a JSON file in step with what a recording publisher has been given. Each override lets the
 * base class record the call in memory, and then write() replaces the file with the whole
 * recording rather than adding to it. The base call therefore has to come first, or the file would
 * lag one call behind.
 */
#include "overlays/recording_file.h"

#include "atomic_file.h"

namespace vey::overlays {

void FileRecordingPublisher::set_streamer(const std::string& s) {
  RecordingPublisher::set_streamer(s);
  write();
}
void FileRecordingPublisher::put_config(const std::string& id, const nlohmann::json& body) {
  RecordingPublisher::put_config(id, body);
  // Counts repeats too: two configs for one id leave one entry in configs but add 2 here.
  ++config_writes_;
  write();
}
void FileRecordingPublisher::put_picture(const std::string& id, std::string png) {
  RecordingPublisher::put_picture(id, std::move(png));
  write();
}
void FileRecordingPublisher::push_follow(const nlohmann::json& viewer, const std::string& at) {
  RecordingPublisher::push_follow(viewer, at);
  write();
}
void FileRecordingPublisher::push_card(const nlohmann::json& card) {
  RecordingPublisher::push_card(card);
  write();
}
TokenReply FileRecordingPublisher::issue_token(const std::string& id) {
  TokenReply reply = RecordingPublisher::issue_token(id);
  write();
  return reply;
}
TokenReply FileRecordingPublisher::revoke_tokens(const std::string& id) {
  ++revoked_;
  TokenReply reply = RecordingPublisher::revoke_tokens(id);
  write();
  return reply;
}

void FileRecordingPublisher::write() const {
  nlohmann::json pictures = nlohmann::json::object();
  // Only the byte count is recorded, which keeps binary PNG data out of the JSON text.
  for (const auto& [id, png] : this->pictures) pictures[id] = png.size();
  const nlohmann::json recording{{"streamer", streamer}, {"configs", configs},   {"config_writes", config_writes_},
                                 {"pictures", pictures}, {"follows", follows},   {"cards", cards},
                                 {"issued", issued},     {"revoked", revoked_}};
  (void)write_file_atomic(file_, dump_json(recording));
}

}  // namespace vey::overlays
