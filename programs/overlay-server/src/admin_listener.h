#pragma once
// The admin interface's listener: HTTP on a Unix socket that only this
// user can open (mode 0600, peer checked), never on the network.
#include <boost/asio/io_context.hpp>
#include <expected>
#include <filesystem>
#include <string>

#include "services.h"

namespace overlay_server {

std::expected<void, std::string> start_admin_listener(boost::asio::io_context& io, Services& services,
                                                      const std::filesystem::path& socket_path);

}  // namespace overlay_server
