#include "engine/sandbox/render_frames.hpp"

#include <algorithm>
#include <array>

namespace ardvex::cli::sandbox {
namespace {

constexpr std::size_t kHeaderBytes = 8;

std::string length_header(std::uint64_t length) {
  std::string header(kHeaderBytes, '\0');
  for (std::size_t i = 0; i < kHeaderBytes; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return header;
}

std::uint64_t header_length(std::string_view header) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < kHeaderBytes; ++i)
    length |= static_cast<std::uint64_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  return length;
}

}  // namespace

std::error_code write_frame(const platform::UniqueFd& fd, std::string_view payload) {
  if (auto ec = platform::write_all(fd, length_header(payload.size()))) return ec;
  return platform::write_all(fd, payload);
}

FrameReader::Progress FrameReader::read_once(const platform::UniqueFd& fd) {
  std::array<char, 65536> chunk{};
  std::size_t want = chunk.size();
  if (!length_) {
    want = kHeaderBytes - header_.size();
  } else {
    want = std::min<std::uint64_t>(want, *length_ - payload_.size());
  }
  if (want > 0) {
    const auto n = platform::read_some(fd, std::span<char>(chunk.data(), want));
    if (!n) return Progress::Failed;
    if (*n == 0) return Progress::Ended;
    (length_ ? payload_ : header_).append(chunk.data(), *n);
  }
  if (!length_ && header_.size() == kHeaderBytes) {
    length_ = header_length(header_);
    if (*length_ > kMaxFrameBytes) return Progress::Failed;
    payload_.reserve(*length_);
  }
  return length_ && payload_.size() == *length_ ? Progress::Done : Progress::More;
}

std::string FrameReader::take() {
  std::string out = std::move(payload_);
  header_.clear();
  payload_.clear();
  length_.reset();
  return out;
}

std::optional<std::string> FrameReader::read_blocking(const platform::UniqueFd& fd) {
  for (;;) {
    switch (read_once(fd)) {
      case Progress::More:
        continue;
      case Progress::Done:
        return take();
      case Progress::Ended:
      case Progress::Failed:
        return std::nullopt;
    }
  }
}

}  // namespace ardvex::cli::sandbox
