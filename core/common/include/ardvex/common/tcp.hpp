// Plain TCP on the loopback interface, for the raw health probes and the
// server's relay to its runner child: connect with an optional time limit,
// write everything, read what arrives with an optional time limit. Writes
// never raise SIGPIPE; a vanished peer is an error code like any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

using OptionalTimeout = std::optional<std::chrono::milliseconds>;

// Connects to 127.0.0.1:port; a time-out gives std::errc::timed_out.
std::expected<UniqueFd, std::error_code> tcp_connect_loopback(uint16_t port, OptionalTimeout limit);

// Writes all bytes, waiting at most `limit` for each chance to write.
std::error_code tcp_write_all(const UniqueFd& fd, std::string_view bytes,
                              OptionalTimeout limit = std::nullopt);

// Reads what is there (blocking until something arrives, the peer closes,
// or the limit passes); 0 means the peer closed. Works on pipes too.
std::expected<size_t, std::error_code> tcp_read_some(const UniqueFd& fd, char* buffer, size_t size,
                                                     OptionalTimeout limit = std::nullopt);

// Stops sending; the peer reads end of file.
void tcp_shutdown_write(const UniqueFd& fd);

// Whether an idle connection can carry another request: nothing waits to be
// read and the peer has neither closed nor reset it. Does not wait.
bool tcp_idle_and_open(const UniqueFd& fd);

}  // namespace ardvex::platform

namespace ardvex::platform {

// Options of a listening socket: the address may be re-bound while old
// connections linger, but a second live listener on the port is refused.
void set_listen_socket_options(int fd);

}  // namespace ardvex::platform
