#include "serve/proxy/upstream_http.hpp"

#include <algorithm>
#include <charconv>

#include "ardvex/common/tcp.hpp"
#include "serve/http/ascii.hpp"

namespace ardvex::serve {
namespace {

constexpr size_t kReadChunk = 16384;
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr std::chrono::milliseconds kClientCheckEvery{200};

std::optional<uint64_t> parse_decimal(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string format_request_head(std::string_view method, std::string_view target,
                                const httplib::Headers& headers) {
  std::string head;
  head.reserve(256);
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : headers) head.append(name).append(": ").append(value).append("\r\n");
  head.append("\r\n");
  return head;
}

std::error_code UpstreamConnection::write(std::string_view bytes) {
  auto ec = platform::tcp_write_all(fd_, bytes);
  // The runner may answer a request it got only part of; the rest of it
  // would then be read as the next request.
  if (ec) failed_ = true;
  return ec;
}

bool UpstreamConnection::fill() {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  char tmp[kReadChunk];
  auto n = platform::tcp_read_some(fd_, tmp, sizeof tmp,
                                   client_gone_ ? std::optional(kClientCheckEvery) : std::nullopt);
  while (!n && n.error() == std::errc::timed_out && client_gone_) {
    if ((*client_gone_)()) {
      abandoned_ = true;
      return false;
    }
    n = platform::tcp_read_some(fd_, tmp, sizeof tmp, kClientCheckEvery);
  }
  if (!n || *n == 0) return false;
  answer_started_ = true;
  buf_.append(tmp, *n);
  return true;
}

bool UpstreamConnection::reusable() const {
  return fd_.valid() && keep_alive_ && !abandoned_ && !failed_ && finished() && pos_ == buf_.size();
}

std::optional<std::string> UpstreamConnection::read_line() {
  for (;;) {
    const size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (buf_.size() - pos_ > kMaxHeadBytes) return std::nullopt;
    if (!fill()) return std::nullopt;
  }
}

std::expected<UpstreamHead, std::string> UpstreamConnection::read_head(
    const std::function<bool()>& client_gone) {
  client_gone_ = client_gone ? &client_gone : nullptr;
  auto head = read_head_now();
  client_gone_ = nullptr;
  return head;
}

std::expected<UpstreamHead, std::string> UpstreamConnection::read_head_now() {
  for (;;) {
    auto status_line = read_line();
    if (!status_line) return std::unexpected(std::string("connection closed before message completed"));
    // "HTTP/1.1 200 OK"
    if (!status_line->starts_with("HTTP/1.") || status_line->size() < 12 || (*status_line)[8] != ' ') {
      return std::unexpected(std::string("invalid HTTP status line"));
    }
    auto code = parse_decimal(std::string_view(*status_line).substr(9, 3));
    if (!code || *code < 100 || *code > 999) return std::unexpected(std::string("invalid HTTP status code"));
    const bool http10 = status_line->starts_with("HTTP/1.0");
    UpstreamHead head;
    head.status = static_cast<int>(*code);
    size_t total = 0;
    for (;;) {
      auto line = read_line();
      if (!line) return std::unexpected(std::string("connection closed inside the response head"));
      if (line->empty()) break;
      total += line->size();
      if (total > kMaxHeadBytes) return std::unexpected(std::string("response head too large"));
      const size_t colon = line->find(':');
      if (colon == std::string::npos || colon == 0)
        return std::unexpected(std::string("invalid header line"));
      head.headers.emplace(line->substr(0, colon),
                           std::string(trim_blanks(std::string_view(*line).substr(colon + 1))));
    }
    // Interim answers (100 Continue) precede the real one; 101 is never relayed.
    if (head.status >= 100 && head.status < 200 && head.status != 101) continue;
    keep_alive_ = head.status != 101 &&
                  (http10 ? httplib::detail::has_header_token(head.headers, "Connection", "keep-alive")
                          : !httplib::detail::has_header_token(head.headers, "Connection", "close"));
    return head;
  }
}

void UpstreamConnection::set_framing(const UpstreamHead& head, std::string_view request_method) {
  if (request_method == "HEAD" || (head.status >= 100 && head.status < 200) || head.status == 204 ||
      head.status == 304) {
    framing_ = BodyFraming::None;
    return;
  }
  for (const auto& [name, value] : head.headers) {
    if (ascii_lower(name) == "transfer-encoding" && ascii_lower(value).find("chunked") != std::string::npos) {
      framing_ = BodyFraming::Chunked;
      return;
    }
  }
  for (const auto& [name, value] : head.headers) {
    if (ascii_lower(name) == "content-length") {
      if (auto n = parse_decimal(trim_blanks(value))) {
        framing_ = *n == 0 ? BodyFraming::None : BodyFraming::Length;
        remaining_ = *n;
        return;
      }
    }
  }
  framing_ = BodyFraming::UntilClose;
  keep_alive_ = false;  // the end of the body is the end of the connection
}

bool UpstreamConnection::read_body_piece(std::string& out) {
  const bool ok = read_body_piece_now(out);
  if (!ok) failed_ = true;
  return ok;
}

bool UpstreamConnection::read_body_piece_now(std::string& out) {
  out.clear();
  if (finished_ || framing_ == BodyFraming::None) return true;
  // Appends up to `want` bytes, reading the network only when the buffer is empty.
  const auto append_bytes = [&](uint64_t want) -> std::optional<size_t> {
    if (pos_ == buf_.size() && !fill()) return std::nullopt;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, buf_.size() - pos_));
    out.append(buf_, pos_, n);
    pos_ += n;
    return n;
  };
  switch (framing_) {
    case BodyFraming::Length: {
      if (remaining_ == 0) {
        finished_ = true;
        return true;
      }
      auto n = append_bytes(remaining_);
      if (!n) return false;
      remaining_ -= *n;
      if (remaining_ == 0) finished_ = true;
      return true;
    }
    case BodyFraming::UntilClose: {
      if (pos_ == buf_.size() && !fill()) {
        finished_ = true;
        return true;
      }
      out.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      return true;
    }
    case BodyFraming::Chunked: {
      // Decodes every chunk that has already arrived and waits for the
      // network only when nothing is buffered: one event passes on at once,
      // and a relay that fell behind catches up in bigger writes.
      do {
        if (!in_chunk_) {
          auto line = read_line();
          if (!line) return false;
          std::string_view size_text = trim_blanks(std::string_view(*line).substr(0, line->find(';')));
          uint64_t size = 0;
          auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
          if (size_text.empty() || ec != std::errc() || p != size_text.data() + size_text.size())
            return false;
          if (size == 0) {
            for (;;) {  // trailers up to the empty line
              auto trailer = read_line();
              if (!trailer) return false;
              if (trailer->empty()) break;
            }
            finished_ = true;
            return true;
          }
          remaining_ = size;
          in_chunk_ = true;
        }
        auto n = append_bytes(remaining_);
        if (!n) return false;
        remaining_ -= *n;
        if (remaining_ == 0) {
          auto crlf = read_line();
          if (!crlf || !crlf->empty()) return false;
          in_chunk_ = false;
        }
      } while (pos_ < buf_.size() && out.size() < 4 * kReadChunk);
      return true;
    }
    case BodyFraming::None:
      break;
  }
  return true;
}

}  // namespace ardvex::serve
