#include "overlays/https_publisher.h"

#include <sys/stat.h>

#include <algorithm>

#include "atomic_file.h"
#include "json_util.h"

namespace vey::overlays {

namespace {

using Clock = std::chrono::steady_clock;

// What the editors show of the road to the overlay server.
constexpr const char* kNoAccount = "Aucun compte TikTok connecté : les overlays ne sont pas publiés.";
constexpr const char* kNoKey = "La publication des overlays n’est pas configurée pour ce compte.";
constexpr const char* kUnreachable = "Le serveur d’overlays est injoignable. Nouvel essai automatique…";
constexpr const char* kKeyRefused = "Le serveur d’overlays refuse la clé de publication de ce compte.";
constexpr const char* kValueRefused = "Le serveur d’overlays a refusé une mise à jour.";
constexpr const char* kTokenUnreachable = "Le serveur d’overlays est injoignable. Réessaie dans un instant.";
constexpr const char* kTokenRefused = "Le serveur d’overlays a refusé la demande de lien.";
constexpr const char* kGiftsRefused = "Le serveur d’overlays a refusé la composition.";

bool is_success(long status) { return status >= 200 && status < 300; }
bool is_key_refusal(long status) { return status == 401 || status == 403; }
// No answer, a server in trouble, or one that asks to wait: try again later.
bool is_transient(long status) { return status == 0 || status >= 500 || status == 408 || status == 429; }

// Values kept under the empty streamer move to `streamer`; a value that
// account already had stays, being the newer one.
template <class Map>
void adopt_unsigned(Map& map, const std::string& streamer) {
  for (auto it = map.begin(); it != map.end();) {
    if (!it->first.first.empty()) {
      ++it;
      continue;
    }
    map.emplace(typename Map::key_type{streamer, it->first.second}, std::move(it->second));
    it = map.erase(it);
  }
}

std::string trimmed_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

TokenReply refused(std::string_view text) {
  TokenReply reply;
  reply.error = std::string(text);
  return reply;
}

}  // namespace

PublisherConfig load_publisher_config(const std::filesystem::path& config_dir, const std::string& default_url) {
  PublisherConfig out;
  out.url = trimmed_url(default_url);
  const std::filesystem::path file = config_dir / kPublisherFile;
  struct stat info {};
  // The file holds publish keys: nobody but this user may read it.
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0) ::chmod(file.c_str(), 0600);
  const auto loaded = load_json_file(file, 1u << 20);
  if (!loaded.value || !loaded.value->is_object()) return out;
  if (const json* url = member(*loaded.value, "url"); url && url->is_string() && !url->get_ref<const std::string&>().empty()) {
    out.url = trimmed_url(url->get<std::string>());
  }
  if (const json* ca = member(*loaded.value, "ca_file"); ca && ca->is_string()) out.ca_file = ca->get<std::string>();
  if (const json* keys = member(*loaded.value, "keys"); keys && keys->is_object()) {
    for (const auto& [streamer, key] : keys->items()) {
      if (key.is_string() && !key.get_ref<const std::string&>().empty()) out.keys[streamer] = key.get<std::string>();
    }
  }
  return out;
}

HttpsPublisher::HttpsPublisher(std::filesystem::path config_dir, std::string default_url, PublisherTimings timings)
    : config_dir_(std::move(config_dir)), default_url_(std::move(default_url)), timings_(timings) {
  config_ = load_publisher_config(config_dir_, default_url_);
  batch_cap_ = std::max<std::size_t>(1, timings_.max_batch_items);
  worker_ = std::thread([this] { run(); });
}

HttpsPublisher::~HttpsPublisher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cancel_ = true;  // a delivery in progress ends now, not at its time limit
  wake_.notify_all();
  worker_.join();
}

void HttpsPublisher::reload() {
  PublisherConfig fresh = load_publisher_config(config_dir_, default_url_);
  {
    std::lock_guard lock(mutex_);
    config_ = std::move(fresh);
    // A new key deserves a try now rather than after the pause, and a
    // server that refused the feed socket may offer it now.
    retry_at_ = {};
    socket_declined_until_ = {};
    socket_tried_ = false;
  }
  wake_.notify_all();
}

void HttpsPublisher::set_streamer(const std::string& streamer) {
  PublisherConfig fresh = load_publisher_config(config_dir_, default_url_);
  {
    std::lock_guard lock(mutex_);
    config_ = std::move(fresh);
    if (streamer != streamer_) {
      // Values given while nobody was signed in belong to the first account
      // that signs in. Follows and cards of an earlier account are moments
      // of its live that are over: they are not kept.
      if (!streamer.empty()) {
        adopt_unsigned(configs_, streamer);
        adopt_unsigned(pictures_, streamer);
      }
      for (FeedItem& item : feed_) {
        if (item.streamer.empty()) item.streamer = streamer;
      }
      std::erase_if(feed_, [&](const FeedItem& item) { return item.streamer != streamer; });
      streamer_ = streamer;
      socket_tried_ = false;
    }
    retry_at_ = {};
  }
  wake_.notify_all();
}

void HttpsPublisher::put_config(const std::string& overlay_id, const nlohmann::json& body) {
  {
    std::lock_guard lock(mutex_);
    configs_[{streamer_, overlay_id}] = body;
  }
  wake_.notify_all();
}

void HttpsPublisher::put_picture(const std::string& id, std::string png) {
  {
    std::lock_guard lock(mutex_);
    pictures_[{streamer_, id}] = std::move(png);
  }
  wake_.notify_all();
}

void HttpsPublisher::push_follow(const nlohmann::json& viewer, const std::string& requested_at) {
  nlohmann::json body = {{"viewer", viewer}};
  if (!requested_at.empty()) body["requested_at"] = requested_at;
  {
    std::lock_guard lock(mutex_);
    if (feed_.size() >= timings_.max_feed_items) feed_.pop_front();  // the oldest moment goes first
    feed_.push_back(FeedItem{next_number_++, streamer_, "/follows", dump_json(body)});
  }
  wake_.notify_all();
}

void HttpsPublisher::push_card(const nlohmann::json& card) {
  {
    std::lock_guard lock(mutex_);
    if (feed_.size() >= timings_.max_feed_items) feed_.pop_front();
    feed_.push_back(FeedItem{next_number_++, streamer_, "/cards", dump_json(card)});
  }
  wake_.notify_all();
}

bool HttpsPublisher::deliverable(const std::string& streamer) const {
  return !streamer.empty() && config_.keys.contains(streamer);
}

HttpsPublisher::Job HttpsPublisher::next_feed_job() {
  Job job;
  if (feed_.empty() || !deliverable(feed_.front().streamer)) return job;
  const FeedItem& first = feed_.front();
  job.kind = Job::Kind::feed;
  job.streamer = first.streamer;
  job.batch = batch_cap_ > 1;
  if (!job.batch) {
    job.path = first.path;
    job.payload = first.body;
    job.numbers.push_back(first.number);
    return job;
  }
  // Everything of the oldest item's kind that waits, in order, within the
  // bounds; the other kind goes in the next request.
  job.path = first.path + "/batch";
  job.payload = "[";
  for (const FeedItem& item : feed_) {
    if (job.numbers.size() >= batch_cap_) break;
    if (item.streamer != first.streamer || item.path != first.path) continue;
    // An item too large to join others still goes, alone.
    if (!job.numbers.empty() && job.payload.size() + item.body.size() + 2 > timings_.max_batch_bytes) break;
    if (!job.numbers.empty()) job.payload += ',';
    job.payload += item.body;
    job.numbers.push_back(item.number);
  }
  job.payload += ']';
  return job;
}

HttpsPublisher::Job HttpsPublisher::next_job() {
  if (Job job = next_feed_job(); job.kind != Job::Kind::none) return job;
  Job job;
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
    if (!deliverable(it->first.first)) continue;
    job.kind = Job::Kind::picture;
    job.streamer = it->first.first;
    job.id = it->first.second;
    job.payload = std::move(it->second);
    job.path = "/pictures/" + job.id;
    pictures_.erase(it);
    return job;
  }
  for (auto it = configs_.begin(); it != configs_.end(); ++it) {
    if (!deliverable(it->first.first)) continue;
    job.kind = Job::Kind::config;
    job.streamer = it->first.first;
    job.id = it->first.second;
    job.payload = dump_json(it->second);
    job.path = "/config/" + job.id;
    configs_.erase(it);
    return job;
  }
  return job;
}

void HttpsPublisher::give_back(Job& job) {
  // emplace keeps a newer value given while this one was on its way.
  if (job.kind == Job::Kind::picture) {
    pictures_.emplace(Key{job.streamer, job.id}, std::move(job.payload));
  } else if (job.kind == Job::Kind::config) {
    if (auto parsed = parse_json(job.payload)) configs_.emplace(Key{job.streamer, job.id}, std::move(*parsed));
  }
}

bool HttpsPublisher::shrink_batches(const Job& job, long status) {
  if (!job.batch) return false;
  if (status == 404) {
    // A server from before batches: one item per request, on the single route.
    batch_cap_ = 1;
    return true;
  }
  if (status == 413 && job.numbers.size() > 1) {
    batch_cap_ = std::max<std::size_t>(1, job.numbers.size() / 2);
    return true;
  }
  return false;
}

void HttpsPublisher::settle(const Job& job) {
  // Delivered, or refused for good: either way the next items may go. The
  // queue may have dropped some of them meanwhile (its oldest, when full).
  std::erase_if(feed_, [&](const FeedItem& item) { return std::ranges::binary_search(job.numbers, item.number); });
}

bool HttpsPublisher::some_item_refused(const Job& job, const std::string& answer) {
  if (!job.batch) return false;
  const auto parsed = parse_json(answer);
  const json* results = parsed && parsed->is_object() ? member(*parsed, "results") : nullptr;
  if (!results || !results->is_array()) return false;
  return std::ranges::any_of(*results, [](const json& result) { return result.is_object() && result.contains("error"); });
}

HttpsPublisher::SocketOutcome HttpsPublisher::send_over_socket(const HttpsTarget& target, const Job& job,
                                                               std::uint64_t id) {
  SocketOutcome outcome;
  if (!socket_.is_open() || socket_.opened_for() != PublishSocket::identity(target, "/feed")) {
    const long status = socket_.open(target, "/feed", timings_.request_limit, &cancel_);
    if (status != 101) {
      outcome.upgraded = false;
      outcome.status = status;
      return outcome;
    }
  }
  // The batch as next_feed_job() made it, in the socket's envelope.
  const bool follows = job.path.starts_with("/follows");
  std::string message;
  message.reserve(job.payload.size() + 40);
  message += R"({"id":)";
  message += std::to_string(id);
  message += follows ? R"(,"follows":)" : R"(,"cards":)";
  message += job.payload;
  message += '}';
  const auto ack = socket_.exchange(message, timings_.request_limit, &cancel_);
  if (!ack) {
    // The key was revoked (1008), or the socket broke: whether the batch
    // was taken is unknown, so it goes again, as after an unanswered request.
    outcome.status = socket_.close_code() == 1008 ? 401 : 0;
    return outcome;
  }
  const auto parsed = parse_json(*ack);
  const json* answered = parsed && parsed->is_object() ? member(*parsed, "ack") : nullptr;
  if (!answered || !answered->is_number_unsigned() || answered->get<std::uint64_t>() != id) {
    // Not the answer to this batch: a socket that cannot be trusted any more.
    socket_.close();
    return outcome;
  }
  const json* status = member(*parsed, "status");
  outcome.status = status && status->is_number_unsigned() ? static_cast<long>(status->get<std::uint64_t>()) : 200;
  const json* refused = member(*parsed, "refused");
  outcome.some_refused = refused && refused->is_array() && !refused->empty();
  return outcome;
}

void HttpsPublisher::on_status_change(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  status_listener_ = std::move(listener);
}

void HttpsPublisher::run() {
  HttpsClient client;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (last_error_ != told_error_ && status_listener_) {
      told_error_ = last_error_;
      const auto listener = status_listener_;
      lock.unlock();
      listener();
      lock.lock();
      continue;
    }
    if (retry_at_ > Clock::now()) {
      // The pause after a failure. A new value wakes this wait too; the
      // loop then finds the pause not over and sleeps again.
      wake_.wait_until(lock, retry_at_);
      continue;
    }
    if (!socket_tried_ && !socket_.is_open() && deliverable(streamer_) && Clock::now() >= socket_declined_until_) {
      // Opened as soon as the account and its key are known, not when the
      // first follow of the live comes: that one would wait for the TLS
      // handshake and the upgrade. Tried once; after a failure the next
      // batch opens it, with the usual pauses.
      socket_tried_ = true;
      const HttpsTarget target{config_.url + "/publish/" + streamer_, config_.keys[streamer_], config_.ca_file};
      lock.unlock();
      const long status = socket_.open(target, "/feed", timings_.request_limit, &cancel_);
      lock.lock();
      if (status != 101 && status != 0 && !is_transient(status) && !is_key_refusal(status)) {
        socket_declined_until_ = Clock::now() + timings_.socket_retry;
      }
      continue;
    }
    if (socket_.is_open() && !feed_.empty() && feed_.size() < batch_cap_ &&
        Clock::now() < socket_sent_at_ + timings_.socket_pause) {
      // Every message fans out to every open page of the streamer: follows
      // that come within the pause share one message, and the server one
      // write per page, instead of one each.
      wake_.wait_until(lock, socket_sent_at_ + timings_.socket_pause);
      continue;
    }
    Job job = next_job();
    if (job.kind == Job::Kind::none) {
      if (!socket_.is_open()) {
        wake_.wait(lock);
      } else if (wake_.wait_for(lock, timings_.socket_keep_alive) == std::cv_status::timeout) {
        // Idle with an open socket: let it answer the server's pings.
        lock.unlock();
        socket_.keep_alive();
        lock.lock();
      }
      continue;
    }
    const HttpsTarget target{config_.url + "/publish/" + job.streamer, config_.keys[job.streamer], config_.ca_file};

    long status = 0;
    bool some_refused = false;
    // A batch goes over the feed socket unless this server refused it lately;
    // an item too large for one message goes alone over HTTPS, as it would.
    const bool over_socket = job.kind == Job::Kind::feed && job.batch && Clock::now() >= socket_declined_until_ &&
                             job.payload.size() <= timings_.max_batch_bytes;
    if (over_socket) {
      const std::uint64_t id = next_message_id_++;
      socket_sent_at_ = Clock::now();
      lock.unlock();
      const SocketOutcome outcome = send_over_socket(target, job, id);
      lock.lock();
      if (!outcome.upgraded && outcome.status != 0 && !is_transient(outcome.status) &&
          !is_key_refusal(outcome.status)) {
        // A server from before the socket: the same batch goes over HTTPS now.
        socket_declined_until_ = Clock::now() + timings_.socket_retry;
        feed_socket_ = false;
        continue;
      }
      status = outcome.status;
      some_refused = outcome.some_refused;
      if (outcome.upgraded) feed_socket_ = true;
    } else {
      if (job.kind != Job::Kind::feed) ++in_flight_;
      lock.unlock();

      HttpsRequest request;
      request.method = job.kind == Job::Kind::feed ? "POST" : "PUT";
      request.path = job.path;
      request.body = job.payload;
      request.has_body = true;
      request.content_type = job.kind == Job::Kind::picture ? "image/png" : "application/json";
      request.time_limit = timings_.request_limit;
      request.cancel = &cancel_;
      const HttpsResponse response = client.call(target, request);
      status = response.status;

      lock.lock();
      if (job.kind == Job::Kind::feed) {
        feed_socket_ = false;
      } else {
        --in_flight_;
      }
      some_refused = is_success(status) && some_item_refused(job, response.body);
    }

    if (job.kind == Job::Kind::feed) {
      ++feed_requests_;
      // The same items go again at once, in smaller requests.
      if (!is_success(status) && shrink_batches(job, status)) continue;
      if (!is_transient(status) && !is_key_refusal(status)) settle(job);
    }
    if (is_success(status)) {
      reachable_ = true;
      // A batch is answered item by item: one the server refused is gone,
      // as it would be alone.
      if (some_refused) {
        last_error_ = kValueRefused;
      } else {
        last_error_.clear();
      }
      retry_delay_ = std::chrono::milliseconds(0);
      continue;
    }
    if (is_transient(status) || is_key_refusal(status)) {
      give_back(job);
      reachable_ = status != 0;
      last_error_ = is_key_refusal(status) ? kKeyRefused : kUnreachable;
      retry_delay_ = std::clamp(retry_delay_ * 2, timings_.first_retry, timings_.longest_retry);
      retry_at_ = Clock::now() + retry_delay_;
      // The key may have been replaced in the file meanwhile.
      if (is_key_refusal(status)) config_ = load_publisher_config(config_dir_, default_url_);
      continue;
    }
    // Any other refusal concerns this value alone.
    reachable_ = true;
    last_error_ = kValueRefused;
  }
  lock.unlock();
  socket_.close();
}

std::expected<HttpsResponse, std::string> HttpsPublisher::call_now(const std::string& streamer, HttpsRequest request) {
  HttpsTarget target;
  {
    std::lock_guard lock(mutex_);
    if (streamer.empty()) return std::unexpected(kNoAccount);
    if (!config_.keys.contains(streamer)) config_ = load_publisher_config(config_dir_, default_url_);
    if (!config_.keys.contains(streamer)) return std::unexpected(kNoKey);
    target = HttpsTarget{config_.url + "/publish/" + streamer, config_.keys.at(streamer), config_.ca_file};
  }
  HttpsResponse response;
  {
    std::lock_guard lock(token_mutex_);
    response = token_client_.call(target, request);
  }
  if (response.status == 0 || response.status >= 500) return std::unexpected(kTokenUnreachable);
  if (is_key_refusal(response.status)) return std::unexpected(kKeyRefused);
  return response;
}

TokenReply HttpsPublisher::token_call(const std::string& path, const nlohmann::json& body, bool revoke) {
  std::string streamer;
  {
    std::lock_guard lock(mutex_);
    streamer = streamer_;
  }
  const std::string payload = dump_json(body);
  HttpsRequest request;
  request.method = "POST";
  request.path = path;
  request.body = payload;
  request.has_body = true;
  request.time_limit = timings_.token_limit;
  request.connect_limit = timings_.token_limit;
  const auto response = call_now(streamer, std::move(request));
  if (!response) return refused(response.error());
  const auto parsed = parse_json(response->body);
  if (!is_success(response->status) || !parsed || !parsed->is_object()) return refused(kTokenRefused);
  if (revoke) {
    const json* revoked = member(*parsed, "revoked");
    if (!revoked || !revoked->is_number_unsigned()) return refused(kTokenRefused);
    TokenReply reply;
    reply.ok = true;
    reply.revoked = static_cast<int>(std::min<std::uint64_t>(revoked->get<std::uint64_t>(), 1'000'000));
    return reply;
  }
  const json* token = member(*parsed, "token");
  if (!token || !token->is_string()) return refused(kTokenRefused);
  TokenReply reply;
  reply.ok = true;
  reply.token = token->get<std::string>();
  return reply;
}

GiftsReply HttpsPublisher::gifts_call(const std::string& streamer, const std::string& method, const std::string& path,
                                      std::string_view body, const std::string& content_type) {
  HttpsRequest request;
  request.method = method;
  request.path = path;
  request.body = body;
  request.has_body = true;
  request.content_type = content_type;
  // A picture of several megabytes gets the delivery's time; a link the token's.
  request.time_limit = content_type == "image/png" ? timings_.request_limit : timings_.token_limit;
  request.connect_limit = timings_.token_limit;
  GiftsReply reply;
  const auto response = call_now(streamer, std::move(request));
  if (!response) {
    reply.error = response.error();
    return reply;
  }
  const auto parsed = parse_json(response->body);
  const json* revision = parsed && parsed->is_object() ? member(*parsed, "revision") : nullptr;
  if (response->status == 409 && revision && revision->is_number_unsigned()) {
    reply.kind = GiftsReply::Kind::conflict;
    reply.revision = revision->get<std::uint64_t>();
    return reply;
  }
  if (!is_success(response->status) || !parsed || !parsed->is_object()) {
    reply.error = kGiftsRefused;
    return reply;
  }
  if (const json* token = member(*parsed, "token"); token && token->is_string()) reply.token = token->get<std::string>();
  if (revision && revision->is_number_unsigned()) reply.revision = revision->get<std::uint64_t>();
  if (const json* at = member(*parsed, "published_at"); at && at->is_string()) reply.published_at = at->get<std::string>();
  reply.kind = GiftsReply::Kind::ok;
  return reply;
}

GiftsReply HttpsPublisher::gifts_link(const std::string& streamer, const std::string& project) {
  GiftsReply reply = gifts_call(streamer, "POST", "/gifts/" + project + "/link", "{}", "application/json");
  if (reply.kind == GiftsReply::Kind::ok && reply.token.empty()) {
    reply.kind = GiftsReply::Kind::failed;
    reply.error = kTokenRefused;
  }
  return reply;
}

GiftsReply HttpsPublisher::gifts_revoke(const std::string& streamer, const std::string& project) {
  return gifts_call(streamer, "POST", "/gifts/" + project + "/revoke", "{}", "application/json");
}

GiftsReply HttpsPublisher::gifts_publish(const std::string& streamer, const std::string& project, std::uint64_t base,
                                         const std::string& png) {
  GiftsReply reply = gifts_call(streamer, "PUT", "/gifts/" + project + "?base=" + std::to_string(base), png, "image/png");
  if (reply.kind == GiftsReply::Kind::ok && reply.revision != base + 1) {
    // The server took the picture but answered something else than the
    // next revision: trust neither, let the studio reload.
    reply.kind = GiftsReply::Kind::failed;
    reply.error = kGiftsRefused;
  }
  return reply;
}

TokenReply HttpsPublisher::issue_token(const std::string& overlay_id) {
  return token_call("/tokens", {{"overlay", overlay_id}}, false);
}

TokenReply HttpsPublisher::revoke_tokens(const std::string& overlay_id) {
  return token_call("/tokens/revoke", {{"overlay", overlay_id}}, true);
}

PublishStatus HttpsPublisher::status() const {
  std::lock_guard lock(mutex_);
  PublishStatus out;
  out.configured = deliverable(streamer_);
  out.reachable = reachable_;
  out.waiting = configs_.size() + pictures_.size() + feed_.size() + in_flight_;
  out.feed_requests = feed_requests_;
  out.feed_socket = feed_socket_;
  if (streamer_.empty()) {
    out.last_error = kNoAccount;
  } else if (!out.configured) {
    out.last_error = kNoKey;
  } else {
    out.last_error = last_error_;
  }
  return out;
}

}  // namespace vey::overlays
