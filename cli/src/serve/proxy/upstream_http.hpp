// The HTTP/1.1 client side of the relay to the runner, on one fresh loopback
// connection per request: writing the request head and a body that is
// streamed in (length-framed or chunked), reading the response head, and
// reading the response body piece by piece as it arrives (length-framed,
// chunked or up to the close). Nothing is pooled and nothing is buffered
// beyond one read.
#pragma once

#include <cpp-httplib/httplib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ardvex/common/platform.hpp"

namespace ardvex::serve {

struct UpstreamHead {
  int status = 0;
  httplib::Headers headers;
};

enum class BodyFraming { None, Length, Chunked, UntilClose };

class UpstreamConnection {
 public:
  explicit UpstreamConnection(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  std::error_code write(std::string_view bytes);
  void finish_writing();

  // The next final (non-1xx) response head; an error text when the runner
  // closed or sent something that is not HTTP. While it waits, `client_gone`
  // is asked a few times a second; once it says yes the wait ends and
  // abandoned() is true.
  std::expected<UpstreamHead, std::string> read_head(const std::function<bool()>& client_gone = {});
  bool abandoned() const { return abandoned_; }

  // Decides how the body is framed from the head and the request method.
  void set_framing(const UpstreamHead& head, std::string_view request_method);
  BodyFraming framing() const { return framing_; }
  uint64_t declared_length() const { return remaining_; }

  // Reads the next piece of the body into `out` (empty and true at its end);
  // false when the connection failed or the framing broke.
  bool read_body_piece(std::string& out);
  bool finished() const { return finished_ || framing_ == BodyFraming::None; }

 private:
  std::expected<UpstreamHead, std::string> read_head_now();
  bool fill();  // one more read into the buffer; false at end or failure
  std::optional<std::string> read_line();

  platform::UniqueFd fd_;
  const std::function<bool()>* client_gone_ = nullptr;
  bool abandoned_ = false;
  std::string buf_;
  size_t pos_ = 0;
  BodyFraming framing_ = BodyFraming::None;
  uint64_t remaining_ = 0;  // of the declared length or of the current chunk
  bool in_chunk_ = false;
  bool finished_ = false;
};

// "POST /v1/x HTTP/1.1\r\n" + headers + "\r\n".
std::string format_request_head(std::string_view method, std::string_view target,
                                const httplib::Headers& headers);

}  // namespace ardvex::serve
