#include "gguf_header_size.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "ggml.h"
#include "gguf.h"
#include "gguf_header_bounds.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

// What the parser holds per item beyond the payload: a std::string per
// string, the key's record (key, type and two vectors) per pair, and per
// tensor its info record plus the tensor the header-only context makes.
constexpr uint64_t kStringCost = 32;
constexpr uint64_t kPairCost = 96;
constexpr uint64_t kTensorCost = 800;
constexpr size_t kShownNameBytes = 64;
// The fewest bytes an entry takes in a file: a pair of a one-byte key and a
// one-byte value; a tensor of a one-byte name and no dimensions.
constexpr uint64_t kSmallestPair = 8 + 1 + 4 + 1;
constexpr uint64_t kSmallestTensor = 8 + 1 + 4 + 4 + 8;
constexpr char kAlignmentKey[] = "general.alignment";
constexpr uint64_t kDefaultAlignment = 32;

// Reads the file forward into the snapshot it keeps, in chunks.
class HeaderCursor {
 public:
  HeaderCursor(std::ifstream& in, uint64_t file_size) : in_(in), file_size_(file_size) {}

  template <typename T>
  bool read(T& value) {
    if (!take(sizeof(T))) return false;
    std::memcpy(&value, kept_.data() + kept_.size() - sizeof(T), sizeof(T));
    return true;
  }
  // Appends the next `n` bytes to the snapshot.
  bool take(uint64_t n) {
    if (n > file_size_ - kept_.size()) return false;
    const size_t at = kept_.size();
    kept_.resize(at + static_cast<size_t>(n));
    in_.read(reinterpret_cast<char*>(kept_.data() + at), static_cast<std::streamsize>(n));
    if (static_cast<uint64_t>(in_.gcount()) == n) return true;
    kept_.resize(at + static_cast<size_t>(std::max<std::streamsize>(0, in_.gcount())));
    return false;
  }
  std::string text_of_last(uint64_t n) const {
    return std::string(reinterpret_cast<const char*>(kept_.data() + kept_.size() - n),
                       static_cast<size_t>(n));
  }
  uint64_t position() const { return kept_.size(); }
  uint64_t file_size() const { return file_size_; }
  std::vector<uint8_t> release() { return std::move(kept_); }

 private:
  std::ifstream& in_;
  uint64_t file_size_;
  std::vector<uint8_t> kept_;
};

// The memory counted so far against the bound.
class MemoryTally {
 public:
  explicit MemoryTally(uint64_t limit) : limit_(limit) {}
  uint64_t room() const { return limit_ - total_; }
  // False, counting nothing, when `bytes` do not fit.
  bool add(uint64_t bytes) {
    if (bytes > room()) return false;
    total_ += bytes;
    return true;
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

enum class Step : uint8_t { Read, Oversized, Broken };

// One string: its cost counted, then its bytes read; its text kept in
// `text` when asked and short enough to name things.
Step take_string(HeaderCursor& cursor, MemoryTally& tally, uint64_t& cost, std::string* text = nullptr) {
  uint64_t length = 0;
  if (!cursor.read(length)) return Step::Broken;
  cost = kStringCost + std::min(length, UINT64_MAX - kStringCost);
  if (!tally.add(cost)) return Step::Oversized;
  if (!cursor.take(length)) return Step::Broken;
  if (text && length <= kShownNameBytes) *text = cursor.text_of_last(length);
  return Step::Read;
}

// One value of `type`; `cost` is what it takes (or would have) in memory.
Step take_value(HeaderCursor& cursor, MemoryTally& tally, uint32_t type, uint64_t& cost) {
  if (type == GGUF_TYPE_STRING) return take_string(cursor, tally, cost);
  if (type != GGUF_TYPE_ARRAY) {
    cost = fixed_size(type);
    if (cost == 0) return Step::Broken;
    if (!tally.add(cost)) return Step::Oversized;
    return cursor.take(cost) ? Step::Read : Step::Broken;
  }
  uint32_t item_type = 0;
  uint64_t count = 0;
  if (!cursor.read(item_type) || !cursor.read(count)) return Step::Broken;
  if (item_type == GGUF_TYPE_STRING) {
    cost = 0;
    // Each string costs at least kStringCost, so this ends within the bound.
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t one = 0;
      const Step step = take_string(cursor, tally, one);
      cost += one;
      if (step != Step::Read) return step;
    }
    return Step::Read;
  }
  const uint64_t size = fixed_size(item_type);
  if (size == 0) return Step::Broken;
  cost = count > UINT64_MAX / size ? UINT64_MAX : count * size;
  if (!tally.add(cost)) return Step::Oversized;
  return cursor.take(cost) ? Step::Read : Step::Broken;
}

// Walks the header into the cursor's snapshot; the refusal when it passes
// the bound, nothing when it is read or broken (the parser then says).
std::optional<std::string> walk(HeaderCursor& cursor, uint64_t limit) {
  std::array<char, 4> magic{};
  uint32_t version = 0;
  int64_t tensors = 0;
  int64_t pairs = 0;
  if (!cursor.read(magic) || std::memcmp(magic.data(), "GGUF", 4) != 0 || !cursor.read(version) ||
      !cursor.read(tensors) || !cursor.read(pairs) || tensors < 0 || pairs < 0) {
    return std::nullopt;
  }
  // Counts the file cannot hold even at the smallest size of each entry are
  // damage, not a claim: the parser names that itself.
  const uint64_t rest = cursor.file_size() - cursor.position();
  if (static_cast<uint64_t>(pairs) > rest / kSmallestPair ||
      static_cast<uint64_t>(tensors) > rest / kSmallestTensor) {
    return std::nullopt;
  }
  MemoryTally tally(limit);
  if (static_cast<uint64_t>(pairs) > tally.room() / kPairCost || !tally.add(pairs * kPairCost))
    return tally.refusal("键值对数", std::to_string(pairs));
  if (static_cast<uint64_t>(tensors) > tally.room() / kTensorCost || !tally.add(tensors * kTensorCost))
    return tally.refusal("张量数", std::to_string(tensors));

  uint64_t alignment = kDefaultAlignment;
  for (int64_t i = 0; i < pairs; ++i) {
    std::string key;
    uint64_t cost = 0;
    Step step = take_string(cursor, tally, cost, &key);
    const std::string where = shown_name(key, fmt::format("第 {} 个键", i + 1));
    if (step == Step::Oversized) return tally.refusal(where, bytes_text(cost));
    uint32_t type = 0;
    if (step == Step::Broken || !cursor.read(type)) return std::nullopt;
    step = take_value(cursor, tally, type, cost);
    if (step == Step::Oversized) return tally.refusal(where, bytes_text(cost));
    if (step == Step::Broken) return std::nullopt;
    if (key == kAlignmentKey && type == GGUF_TYPE_UINT32) {
      uint32_t value = 0;
      std::memcpy(&value, cursor.text_of_last(sizeof value).data(), sizeof value);
      alignment = value;
    }
  }
  for (int64_t i = 0; i < tensors; ++i) {
    std::string name;
    uint64_t cost = 0;
    const Step step = take_string(cursor, tally, cost, &name);
    if (step == Step::Oversized)
      return tally.refusal("张量 " + shown_name(name, fmt::format("第 {} 个", i + 1)), bytes_text(cost));
    uint32_t dims = 0;
    if (step == Step::Broken || !cursor.read(dims) || dims > GGML_MAX_DIMS) return std::nullopt;
    // The dimensions, the type and the offset.
    if (!cursor.take(uint64_t{dims} * 8 + 4 + 8)) return std::nullopt;
  }
  // The padding before the tensor data, which the parser seeks over.
  if (tensors > 0 && alignment > 0) {
    const uint64_t padding = (alignment - cursor.position() % alignment) % alignment;
    if (!tally.add(padding)) return tally.refusal(kAlignmentKey, std::to_string(alignment));
    (void)cursor.take(std::min(padding, cursor.file_size() - cursor.position()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<GgufHeaderRead> read_gguf_header(const std::filesystem::path& path, uint64_t limit) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  HeaderCursor cursor(in, size);
  GgufHeaderRead read;
  read.oversized = walk(cursor, limit);
  if (!read.oversized) read.bytes = cursor.release();
  return read;
}

std::optional<std::string> gguf_header_oversized(const std::filesystem::path& path, uint64_t limit) {
  auto read = read_gguf_header(path, limit);
  if (!read) return std::nullopt;
  return std::move(read->oversized);
}

}  // namespace ardvex::llamacpp
