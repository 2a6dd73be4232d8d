/*
 * Accepts loopback TCP connections, cuts their bytes into lines and hands the parsed objects to
 * the callbacks. `State` owns the acceptor and the sessions; a Session reads its own socket, must
 * open with a hello, and reports its end to State, which drops it from both maps. Maps, queues and
 * flags have no lock: apart from the bind in `listen`, the public calls post their work to the
 * io_context, which must therefore be run by a single thread.
 */
#include "effects/game_link.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <map>

namespace vey::effects {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// A game has this long to say who it is once connected.
constexpr auto kHelloDeadline = std::chrono::seconds(10);
// Lines a game has not read yet; a game that stops reading is let go.
constexpr std::size_t kMaxPendingLines = 1'024;

// Missing, non-string and over-long values all come back empty, so the hello check needs one test
// for each required field. An over-long version is merely treated as absent, while an over-long
// instance id refuses the game. Sizes are in bytes, not characters.
std::string bounded_text(const json& message, std::string_view key, std::size_t max_bytes) {
  const json* value = member(message, key);
  if (!value || !value->is_string()) return {};
  const std::string& text = value->get_ref<const std::string&>();
  return text.size() <= max_bytes ? text : std::string();
}

}  // namespace

class Session;

// Held by shared_ptr because posted work and the pending accept keep their own copy, so it can
// outlive its GameLink. It owns the sessions while they point back weakly; strong pointers both
// ways would keep both alive for good.
struct GameLink::State : std::enable_shared_from_this<GameLink::State> {
  State(asio::io_context& io, GameLinkCallbacks callbacks) : io(io), acceptor(io), callbacks(std::move(callbacks)) {}
  void accept();
  void joined(const std::shared_ptr<Session>& session, const GameHello& hello);
  void ended(const Session* session);

  asio::io_context& io;
  tcp::acceptor acceptor;
  GameLinkCallbacks callbacks;
  bool closed = false;
  std::map<const Session*, std::shared_ptr<Session>> sessions;  // every open connection
  std::map<std::string, std::shared_ptr<Session>> games;        // those that said hello, by instance
};

// One game connection. The handlers of its pending operations hold `shared_from_this()`, so it
// stays alive until they have run, even after State has dropped it. That also means it must be
// created as a shared_ptr before `start` is called.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<GameLink::State> link)
      : socket_(std::move(socket)), link_(std::move(link)), buffer_(kMaxGameLineBytes), hello_timer_(socket_.get_executor()) {}

  void start() {
    hello_timer_.expires_after(kHelloDeadline);
    hello_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      // A cancelled wait arrives with an error. The id test covers a timer that had already
      // expired when the hello was handled.
      if (!ec && self->instance_id_.empty()) self->end();
    });
    read();
  }

  void send(std::string line) {
    if (ended_) return;
    // The line being written still counts, so with 1,024 queued the next send ends the connection
    // rather than letting memory grow.
    if (pending_.size() >= kMaxPendingLines) {
      end();
      return;
    }
    pending_.push_back(std::move(line));
    // Starts a write only when the queue was empty; otherwise the running write's handler goes on
    // to the next line. Two overlapping writes could mix their bytes.
    if (pending_.size() == 1) write();
  }

  // Closes the connection; `quiet` leaves it out of the games' "left" news.
  void end(bool quiet = false) {
    if (ended_) return;
    // Set before the socket closes: the aborted read and write call `end` again and must find
    // nothing left to do.
    ended_ = true;
    quiet_ = quiet;
    error_code ignored;
    hello_timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (auto link = link_.lock()) link->ended(this);
  }

  const std::string& instance_id() const { return instance_id_; }
  bool quiet() const { return quiet_; }

 private:
  void read() {
    asio::async_read_until(socket_, buffer_, '\n', [self = shared_from_this()](const error_code& ec, std::size_t size) {
      if (ec) {
        self->end();  // gone, or a line longer than the limit
        return;
      }
      // The buffer may already hold part of the next line, so exactly `size` bytes, newline
      // included, are copied out before `consume` discards them.
      std::string line(asio::buffers_begin(self->buffer_.data()), asio::buffers_begin(self->buffer_.data()) + size);
      self->buffer_.consume(size);
      if (!self->handle(line)) {
        self->end();
        return;
      }
      if (!self->ended_) self->read();
    });
  }

  // One line from the game; false ends the connection.
  bool handle(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return true;
    const auto message = parse_json(line, 32);
    if (!message || !message->is_object()) return false;
    auto link = link_.lock();
    if (!link || link->closed) return false;
    if (instance_id_.empty()) {
      if (bounded_text(*message, "type", 32) != "hello") return false;
      GameHello hello{bounded_text(*message, "instanceId", 128), bounded_text(*message, "gameName", 200),
                      bounded_text(*message, "gameVersion", 64)};
      if (hello.instance_id.empty() || hello.game_name.empty()) return false;
      // Stored before `joined` runs, because State looks a session up by this id when it ends.
      // From here on, a second hello is passed on like any other object.
      instance_id_ = hello.instance_id;
      hello_timer_.cancel();
      link->joined(shared_from_this(), hello);
      return true;
    }
    if (link->callbacks.message) link->callbacks.message(instance_id_, *message);
    return true;
  }

  void write() {
    // The buffer refers to the string inside the deque, so the front entry is popped only once the
    // write has finished.
    asio::async_write(socket_, asio::buffer(pending_.front()), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) {
        self->end();
        return;
      }
      self->pending_.pop_front();
      if (!self->pending_.empty() && !self->ended_) self->write();
    });
  }

  tcp::socket socket_;
  std::weak_ptr<GameLink::State> link_;
  asio::streambuf buffer_;
  asio::steady_timer hello_timer_;
  std::deque<std::string> pending_;
  std::string instance_id_;
  bool ended_ = false;
  bool quiet_ = false;
};

void GameLink::State::accept() {
  acceptor.async_accept([self = shared_from_this()](const error_code& ec, tcp::socket socket) {
    if (ec || self->closed) return;
    // Connections that have not said hello count too. Beyond the limit the socket is closed as it
    // goes out of scope, and accepting goes on.
    if (self->sessions.size() < kMaxGameConnections) {
      auto session = std::make_shared<Session>(std::move(socket), self);
      self->sessions.emplace(session.get(), session);
      session->start();
    }
    self->accept();
  });
}

void GameLink::State::joined(const std::shared_ptr<Session>& session, const GameHello& hello) {
  // The same window joining again (its plug-in reconnected) replaces the old link.
  if (const auto old = games.find(hello.instance_id); old != games.end() && old->second != session) {
    auto previous = old->second;
    // Removed before the old session ends, so `State::ended` finds no game under this id and
    // leaves the new link alone.
    games.erase(old);
    previous->end(true);
  }
  games[hello.instance_id] = session;
  if (callbacks.joined) callbacks.joined(hello);
}

void GameLink::State::ended(const Session* session) {
  const auto found = sessions.find(session);
  if (found == sessions.end()) return;
  const auto keep = found->second;  // alive until this call returns
  sessions.erase(found);
  const std::string& id = session->instance_id();
  if (id.empty()) return;
  const auto game = games.find(id);
  // The id may by now belong to a newer session, whose entry must stay.
  if (game == games.end() || game->second.get() != session) return;
  games.erase(game);
  if (!closed && !session->quiet() && callbacks.left) callbacks.left(id);
}

GameLink::GameLink(asio::io_context& io, GameLinkCallbacks callbacks)
    : state_(std::make_shared<State>(io, std::move(callbacks))) {}

GameLink::~GameLink() { close(); }

std::expected<std::uint16_t, std::string> GameLink::listen(std::uint16_t port) {
  // Bound here, on the caller's thread, so the caller learns at once whether
  // the port is free; the io thread then takes the listener over.
  tcp::acceptor acceptor(state_->io);
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // With port 0 the system picks the number, so it is read back from the socket; that call can
  // fail too, hence the test of `ec` after it.
  const std::uint16_t bound = ec ? 0 : acceptor.local_endpoint(ec).port();
  if (ec) return std::unexpected(ec.message());
  asio::post(state_->io, [state = state_, acceptor = std::move(acceptor)]() mutable {
    error_code ignored;
    // Closing a previous listener makes its pending accept fail, which ends the old accept loop
    // before the new one starts.
    state->acceptor.close(ignored);
    state->acceptor = std::move(acceptor);
    state->closed = false;
    state->accept();
  });
  return bound;
}

void GameLink::close() {
  asio::post(state_->io, [state = state_] {
    state->closed = true;
    error_code ignored;
    state->acceptor.close(ignored);
    // Iterates over a copy, since each `end` erases its session from the original map.
    auto sessions = state->sessions;
    for (auto& [key, session] : sessions) session->end(true);
    state->sessions.clear();
    state->games.clear();
  });
}

void GameLink::send(const std::string& instance_id, const json& message) {
  // The message is serialised on the caller's thread, so the posted work holds no reference to the
  // caller's data.
  asio::post(state_->io, [state = state_, instance_id, line = dump_json(message) + "\n"]() mutable {
    const auto game = state->games.find(instance_id);
    if (game != state->games.end()) game->second->send(std::move(line));
  });
}

}  // namespace vey::effects
