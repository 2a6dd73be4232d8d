#pragma once
// The loopback listener TikTok's authorisation page sends the streamer back
// to (http://127.0.0.1:<port>/callback/). It only reads the query and hands
// it to the engine; every connection gets the same closing page.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

namespace vey {

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// Reads the request target; nullopt unless its path is exactly "/callback/".
std::optional<CallbackQuery> parse_callback_target(std::string_view target);

// What the browser is told: the sign-in took its answer, or the request was
// refused (a state that is not ours, a code already used).
enum class CallbackVerdict { Accepted, Refused };

class CallbackListener {
 public:
  using Handler = std::function<CallbackVerdict(const CallbackQuery&)>;

  // Binds 127.0.0.1 on a port the system picks and starts accepting on the
  // io_context's thread.
  static std::expected<std::shared_ptr<CallbackListener>, std::string> open(boost::asio::io_context& io, Handler handler);

  virtual ~CallbackListener() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting; safe from any thread.
  virtual void close() = 0;
};

}  // namespace vey
