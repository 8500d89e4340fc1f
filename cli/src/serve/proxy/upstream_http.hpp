// The HTTP/1.1 client side of the relay to the runner, one request at a time
// on one loopback connection: writing the request head and a body that is
// streamed in (length-framed or chunked), reading the response head, and
// reading the response body piece by piece as it arrives (length-framed,
// chunked or up to the close). Nothing is buffered beyond one read. The
// connection may carry another request only when reusable(): the answer was
// read to its last byte and no further, and the runner did not ask to close.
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
  // A length-framed body that has already arrived whole with its head.
  bool whole_body_buffered() const {
    return framing_ == BodyFraming::Length && buf_.size() - pos_ >= remaining_;
  }

  // Whether any byte of an answer arrived: before that, a connection the
  // runner had closed while it was idle cannot have run the request.
  bool answer_started() const { return answer_started_; }
  // The whole answer was read, nothing beyond it arrived, and the runner
  // keeps the connection open (HTTP/1.1 without "Connection: close", or
  // HTTP/1.0 with keep-alive).
  bool reusable() const;
  // Hands the connection over (to a pool); this object is spent afterwards.
  platform::UniqueFd release() { return std::move(fd_); }

 private:
  std::expected<UpstreamHead, std::string> read_head_now();
  bool read_body_piece_now(std::string& out);
  bool fill();  // one more read into the buffer; false at end or failure
  std::optional<std::string> read_line();

  platform::UniqueFd fd_;
  const std::function<bool()>* client_gone_ = nullptr;
  bool abandoned_ = false;
  bool answer_started_ = false;
  bool keep_alive_ = false;
  bool failed_ = false;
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
