#include "gguf_header_size.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "ggml.h"
#include "gguf.h"
#include "gguf_header_bounds.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

// What the full reader holds per item beyond the payload: a std::string per
// string, the key's record (key, type and two vectors) per pair, and per
// tensor its info record plus the tensor the header-only context makes.
constexpr uint64_t kStringCost = 32;
constexpr uint64_t kPairCost = 96;
constexpr uint64_t kTensorCost = 800;
constexpr size_t kShownNameBytes = 64;

// Reads forward through a file with one buffer; skipping a payload moves the
// position without reading it, so a sparse hole costs nothing.
class HeaderCursor {
 public:
  HeaderCursor(std::ifstream& in, uint64_t file_size) : in_(in), file_size_(file_size) {}

  template <typename T>
  bool read(T& value) {
    std::array<char, sizeof(T)> bytes{};
    if (!read_bytes(bytes.data(), bytes.size())) return false;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return true;
  }

  bool read_bytes(char* out, size_t n) {
    if (n > remaining()) return false;
    while (n > 0) {
      if (at_ == buffer_.size() && !refill()) return false;
      const size_t take = std::min(n, buffer_.size() - at_);
      std::memcpy(out, buffer_.data() + at_, take);
      at_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

  bool skip(uint64_t n) {
    if (n > remaining()) return false;
    const uint64_t in_buffer = buffer_.size() - at_;
    if (n <= in_buffer) {
      at_ += static_cast<size_t>(n);
      return true;
    }
    buffer_start_ = position() + n;
    buffer_.clear();
    at_ = 0;
    return true;
  }

 private:
  uint64_t position() const { return buffer_start_ + at_; }
  uint64_t remaining() const { return file_size_ - std::min(file_size_, position()); }

  bool refill() {
    constexpr size_t kChunk = 64 * 1024;
    buffer_start_ = position();
    const auto n = static_cast<size_t>(std::min<uint64_t>(kChunk, remaining()));
    buffer_.resize(n);
    at_ = 0;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(buffer_start_));
    in_.read(buffer_.data(), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(in_.gcount()) != n) {
      buffer_.clear();
      return false;
    }
    return n > 0;
  }

  std::ifstream& in_;
  uint64_t file_size_;
  uint64_t buffer_start_ = 0;
  std::vector<char> buffer_;
  size_t at_ = 0;
};

// The memory a walk has counted so far, and where it passed the bound.
class MemoryTally {
 public:
  explicit MemoryTally(uint64_t limit) : limit_(limit) {}
  // False once the total is above the limit.
  bool add(uint64_t bytes) {
    total_ = bytes > limit_ - std::min(limit_, total_) ? limit_ + 1 : total_ + bytes;
    return total_ <= limit_;
  }
  std::string refusal(const std::string& where, const std::string& value) const {
    return header_bound_text(where, value, fmt::format("文件头合计应在 {} MiB 以内", limit_ >> 20));
  }

 private:
  uint64_t limit_;
  uint64_t total_ = 0;
};

// The stored size of a fixed-size value type; 0 for strings, arrays and
// types the reader does not know.
uint64_t fixed_size(uint32_t type) {
  switch (type) {
    case GGUF_TYPE_UINT8:
    case GGUF_TYPE_INT8:
    case GGUF_TYPE_BOOL: return 1;
    case GGUF_TYPE_UINT16:
    case GGUF_TYPE_INT16: return 2;
    case GGUF_TYPE_UINT32:
    case GGUF_TYPE_INT32:
    case GGUF_TYPE_FLOAT32: return 4;
    case GGUF_TYPE_UINT64:
    case GGUF_TYPE_INT64:
    case GGUF_TYPE_FLOAT64: return 8;
    default: return 0;
  }
}

std::string bytes_text(uint64_t bytes) { return fmt::format("{} 字节", bytes); }

// A name read from the file, shown only when it is short readable text.
std::string shown_name(const std::string& raw, std::string_view otherwise) {
  const bool printable = std::none_of(raw.begin(), raw.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (raw.empty() || raw.size() > kShownNameBytes || !printable || !text::is_valid_utf8(raw)) {
    return std::string(otherwise);
  }
  return raw;
}

// A string's length, and its text when it is short enough to name things.
struct StringHead {
  uint64_t length = 0;
  std::string text;
};

std::optional<StringHead> read_string_head(HeaderCursor& cursor) {
  StringHead head;
  if (!cursor.read(head.length)) return std::nullopt;
  if (head.length <= kShownNameBytes) {
    head.text.resize(static_cast<size_t>(head.length));
    if (!cursor.read_bytes(head.text.data(), head.text.size())) return std::nullopt;
  } else if (!cursor.skip(head.length)) {
    return std::nullopt;
  }
  return head;
}

// The memory of one value of `type`, its payload skipped; absent when the
// file ends inside it or the type is not one the reader knows.
std::optional<uint64_t> skip_value(HeaderCursor& cursor, uint32_t type, uint64_t room) {
  if (type == GGUF_TYPE_STRING) {
    uint64_t length = 0;
    if (!cursor.read(length) || !cursor.skip(length)) return std::nullopt;
    return kStringCost + length;
  }
  if (type == GGUF_TYPE_ARRAY) {
    uint32_t item_type = 0;
    uint64_t count = 0;
    if (!cursor.read(item_type) || !cursor.read(count)) return std::nullopt;
    if (item_type == GGUF_TYPE_STRING) {
      uint64_t memory = 0;
      // Each string costs at least kStringCost, so the walk ends early.
      for (uint64_t i = 0; i < count; ++i) {
        const auto one = skip_value(cursor, GGUF_TYPE_STRING, room);
        if (!one) return std::nullopt;
        memory += *one;
        if (memory > room) return memory;
      }
      return memory;
    }
    const uint64_t size = fixed_size(item_type);
    if (size == 0 || count > UINT64_MAX / size) return std::nullopt;
    if (!cursor.skip(count * size)) return std::nullopt;
    return count * size;
  }
  const uint64_t size = fixed_size(type);
  if (size == 0 || !cursor.skip(size)) return std::nullopt;
  return size;
}

std::optional<std::string> walk(HeaderCursor& cursor, uint64_t limit) {
  std::array<char, 4> magic{};
  uint32_t version = 0;
  int64_t tensors = 0;
  int64_t pairs = 0;
  if (!cursor.read_bytes(magic.data(), magic.size()) || std::memcmp(magic.data(), "GGUF", 4) != 0 ||
      !cursor.read(version) || !cursor.read(tensors) || !cursor.read(pairs) || tensors < 0 || pairs < 0) {
    return std::nullopt;
  }
  MemoryTally tally(limit);
  const auto pairs_cost = static_cast<uint64_t>(pairs) > limit / kPairCost ? limit + 1 : pairs * kPairCost;
  if (!tally.add(pairs_cost)) return tally.refusal("键值对数", std::to_string(pairs));
  const auto tensors_cost =
      static_cast<uint64_t>(tensors) > limit / kTensorCost ? limit + 1 : tensors * kTensorCost;
  if (!tally.add(tensors_cost)) return tally.refusal("张量数", std::to_string(tensors));

  for (int64_t i = 0; i < pairs; ++i) {
    const auto key = read_string_head(cursor);
    uint32_t type = 0;
    if (!key || !cursor.read(type)) return std::nullopt;
    const std::string where = shown_name(key->text, fmt::format("第 {} 个键", i + 1));
    if (!tally.add(kStringCost + key->length)) return tally.refusal(where, bytes_text(kStringCost + key->length));
    const auto value = skip_value(cursor, type, limit);
    if (!value) return std::nullopt;
    if (!tally.add(*value)) return tally.refusal(where, bytes_text(*value));
  }
  for (int64_t i = 0; i < tensors; ++i) {
    const auto name = read_string_head(cursor);
    uint32_t dims = 0;
    if (!name || !cursor.read(dims) || dims > GGML_MAX_DIMS) return std::nullopt;
    // The dimensions, the type and the offset.
    if (!cursor.skip(uint64_t{dims} * 8 + 4 + 8)) return std::nullopt;
    if (!tally.add(name->length)) {
      return tally.refusal("张量 " + shown_name(name->text, fmt::format("第 {} 个", i + 1)),
                           bytes_text(name->length));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gguf_header_oversized(const std::filesystem::path& path, uint64_t limit) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  HeaderCursor cursor(in, size);
  return walk(cursor, limit);
}

}  // namespace ardvex::llamacpp
