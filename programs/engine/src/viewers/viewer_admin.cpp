/*
 * Serves the requests of the points and merge tools on two worker threads and hands the
 * interactions of lives to the delivery queue. handle() stores a job, a worker takes it through
 * serve() to one operation, and the answer leaves through the reply callback under the request's
 * id. A credit or merge is written to the operations file before it is sent and stays there until
 * the server's answer settles it, so it can be retried under the same id after a restart. One
 * mutex guards jobs, link state, plans and pending lists; it is released before a request goes to
 * the server.
 */
#include "viewers/viewer_admin.h"

#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>

#include "atomic_file.h"
#include "settings.h"
#include "texts.h"
#include "urls.h"
#include "viewers/viewer_texts.h"

namespace vey::viewers {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPlans = 50;
constexpr std::size_t kMaxSearchResults = 40;
constexpr std::size_t kMaxQueryBytes = 64;
// 2^63 − 1, the largest signed 64-bit value. Amounts, balances, ids and versions are held to it
// even though they are parsed as unsigned.
constexpr std::uint64_t kMaxCounter = 9'223'372'036'854'775'807ull;

// Which tool may send which action: the same table as the shell's window rule.
const std::map<std::string, std::set<std::string>>& tool_actions() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"points", {"context", "search", "credit", "retry", "cancel_credit"}},
      {"merge", {"context", "search", "preview", "merge", "retry_merge", "backups", "download_backup"}},
  };
  return table;
}

// Appends 32 hexadecimal digits, 128 random bits, to the prefix. The device yields 2^32 equally
// ranged values and 16 divides that, so the remainder favours no digit.
std::string random_id(std::string_view prefix) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string out(prefix);
  for (int i = 0; i < 32; ++i) out.push_back(kDigits[device() % 16]);
  return out;
}

// The pointer refers into `data` and is valid only while that document lives unchanged. Null
// covers both a missing member and one that is not a string.
const std::string* text_of(const json& data, std::string_view name) {
  const json* value = member(data, name);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Decimal text of 1 to 19 digits up to 2^63 − 1 (ids, counters, versions).
std::optional<std::uint64_t> decimal_value(std::string_view text) {
  // The limit of 19 digits also protects the sum below: the largest such text,
  // 9999999999999999999, still fits in 64 unsigned bits, so the loop cannot wrap before the range
  // check.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > kMaxCounter) return std::nullopt;
  return value;
}

// Ids are positive numbers written as JSON text. The fallback to 0 rejects unreadable text and
// zero in one comparison: "17" passes, while "0", "x1" and the bare number 17 do not.
bool is_id(const json* value) {
  return value && value->is_string() && decimal_value(value->get_ref<const std::string&>()).value_or(0) > 0;
}

// Yields the normalised name, or nothing when it is missing, refused or empty. That one form is
// used to look up the key, to build the server's paths and to name the backup folder.
std::optional<std::string> streamer_of(const json& data) {
  const json* value = member(data, "streamer");
  if (!value) return std::nullopt;
  auto name = normalise_username(*value);
  if (!name || name->empty()) return std::nullopt;
  return *name;
}

// Counters stay text from the server to the window. A missing counter, or one that is not a
// string, reads as "0".
std::string counter(const json& counters, const char* name) {
  const json* value = member(counters, name);
  return value && value->is_string() ? value->get<std::string>() : std::string("0");
}

// An account as the tools show it (VIEWERS.md), from the server's account.
json tool_account(const json& account) {
  json out{{"id", account.value("id", "")},
           {"viewer_username", account.value("viewer_username", "")},
           {"username_retired", account.value("username_retired", false)},
           {"points_balance", counter(account.value("counters", json::object()), "points_balance")},
           {"streamer", account.value("streamer", "")}};
  if (const std::string* id = text_of(account, "tiktok_user_id")) out["tiktok_user_id"] = *id;
  return out;
}

// The gate before the unchecked reads elsewhere: op_preview() and op_credit() take the id,
// version, user name and counters straight out of an account once this returned true.
bool valid_account(const json& account) {
  return account.is_object() && is_id(member(account, "id")) && text_of(account, "viewer_username") &&
         is_id(member(account, "version")) && member(account, "counters") && member(account, "counters")->is_object();
}

// Builds a fixed set of five names whatever the server sent, so accounts and totals have the same
// rows: absent ones become "0" and unknown ones are dropped.
json counters_of(const json& counters) {
  json out = json::object();
  for (const char* name : {"points_balance", "likes_count", "coins_count", "comments_count", "tickets_count"}) {
    out[name] = counter(counters, name);
  }
  return out;
}

std::string server_message(const ApiResponse& response, std::string_view fallback) {
  if (const std::string* message = text_of(response.body, "message"); message && !message->empty()) return *message;
  return std::string(fallback);
}

std::string server_code(const ApiResponse& response) {
  const std::string* code = text_of(response.body, "error");
  return code ? *code : std::string();
}

// No reply, or a 5xx one, leaves open whether the server acted. For a credit or merge the
// operation must then stay pending; for a plain read it only means that the server is unreachable.
bool outcome_unknown(const ApiResponse& response) { return response.status == 0 || response.status >= 500; }

// Whether the server's answer to a credit or merge says what became of the
// operation itself: applied, or refused for good by the operation's own
// checks. Anything else (a refused key, a malformed request, a proxy's page)
// says nothing about it: an operation that may have been applied stays
// pending, or the next one could be sent on top of it.
bool outcome_settled(const ApiResponse& response, std::initializer_list<std::string_view> refusals) {
  // A 404 counts only with the server's own "not_found" code. One without that code, as an unknown
  // path might give, leaves the operation pending.
  if (response.status == 404) return server_code(response) == "not_found";
  if (response.status != 409) return false;
  const std::string code = server_code(response);
  return std::find(refusals.begin(), refusals.end(), code) != refusals.end();
}

// Why an operation still waits, for the window.
std::string_view still_pending(const ApiResponse& response) {
  return response.status == 401 ? texts::kPendingKeyRefused : texts::kPendingUnexpected;
}

// The part of a pending credit that the window sees. The account id is left out here and added by
// save_pending(), because a retry after a restart needs it.
json pending_credit_json(const PendingCredit& c) {
  return json{{"operation_id", c.operation_id}, {"viewer", c.viewer}, {"amount", c.amount}, {"streamer", c.streamer}};
}

// Holds what the window shows of a pending merge; the account ids and versions needed to send it
// again are added only in the file.
json pending_merge_json(const PendingMerge& m) {
  return json{{"plan_id", m.plan_id}, {"final_username", m.final_username}, {"streamer", m.streamer}};
}

}  // namespace

// Gives the reason for refusing an amount, or nothing when it can be credited on top of `balance`.
// Form comes first, then range, then the sum, so "12a" is a format error while "0" and
// "9223372036854775808" are range errors.
std::optional<std::string_view> amount_refusal(const json& amount, std::string_view balance) {
  if (!amount.is_string()) return texts::kAmountFormat;
  const std::string& text = amount.get_ref<const std::string&>();
  if (text.empty() || text.size() > 19) return texts::kAmountFormat;
  for (char c : text) {
    if (c < '0' || c > '9') return texts::kAmountFormat;
  }
  const auto value = decimal_value(text);
  if (!value || *value == 0) return texts::kAmountRange;
  const auto current = decimal_value(balance);
  // Written as a subtraction because the sum could exceed the limit; decimal_value() keeps the
  // balance at or below kMaxCounter, so the difference cannot go below zero. With a balance of
  // 9223372036854775800 an amount of 7 passes and 8 is refused. An unreadable balance is refused
  // the same way.
  if (!current || *value > kMaxCounter - *current) return texts::kBalanceOverflow;
  return std::nullopt;
}

ViewerService::ViewerService(fs::path config_dir, ReplySink reply, std::function<void()> on_link_change,
                             QueueTimings queue_timings)
    : config_dir_(std::move(config_dir)), reply_(std::move(reply)), on_link_change_(std::move(on_link_change)) {
  // Runs before the queue and the workers exist, which is why load_pending() can fill the lists
  // without taking the mutex.
  load_pending();
  try {
    queue_ = std::make_unique<EventQueue>(config_dir_ / kQueueFile, queue_timings, [this](const LinkReport& report) {
      {
        std::lock_guard lock(mutex_);
        link_ = report;
      }
      // Called after the lock is released: the callback may ask for link_state(), which takes the
      // same mutex.
      if (on_link_change_) on_link_change_();
    });
  } catch (const std::exception&) {
    queue_.reset();  // no queue: interactions are not sent (said by push_event's answer)
  }
  // One worker per tool window: the shell lets each run one operation at a time.
  for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { work(); });
}

// Jobs still queued are answered as INTERRUPTED, while a job that a worker has already taken runs
// to its end and sends its own answer, so the join can last as long as a request to the server.
ViewerService::~ViewerService() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker cannot test the condition, miss the change and then
    // sleep through the notification.
    stop_ = true;
    left.swap(jobs_);
  }
  wake_.notify_all();
  for (Job& job : left) reply_(job.id, std::unexpected(Refusal{"INTERRUPTED", std::string(vey::texts::kErrInternal)}));
  for (auto& worker : workers_) worker.join();
  // Comes after the joins, because a running operation may still call queue_->wake() through
  // note_link(). It comes before the members go, because the queue's report callback uses the
  // mutex and link_.
  queue_.reset();
}

// Returns at once; the answer comes later from a worker thread. The settings are copied into the
// job, so a change made while it waits does not affect it.
void ViewerService::handle(std::uint64_t request_id, const json& data, const ViewerSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{request_id, data, settings});
  }
  wake_.notify_one();
}

// Trailing slashes go because the paths appended later begin with one. A URL that is empty, or
// consists only of slashes, leaves the link disabled even when use_api is set.
void ViewerService::configure(const ViewerSettings& settings) {
  if (!queue_) return;
  std::string base = settings.api_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  queue_->configure(LinkConfig{settings.use_api && !base.empty(), base, config_dir_});
}

bool ViewerService::push_event(const std::string& streamer, const FeedEvent& event) {
  return queue_ && queue_->push(streamer, event);
}

// Gives a state word and the text that goes with it. An unreachable server reads as "waiting"
// while interactions are queued, for example 3 of them, and as "error" when there are none, since
// then nothing will be delivered later.
std::pair<std::string, std::string> ViewerService::link_state(const std::string& streamer) {
  // Without a key for the streamer nothing can reach the server: said at
  // once, from the key file, rather than after a failed attempt.
  if (!streamer.empty() && !load_api_keys(config_dir_).keys.count(streamer)) {
    return {"error", vey::texts::fill(texts::kLinkNoKey, {streamer})};
  }
  std::lock_guard lock(mutex_);
  switch (link_.kind) {
    case LinkReport::Kind::Idle: return {"idle", std::string(vey::texts::kApiIdle)};
    case LinkReport::Kind::Connected: return {"connected", std::string(texts::kLinkConnected)};
    case LinkReport::Kind::Unreachable:
      if (link_.waiting > 0) {
        return {"waiting", vey::texts::fill(texts::kLinkWaiting, {std::to_string(link_.waiting)})};
      }
      return {"error", std::string(texts::kLinkUnreachable)};
    case LinkReport::Kind::NoKey: return {"error", vey::texts::fill(texts::kLinkNoKey, {link_.streamer})};
    case LinkReport::Kind::KeyRefused: return {"error", std::string(texts::kLinkKeyRefused)};
  }
  return {"idle", std::string(vey::texts::kApiIdle)};
}

// Both workers run this loop and either may take any job, so answers can leave in another order
// than the requests came; the id ties them together.
void ViewerService::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // The stop flag wins over remaining jobs: the destructor has taken those out of the list and
      // answers them itself.
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Answer answer;
    try {
      // Runs without the mutex, so a slow server holds up neither the other worker nor handle().
      answer = serve(job.data, job.settings);
    } catch (const std::exception&) {
      // An exception does not undo what the operation had already stored: a credit or merge
      // recorded before it stays in the pending list.
      answer = std::unexpected(Refusal{"INTERNAL", std::string(vey::texts::kErrInternal)});
    }
    reply_(job.id, answer);
  }
}

// Malformed or disallowed requests come back as an unexpected Refusal. Anything an operation
// itself turns down is a normal answer with "ok" false, which also carries the pending lists.
Answer ViewerService::serve(const json& data, const ViewerSettings& settings) {
  const std::string* action = text_of(data, "action");
  const std::string* tool = text_of(data, "tool");
  if (!data.is_object() || !action || !tool) {
    return std::unexpected(Refusal{"INVALID_REQUEST", std::string(texts::kInvalidRequest)});
  }
  const auto allowed = tool_actions().find(*tool);
  if (allowed == tool_actions().end() || !allowed->second.count(*action)) {
    return std::unexpected(Refusal{"INVALID_REQUEST", std::string(texts::kActionRefused)});
  }
  if (*action == "context") return op_context(settings);
  if (*action == "backups") return op_backups();
  // The two actions above need only the engine's folder and so work with the API switched off;
  // everything below talks to the server.
  if (!settings.use_api) return refused(texts::kApiDisabled);
  if (*action == "search") return op_search(data, settings);
  if (*action == "preview") return op_preview(data, settings);
  if (*action == "merge") return op_merge(data, settings, false);
  if (*action == "retry_merge") return op_merge(data, settings, true);
  if (*action == "credit") return op_credit(data, settings);
  if (*action == "retry") return op_retry(data, settings);
  if (*action == "cancel_credit") return op_cancel(data, settings);
  // Only "download_backup" is left at this point, because the table check has refused unknown
  // actions. An action added to the table without a branch above would end up here.
  return op_download_backup(data, settings);
}

// ---------------------------------------------------------------- envelope

json ViewerService::ok(json result, std::vector<std::string> warnings) {
  std::lock_guard lock(mutex_);
  json pending = json::array(), merges = json::array();
  for (const auto& c : credits_) pending.push_back(pending_credit_json(c));
  for (const auto& m : merges_) merges.push_back(pending_merge_json(m));
  return json{{"ok", true},           {"result", std::move(result)}, {"pending", std::move(pending)},
              {"pending_merges", std::move(merges)}, {"warnings", warnings}, {"blocked", false}};
}

// Like ok(), this takes the mutex itself, hence the unlock() before each early return in the
// operations. Callers pass `blocked` as true when the credit or merge they just tried to send or
// cancel stays pending.
json ViewerService::refused(std::string_view error, bool blocked) {
  std::lock_guard lock(mutex_);
  json pending = json::array(), merges = json::array();
  for (const auto& c : credits_) pending.push_back(pending_credit_json(c));
  for (const auto& m : merges_) merges.push_back(pending_merge_json(m));
  return json{{"ok", false},          {"error", error}, {"pending", std::move(pending)},
              {"pending_merges", std::move(merges)}, {"warnings", json::array()}, {"blocked", blocked}};
}

// ---------------------------------------------------------------- server link

std::optional<ApiTarget> ViewerService::target_for(const std::string& streamer, const ViewerSettings& settings,
                                                   std::string& refusal) {
  // Read again for each target, so a key changed in the file is used by the next operation without
  // a restart. `refusal` is filled only when no target is returned.
  const ApiKeys keys = load_api_keys(config_dir_);
  const auto key = keys.keys.find(streamer);
  if (key == keys.keys.end()) {
    refusal = vey::texts::fill(texts::kNoKey, {streamer});
    return std::nullopt;
  }
  std::string base = settings.api_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return ApiTarget{base, key->second, keys.ca_file};
}

ApiResponse ViewerService::call(const ApiTarget& target, const std::string& method, const std::string& path,
                                const std::optional<json>& body) {
  ApiResponse response = api_call(target, method, path, body);
  note_link(response.status);
  return response;
}

// Learns the link's state from a tool's reply. Any status below 500 except 401 shows a working
// link, even a 404 or 409. A 5xx status leaves the previous state as it was and does not wake the
// queue, while a 401 does wake it.
void ViewerService::note_link(long status) {
  LinkReport next;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // Starting from a copy keeps the waiting count and streamer last reported by the queue; only
    // the kind is replaced.
    next = link_;
    if (status == 0) {
      next.kind = LinkReport::Kind::Unreachable;
    } else if (status == 401) {
      next.kind = LinkReport::Kind::KeyRefused;
    } else if (status < 500) {
      next.kind = LinkReport::Kind::Connected;
    }
    changed = !(next == link_);
    link_ = next;
  }
  // The callback runs outside the lock and only on a real change, so a series of successful calls
  // causes one notification.
  if (changed && on_link_change_) on_link_change_();
  // The server answered: interactions waiting for it go now.
  if (status > 0 && status < 500 && queue_) queue_->wake();
}

// ---------------------------------------------------------------- pending file

void ViewerService::load_pending() {
  const auto loaded = load_json_file(config_dir_ / kOperationsFile, 4u << 20);
  if (!loaded.value || !loaded.value->is_object()) return;
  auto text = [](const json& item, const char* name) {
    const std::string* value = text_of(item, name);
    return value ? *value : std::string();
  };
  if (const json* list = member(*loaded.value, "credits"); list && list->is_array()) {
    for (const json& item : *list) {
      PendingCredit c{text(item, "operation_id"), text(item, "viewer"), text(item, "amount"), text(item, "streamer"),
                      text(item, "account_id")};
      // An entry without an operation id could not be retried or cancelled, and one without a
      // streamer has no key to be sent with, so both are dropped. Other missing fields load as
      // empty text.
      if (!c.operation_id.empty() && !c.streamer.empty()) credits_.push_back(std::move(c));
    }
  }
  if (const json* list = member(*loaded.value, "merges"); list && list->is_array()) {
    for (const json& item : *list) {
      PendingMerge m{text(item, "plan_id"),       text(item, "final_username"), text(item, "streamer"),
                     text(item, "preserve_id"),   text(item, "first_id"),       text(item, "second_id"),
                     text(item, "first_version"), text(item, "second_version")};
      if (!m.plan_id.empty() && !m.streamer.empty()) merges_.push_back(std::move(m));
    }
  }
}

// Call with the mutex held: it reads both lists and does not lock. The whole file is rewritten
// each time, credits and merges together, and false means that the new state is not on disk.
bool ViewerService::save_pending() {
  json credits = json::array(), merges = json::array();
  for (const auto& c : credits_) {
    json item = pending_credit_json(c);
    item["account_id"] = c.account_id;
    credits.push_back(std::move(item));
  }
  for (const auto& m : merges_) {
    json item = pending_merge_json(m);
    item.update(json{{"preserve_id", m.preserve_id},
                     {"first_id", m.first_id},
                     {"second_id", m.second_id},
                     {"first_version", m.first_version},
                     {"second_version", m.second_version}});
    merges.push_back(std::move(item));
  }
  return write_file_atomic(config_dir_ / kOperationsFile,
                           dump_json(json{{"credits", std::move(credits)}, {"merges", std::move(merges)}}))
      .has_value();
}

// ---------------------------------------------------------------- actions

json ViewerService::op_context(const ViewerSettings& settings) {
  // The configured user name comes first. Without one, a key file with a single streamer decides;
  // with none or several the default stays empty rather than being an arbitrary pick.
  std::string streamer = settings.username;
  if (streamer.empty()) {
    const ApiKeys keys = load_api_keys(config_dir_);
    if (keys.keys.size() == 1) streamer = keys.keys.begin()->first;
  }
  return ok(json{{"default_streamer", streamer}});
}

json ViewerService::op_backups() {
  const fs::path folder = config_dir_ / kBackupFolder;
  std::error_code ec;
  // An existing folder is not an error here, so the window gets a path that exists even before the
  // first backup was stored.
  fs::create_directories(folder, ec);
  if (ec) return refused(texts::kBackupWrite);
  return ok(json{{"path", folder.string()}});
}

json ViewerService::op_search(const json& data, const ViewerSettings& settings) {
  const auto streamer = streamer_of(data);
  if (!streamer) return refused(texts::kStreamerInvalid);
  const std::string* raw = text_of(data, "prefix");
  std::string prefix = raw ? *raw : std::string();
  while (!prefix.empty() && (prefix.front() == ' ' || prefix.front() == '\t')) prefix.erase(0, 1);
  while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.pop_back();
  // One leading "@" is removed after the trimming, so "  @ana " searches for "ana". An empty
  // prefix is allowed and is sent as it is.
  if (!prefix.empty() && prefix.front() == '@') prefix.erase(0, 1);
  // Counts bytes, not characters: 64 plain letters fit, but only 32 letters of two bytes each.
  if (prefix.size() > kMaxQueryBytes) return refused(texts::kInvalidRequest);
  std::string refusal;
  const auto target = target_for(*streamer, settings, refusal);
  if (!target) return refused(refusal);
  const ApiResponse response =
      call(*target, "GET",
           "/v1/streamers/" + *streamer + "/accounts?prefix=" + percent_encode(prefix) + "&limit=" +
               std::to_string(kMaxSearchResults));
  if (response.status == 0 || response.status >= 500) return refused(texts::kUnreachable);
  if (response.status == 401) return refused(texts::kKeyRefused);
  const json* accounts = member(response.body, "accounts");
  if (response.status != 200 || !accounts || !accounts->is_array()) return refused(texts::kUnexpected);
  json out = json::array();
  for (const json& account : *accounts) {
    // Holds the list to the limit even if the server returns more than it was asked for. Accounts
    // that fail validation are skipped and do not use up a place.
    if (out.size() == kMaxSearchResults) break;
    if (valid_account(account)) out.push_back(tool_account(account));
  }
  return ok(std::move(out));
}

// Works in three stages: settle on two account ids, ask the server for the preview, then remember
// it as a plan. The merge later takes its ids, names and versions from that plan, and the window
// sends back only the plan id and its choices.
json ViewerService::op_preview(const json& data, const ViewerSettings& settings) {
  const auto streamer = streamer_of(data);
  if (!streamer) return refused(texts::kStreamerInvalid);
  std::string refusal;
  const auto target = target_for(*streamer, settings, refusal);
  if (!target) return refused(refusal);
  std::string ids[2];
  const char* id_names[2] = {"first_id", "second_id"};
  const char* query_names[2] = {"first", "second"};
  // Ids are used only when both are valid. With one valid and one missing, both sides are looked
  // up by name.
  const bool by_id = is_id(member(data, "first_id")) && is_id(member(data, "second_id"));
  for (int side = 0; side < 2; ++side) {
    if (by_id) {
      ids[side] = data[id_names[side]].get<std::string>();
      continue;
    }
    // Without ids, each query must name exactly one account by its whole user name.
    const std::string* query = text_of(data, query_names[side]);
    std::string name = query ? *query : std::string();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty() && name.front() == '@') name.erase(0, 1);
    if (name.empty() || name.size() > kMaxQueryBytes) return refused(texts::kInvalidRequest);
    const ApiResponse found =
        call(*target, "GET", "/v1/streamers/" + *streamer + "/accounts?prefix=" + percent_encode(name) + "&limit=40");
    if (found.status == 0 || found.status >= 500) return refused(texts::kUnreachable);
    if (found.status == 401) return refused(texts::kKeyRefused);
    const json* accounts = member(found.body, "accounts");
    if (found.status != 200 || !accounts || !accounts->is_array()) return refused(texts::kUnexpected);
    std::vector<std::string> exact;
    // The server searches by prefix, so "ana" may also bring "ana2"; only names equal in full,
    // ignoring case, count. The cast to unsigned char is needed because tolower() is undefined for
    // negative values, which bytes of non-ASCII names can be.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const json& account : *accounts) {
      std::string candidate = account.value("viewer_username", "");
      for (char& c : candidate) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (candidate == lower && is_id(member(account, "id"))) exact.push_back(account["id"].get<std::string>());
    }
    if (exact.empty()) return refused(vey::texts::fill(texts::kNoSuchAccount, {name, *streamer}));
    // An ambiguous name is refused instead of taking the first hit, since a merge would then act
    // on an account nobody picked.
    if (exact.size() > 1) return refused(vey::texts::fill(texts::kSeveralAccounts, {name}));
    ids[side] = exact.front();
  }
  // Compared after the lookup, because two different inputs, such as "Ana" and "@ana", can lead to
  // the same id.
  if (ids[0] == ids[1]) return refused(texts::kSameAccount);
  const ApiResponse response = call(*target, "POST", "/v1/streamers/" + *streamer + "/merge-previews",
                                    json{{"first_id", ids[0]}, {"second_id", ids[1]}});
  if (response.status == 0 || response.status >= 500) return refused(texts::kUnreachable);
  if (response.status == 401) return refused(texts::kKeyRefused);
  if (response.status == 404) return refused(texts::kAccountNotFound);
  if (response.status == 409) {
    const std::string code = server_code(response);
    if (code == "same_account") return refused(texts::kSameAccount);
    if (code == "overflow") return refused(texts::kBalanceOverflow);
    return refused(server_message(response, texts::kUnexpected));
  }
  const json* accounts = member(response.body, "accounts");
  const json* totals = member(response.body, "totals");
  // Exactly two valid accounts are required, because the loops below index both sides and read
  // their fields without further checks.
  if (response.status != 200 || !accounts || !accounts->is_array() || accounts->size() != 2 || !totals ||
      !valid_account((*accounts)[0]) || !valid_account((*accounts)[1])) {
    return refused(texts::kUnexpected);
  }
  Plan plan;
  plan.streamer = *streamer;
  json shown = json::array();
  json names = json::array();
  for (int side = 0; side < 2; ++side) {
    const json& account = (*accounts)[side];
    plan.ids[side] = account["id"];
    // The versions belong to the state shown in this preview. op_merge() sends these and does not
    // fetch newer ones, and the server can answer "stale".
    plan.versions[side] = account["version"];
    plan.names[side] = account["viewer_username"];
    json entry = tool_account(account);
    entry["counters"] = counters_of(account["counters"]);
    json attributes = json::object();
    if (const json* a = member(account, "attributes"); a && a->is_object()) {
      for (const auto& [label, value] : a->items()) {
        // Texts are taken as they are, other values in their JSON form: the number 5 becomes "5"
        // and true becomes "true". dump() on a string would add quotes.
        attributes[label] = value.is_string() ? value.get<std::string>() : value.dump();
      }
    }
    entry["attributes"] = std::move(attributes);
    shown.push_back(std::move(entry));
    names.push_back(plan.names[side]);
  }
  // The same labels on both sides, so the table lines up.
  for (int side = 0; side < 2; ++side) {
    for (const auto& [label, value] : shown[1 - side]["attributes"].items()) {
      // If only the first account has "city", the second gets an empty "city", and the other way
      // round. A label filled in during the first pass is already present in the second, so it is
      // not overwritten.
      if (!shown[side]["attributes"].contains(label)) shown[side]["attributes"][label] = "";
    }
  }
  // This id later serves as the operation_id of the merge, so each resend of the plan carries the
  // same one.
  const std::string plan_id = random_id("m-");
  {
    std::lock_guard lock(mutex_);
    plans_[plan_id] = plan;
    plan_order_.push_back(plan_id);
    // The fifty-first preview drops the oldest plan, whose merge is then refused as expired. A
    // plan already used for a merge keeps its place in the order until it gets here, where erasing
    // its missing entry does nothing.
    while (plan_order_.size() > kMaxPlans) {
      plans_.erase(plan_order_.front());
      plan_order_.pop_front();
    }
  }
  return ok(json{{"plan_id", plan_id},
                 {"streamer", *streamer},
                 {"accounts", std::move(shown)},
                 {"names", std::move(names)},
                 {"totals", counters_of(*totals)}});
}

// Settles under the lock which merge to send, then sends it unlocked. A retry takes everything
// from the stored merge and ignores any choices in the request; otherwise the plan is either
// already pending or becomes the new pending merge.
json ViewerService::op_merge(const json& data, const ViewerSettings& settings, bool retry) {
  const std::string* plan_id = text_of(data, "plan_id");
  if (!plan_id || plan_id->empty()) return refused(texts::kInvalidRequest);
  PendingMerge merge;
  {
    std::unique_lock lock(mutex_);
    const auto pending = std::find_if(merges_.begin(), merges_.end(),
                                      [&](const PendingMerge& m) { return m.plan_id == *plan_id; });
    if (retry) {
      if (pending == merges_.end()) {
        lock.unlock();
        return refused(texts::kUnknownOperation);
      }
      merge = *pending;
    } else {
      const std::string* preserve = text_of(data, "preserve_id");
      const std::string* final_name = text_of(data, "final_username");
      if (!preserve || !final_name) {
        lock.unlock();
        return refused(texts::kMergeChoice);
      }
      if (pending != merges_.end()) {
        // Sent before with an unknown outcome: only the same choices may go again.
        if (pending->preserve_id != *preserve || pending->final_username != *final_name) {
          lock.unlock();
          return refused(texts::kMergeOtherChoices);
        }
        merge = *pending;
      } else {
        // Only one merge may wait at a time, whichever streamer it belongs to: a second one is
        // refused until the first is settled.
        if (!merges_.empty()) {
          lock.unlock();
          return refused(texts::kMergePending);
        }
        const auto plan = plans_.find(*plan_id);
        if (plan == plans_.end()) {
          lock.unlock();
          return refused(texts::kPlanExpired);
        }
        const Plan& p = plan->second;
        // The account to keep and the final name are checked separately, so keeping the first
        // account under the second one's name is allowed. Values that the preview did not show are
        // refused.
        if ((*preserve != p.ids[0] && *preserve != p.ids[1]) ||
            (*final_name != p.names[0] && *final_name != p.names[1])) {
          lock.unlock();
          return refused(texts::kMergeChoice);
        }
        merge = PendingMerge{*plan_id, *final_name, p.streamer, *preserve,
                             p.ids[0], p.ids[1],   p.versions[0], p.versions[1]};
        // Recorded before anything is sent: if the engine stops during the request, the merge is
        // still in the file at the next start. When the write fails the entry is taken back and
        // nothing is sent; the lock is still held, so the last entry is the one just added.
        merges_.push_back(merge);
        if (!save_pending()) {
          merges_.pop_back();
          lock.unlock();
          return refused(texts::kPendingWrite);
        }
        // From here the pending entry stands for the plan, and a repeated request finds it there
        // first.
        plans_.erase(*plan_id);
      }
    }
  }
  return send_merge(merge, settings);
}

// Used for first sends and retries alike, with the same body each time. The entry leaves the list
// only on a settled answer; on every earlier return it stays and the refusal is marked as blocked.
json ViewerService::send_merge(const PendingMerge& merge, const ViewerSettings& settings) {
  std::string refusal;
  const auto target = target_for(merge.streamer, settings, refusal);
  if (!target) return refused(refusal, true);
  const ApiResponse response =
      call(*target, "POST", "/v1/streamers/" + merge.streamer + "/merges",
           json{{"operation_id", merge.plan_id},
                {"first_id", merge.first_id},
                {"second_id", merge.second_id},
                {"first_version", merge.first_version},
                {"second_version", merge.second_version},
                {"preserve_id", merge.preserve_id},
                {"final_username", merge.final_username}});
  if (outcome_unknown(response)) return refused(texts::kOutcomeLost, true);
  const json* totals = member(response.body, "totals");
  const std::string* backup_id = text_of(response.body, "backup_id");
  // A 200 alone is not enough: without totals and a backup id the reply is not taken as proof, and
  // the merge stays pending.
  const bool applied = response.status == 200 && totals && backup_id;
  if (!applied && !outcome_settled(response, {"stale", "same_account", "overflow", "conflict"})) {
    return refused(still_pending(response), true);
  }
  {
    // The server's answer fixes the outcome: applied, or refused for good.
    std::lock_guard lock(mutex_);
    // Removed by id and not by position, because the list was unlocked during the request and may
    // have changed.
    std::erase_if(merges_, [&](const PendingMerge& m) { return m.plan_id == merge.plan_id; });
    save_pending();
  }
  if (!applied) {
    const std::string code = server_code(response);
    if (code == "stale") return refused(texts::kStale);
    if (code == "same_account") return refused(texts::kSameAccount);
    if (code == "overflow") return refused(texts::kBalanceOverflow);
    if (response.status == 404) return refused(texts::kAccountNotFound);
    // Reached for "conflict", which has no text of its own here; the server's message is shown if
    // it sent one.
    return refused(server_message(response, texts::kUnexpected));
  }
  json result{{"duplicate", response.body.value("duplicate", false)},
              {"username", response.body.value("username", merge.final_username)},
              {"totals", counters_of(*totals)},
              {"backup_id", *backup_id},
              {"streamer", merge.streamer}};
  std::vector<std::string> warnings;
  // The merge is already applied at this point, so a failed copy is only a warning. The backup id
  // in the result lets the window fetch it later with "download_backup".
  if (const auto path = store_backup(merge.streamer, *backup_id, settings)) {
    result["backup_path"] = *path;
  } else {
    warnings.emplace_back(texts::kBackupNotCopied);
  }
  return ok(std::move(result), std::move(warnings));
}

// Returns the path of the stored copy, or nothing whatever the cause, since the caller has just
// one warning for all of them.
std::optional<std::string> ViewerService::store_backup(const std::string& streamer, const std::string& backup_id,
                                                       const ViewerSettings& settings) {
  std::string refusal;
  const auto target = target_for(streamer, settings, refusal);
  // The id becomes part of a URL path and a file name, so only plain digits are accepted; a text
  // with a slash or a dot stops here.
  if (!target || !decimal_value(backup_id)) return std::nullopt;
  const ApiResponse response = call(*target, "GET", "/v1/streamers/" + streamer + "/backups/" + backup_id);
  if (response.status != 200 || !response.body.is_object()) return std::nullopt;
  const fs::path folder = config_dir_ / kBackupFolder / streamer;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const fs::path file = folder / (backup_id + ".json");
  if (!write_file_atomic(file, response.body.dump(2) + "\n")) return std::nullopt;
  return file.string();
}

// Fetches a backup on request into the same folder and file name as store_backup(), so a repeated
// download replaces the file. Unlike there, each kind of failure has its own text.
json ViewerService::op_download_backup(const json& data, const ViewerSettings& settings) {
  const auto streamer = streamer_of(data);
  const std::string* backup_id = text_of(data, "backup_id");
  if (!streamer) return refused(texts::kStreamerInvalid);
  if (!backup_id || !decimal_value(*backup_id)) return refused(texts::kBackupNotFound);
  std::string refusal;
  const auto target = target_for(*streamer, settings, refusal);
  if (!target) return refused(refusal);
  const ApiResponse probe = call(*target, "GET", "/v1/streamers/" + *streamer + "/backups/" + *backup_id);
  if (probe.status == 0 || probe.status >= 500) return refused(texts::kUnreachable);
  if (probe.status == 401) return refused(texts::kKeyRefused);
  if (probe.status != 200) return refused(texts::kBackupNotFound);
  const fs::path folder = config_dir_ / kBackupFolder / *streamer;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / (*backup_id + ".json");
  // The folder error is tested first, so no write is tried when the folder could not be made.
  if (ec || !write_file_atomic(file, probe.body.dump(2) + "\n")) return refused(texts::kBackupWrite);
  return ok(json{{"path", file.string()}});
}

// Checks the amount, reads the account, checks again with the real balance, then records the
// credit and sends it. Up to the recording a refusal leaves nothing behind and the user can simply
// start again.
json ViewerService::op_credit(const json& data, const ViewerSettings& settings) {
  const auto streamer = streamer_of(data);
  if (!streamer) return refused(texts::kStreamerInvalid);
  const json* account_id = member(data, "viewer_account_id");
  if (!is_id(account_id)) return refused(texts::kAccountNotFound);
  // A missing amount becomes JSON null, which amount_refusal() turns down as a format error like
  // any other non-string.
  const json amount = member(data, "amount") ? *member(data, "amount") : json();
  // The form of the amount first: nothing is asked of the server for a bad one.
  if (const auto refusal = amount_refusal(amount, "0")) return refused(*refusal);
  auto credit_pending = [this] {
    std::lock_guard lock(mutex_);
    return !credits_.empty();
  };
  // An early exit that spares the server a request. It does not decide, because the lock is
  // released again right after it.
  if (credit_pending()) return refused(texts::kCreditPending);
  std::string refusal;
  const auto target = target_for(*streamer, settings, refusal);
  if (!target) return refused(refusal);
  const std::string id = account_id->get<std::string>();
  const ApiResponse found = call(*target, "GET", "/v1/streamers/" + *streamer + "/accounts/" + id);
  if (found.status == 0 || found.status >= 500) return refused(texts::kUnreachable);
  if (found.status == 401) return refused(texts::kKeyRefused);
  if (found.status == 404) return refused(texts::kAccountNotFound);
  if (found.status != 200 || !valid_account(found.body)) return refused(texts::kUnexpected);
  const std::string balance = counter(found.body["counters"], "points_balance");
  // Catches an overflow before anything is recorded. The balance can still change before the
  // credit arrives, so send_credit() handles the server's "overflow" as well.
  if (const auto refusal_text = amount_refusal(amount, balance)) return refused(*refusal_text);

  // The values are positional and all text, so a swapped pair would still compile; the order must
  // match the one in load_pending(). The name comes from the server's account, not from the
  // request.
  const PendingCredit credit{random_id("c-"), found.body["viewer_username"].get<std::string>(),
                             amount.get<std::string>(), *streamer, id};
  {
    std::unique_lock lock(mutex_);
    // The deciding check: it shares one lock with the insertion, so two credits cannot both find
    // the list empty while their accounts are being read.
    if (!credits_.empty()) {
      lock.unlock();
      return refused(texts::kCreditPending);
    }
    credits_.push_back(credit);
    // The credit must be on disk before it is sent, or a restart during the request would lose its
    // operation id. If the write fails, the entry is removed and nothing goes out.
    if (!save_pending()) {
      credits_.pop_back();
      lock.unlock();
      return refused(texts::kPendingWrite);
    }
  }
  return send_credit(credit, settings);
}

// Sends a stored credit again under its original operation id, with the stored amount and account;
// the request supplies only the id.
json ViewerService::op_retry(const json& data, const ViewerSettings& settings) {
  const std::string* operation_id = text_of(data, "operation_id");
  PendingCredit credit;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(credits_.begin(), credits_.end(), [&](const PendingCredit& c) {
      return operation_id && c.operation_id == *operation_id;
    });
    // An empty id stands for "not found". It cannot clash with a real entry, since load_pending()
    // drops entries without an id and new ones get a random id.
    if (found == credits_.end()) credit.operation_id.clear();
    else credit = *found;
  }
  if (credit.operation_id.empty()) return refused(texts::kUnknownOperation);
  return send_credit(credit, settings);
}

// Follows the same rule as send_merge(): a lost, refused-key or unexpected answer keeps the credit
// pending and blocked, and only an applied credit or a final refusal removes it.
json ViewerService::send_credit(const PendingCredit& credit, const ViewerSettings& settings) {
  std::string refusal;
  const auto target = target_for(credit.streamer, settings, refusal);
  if (!target) return refused(refusal, true);
  const ApiResponse response = call(*target, "POST", "/v1/streamers/" + credit.streamer + "/credits",
                                    json{{"operation_id", credit.operation_id},
                                         {"account_id", credit.account_id},
                                         {"amount", credit.amount}});
  if (outcome_unknown(response)) return refused(texts::kOutcomeLost, true);
  const std::string* balance = text_of(response.body, "points_balance");
  const bool applied = response.status == 200 && balance;
  // "cancelled" is final too: the server will not apply this id any more, so the entry can go.
  if (!applied && !outcome_settled(response, {"cancelled", "overflow", "conflict"})) {
    return refused(still_pending(response), true);
  }
  {
    std::lock_guard lock(mutex_);
    std::erase_if(credits_, [&](const PendingCredit& c) { return c.operation_id == credit.operation_id; });
    save_pending();
  }
  if (!applied) {
    const std::string code = server_code(response);
    if (code == "cancelled") return refused(texts::kCreditCancelled);
    if (code == "overflow") return refused(texts::kBalanceOverflow);
    if (response.status == 404) return refused(texts::kAccountNotFound);
    return refused(server_message(response, texts::kUnexpected));
  }
  // The name and amount fall back on the stored credit where the server's reply is not used, but
  // the new balance is the server's own figure.
  return ok(json{{"duplicate", response.body.value("duplicate", false)},
                 {"amount", credit.amount},
                 {"viewer_username", response.body.value("viewer_username", credit.viewer)},
                 {"points_balance", *balance}});
}

// Asks the server to cancel a credit whose outcome is unknown. The local entry is not dropped on
// the user's word alone: until the server confirms, the credit may already have been applied.
json ViewerService::op_cancel(const json& data, const ViewerSettings& settings) {
  const std::string* operation_id = text_of(data, "operation_id");
  PendingCredit credit;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(credits_.begin(), credits_.end(), [&](const PendingCredit& c) {
      return operation_id && c.operation_id == *operation_id;
    });
    if (found != credits_.end()) credit = *found;
  }
  if (credit.operation_id.empty()) return refused(texts::kUnknownOperation);
  std::string refusal;
  const auto target = target_for(credit.streamer, settings, refusal);
  if (!target) return refused(refusal, true);
  const ApiResponse response = call(
      *target, "POST", "/v1/streamers/" + credit.streamer + "/credits/" + credit.operation_id + "/cancel", json::object());
  if (outcome_unknown(response)) return refused(texts::kCancelLost, true);
  if (response.status == 401) return refused(texts::kKeyRefused, true);
  const std::string* status = text_of(response.body, "status");
  // Any other answer, a 404 included, keeps the credit in the list, where it can be retried or
  // cancelled again.
  if (response.status != 200 || !status) return refused(server_message(response, texts::kUnexpected), true);
  {
    std::lock_guard lock(mutex_);
    // A 200 with a status settles the credit whatever the status says, so the entry goes and new
    // credits are possible again.
    std::erase_if(credits_, [&](const PendingCredit& c) { return c.operation_id == credit.operation_id; });
    save_pending();
  }
  json result{{"status", *status}};
  // When the server returns a credit with its status, its details are passed on to the window.
  // Missing details come from the stored entry, except the balance, which is not known here and is
  // left empty.
  if (const json* applied = member(response.body, "credit"); applied && applied->is_object()) {
    result["credit"] = json{{"viewer_username", applied->value("viewer_username", credit.viewer)},
                            {"amount", applied->value("amount", credit.amount)},
                            {"points_balance", applied->value("points_balance", "")}};
  }
  return ok(std::move(result));
}

}  // namespace vey::viewers
