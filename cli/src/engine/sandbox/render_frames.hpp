// Frames on the pipes between a process and its template sandbox: an
// eight-byte little-endian length, then that many bytes of one compact
// record. A reader takes what a pipe has at a time, so the side that must
// also watch a clock can read between its looks at it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ardvex/common/platform.hpp"

namespace ardvex::cli::sandbox {

// No frame is larger: a longer length is a broken peer, not a request.
inline constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{1} << 31;

std::error_code write_frame(const platform::UniqueFd& fd, std::string_view payload);

class FrameReader {
 public:
  enum class Progress { More, Done, Ended, Failed };

  // One read of what the pipe has. Done: a whole frame is in (take it);
  // Ended: the peer closed before a frame; Failed: a read error or a
  // length past kMaxFrameBytes.
  Progress read_once(const platform::UniqueFd& fd);
  std::string take();
  // Blocks until a whole frame is in; nothing when the peer ended or failed.
  std::optional<std::string> read_blocking(const platform::UniqueFd& fd);

 private:
  std::string header_;
  std::string payload_;
  std::optional<std::uint64_t> length_;
};

}  // namespace ardvex::cli::sandbox
