#pragma once
// The public listener: HTTPS (or plain HTTP for tests) and WSS for the pages.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <string>

#include "event_loops.h"
#include "services.h"

namespace overlay_server {

// Binds and starts accepting on the first loop, and hands each connection
// to the loops in turn; answers the bound endpoint (its port when port 0
// was asked). `tls` null means plain HTTP.
std::expected<boost::asio::ip::tcp::endpoint, std::string> start_public_listener(
    EventLoops& loops, Services& services, boost::asio::ssl::context* tls,
    const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace overlay_server
