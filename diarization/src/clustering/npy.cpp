#include "ardvex/diarization/npy.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ardvex::diarization {
namespace {

constexpr std::string_view kMagic = "\x93NUMPY";
// Real headers are a few hundred bytes; a larger one is damage, not data.
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;

struct Header {
  std::string descr;
  bool fortran_order = false;
  std::vector<std::size_t> shape;
};

// Parses the dictionary literal numpy writes, e.g.
// {'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }
class HeaderParser {
 public:
  explicit HeaderParser(std::string_view text) : text_(text) {}

  std::optional<std::string> parse(Header& out) {
    bool seen_descr = false, seen_order = false, seen_shape = false;
    skip_space();
    if (!take('{')) return "header is not a dictionary";
    for (;;) {
      skip_space();
      if (take('}')) break;
      auto key = quoted();
      if (!key) return "header key is not a quoted text";
      skip_space();
      if (!take(':')) return "header lacks ':' after '" + *key + "'";
      skip_space();
      if (*key == "descr") {
        auto value = quoted();
        if (!value) return std::string("descr is not a quoted text");
        out.descr = *value;
        seen_descr = true;
      } else if (*key == "fortran_order") {
        if (take_word("True")) {
          out.fortran_order = true;
        } else if (take_word("False")) {
          out.fortran_order = false;
        } else {
          return std::string("fortran_order is neither True nor False");
        }
        seen_order = true;
      } else if (*key == "shape") {
        auto error = shape(out.shape);
        if (error) return error;
        seen_shape = true;
      } else {
        return "unknown header key '" + *key + "'";
      }
      skip_space();
      if (take(',')) continue;
      skip_space();
      if (take('}')) break;
      return std::string("header entries are not separated by ','");
    }
    skip_space();
    if (pos_ != text_.size()) return std::string("trailing bytes after the header dictionary");
    if (!seen_descr || !seen_order || !seen_shape)
      return std::string("header lacks descr, fortran_order or shape");
    return std::nullopt;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t')) ++pos_;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::optional<std::string> quoted() {
    if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"')) return std::nullopt;
    const char quote = text_[pos_++];
    const auto end = text_.find(quote, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return value;
  }
  std::optional<std::string> shape(std::vector<std::size_t>& dims) {
    if (!take('(')) return std::string("shape is not a tuple");
    for (;;) {
      skip_space();
      if (take(')')) return std::nullopt;
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        return std::string("shape holds something other than a non-negative integer");
      }
      std::size_t value = 0;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        const auto digit = static_cast<std::size_t>(text_[pos_++] - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
          return std::string("shape overflows");
        value = value * 10 + digit;
      }
      dims.push_back(value);
      skip_space();
      if (take(',')) continue;
      skip_space();
      if (take(')')) return std::nullopt;
      return std::string("shape entries are not separated by ','");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + (shape.size() == 1 ? ",)" : ")");
}

}  // namespace

Result<NpyArray, NpyErrc> read_npy(const std::filesystem::path& path) {
  const auto name = path.string();
  std::error_code ec;
  const auto file_bytes = std::filesystem::file_size(path, ec);
  if (ec) return fail(NpyErrc::Io, fmt::format("cannot read {}: {}", name, ec.message()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(NpyErrc::Io, fmt::format("cannot open {}", name));

  std::array<char, 8> preamble{};
  if (file_bytes < preamble.size() || !in.read(preamble.data(), preamble.size())) {
    return fail(NpyErrc::Format, fmt::format("{} is too short for a .npy file", name));
  }
  if (std::string_view(preamble.data(), kMagic.size()) != kMagic) {
    return fail(NpyErrc::Format, fmt::format("{} is not a .npy file (bad magic)", name));
  }
  const auto major = static_cast<unsigned char>(preamble[6]);
  std::uint64_t header_bytes = 0;
  std::uint64_t prefix = 0;
  if (major == 1) {
    char two[2];
    if (!in.read(two, 2)) return fail(NpyErrc::Format, fmt::format("{}: truncated header length", name));
    header_bytes = static_cast<std::uint64_t>(static_cast<unsigned char>(two[0])) |
                   (static_cast<std::uint64_t>(static_cast<unsigned char>(two[1])) << 8);
    prefix = 10;
  } else if (major == 2 || major == 3) {
    char four[4];
    if (!in.read(four, 4)) return fail(NpyErrc::Format, fmt::format("{}: truncated header length", name));
    for (int i = 3; i >= 0; --i) header_bytes = (header_bytes << 8) | static_cast<unsigned char>(four[i]);
    prefix = 12;
  } else {
    return fail(NpyErrc::Unsupported, fmt::format("{}: unsupported .npy version {}", name, major));
  }
  if (header_bytes > kMaxHeaderBytes || prefix + header_bytes > file_bytes) {
    return fail(NpyErrc::Format,
                fmt::format("{}: header length {} does not fit the file", name, header_bytes));
  }
  std::string header_text(header_bytes, '\0');
  if (!in.read(header_text.data(), static_cast<std::streamsize>(header_bytes))) {
    return fail(NpyErrc::Io, fmt::format("{}: cannot read the header", name));
  }

  Header header;
  if (auto error = HeaderParser(header_text).parse(header)) {
    return fail(NpyErrc::Format, fmt::format("{}: malformed header: {}", name, *error));
  }
  std::size_t item = 0;
  if (header.descr == "<f8") {
    item = 8;
  } else if (header.descr == "<f4") {
    item = 4;
  } else {
    return fail(
        NpyErrc::Unsupported,
        fmt::format("{}: element type '{}' is not a little-endian 32- or 64-bit float", name, header.descr));
  }
  if (header.fortran_order) {
    return fail(NpyErrc::Unsupported, fmt::format("{}: Fortran-ordered arrays are not supported", name));
  }
  std::uint64_t count = 1;
  for (const auto dim : header.shape) {
    if (dim != 0 && count > std::numeric_limits<std::uint64_t>::max() / dim) {
      return fail(NpyErrc::Format, fmt::format("{}: shape {} overflows", name, shape_text(header.shape)));
    }
    count *= dim;
  }
  const std::uint64_t data_bytes = file_bytes - prefix - header_bytes;
  if (count > std::numeric_limits<std::uint64_t>::max() / item || count * item != data_bytes) {
    return fail(NpyErrc::Format, fmt::format("{}: shape {} needs {} bytes of data but the file holds {}",
                                             name, shape_text(header.shape), count * item, data_bytes));
  }

  NpyArray array;
  array.shape = std::move(header.shape);
  array.values.resize(count);
  std::vector<char> raw(data_bytes);
  if (!in.read(raw.data(), static_cast<std::streamsize>(data_bytes))) {
    return fail(NpyErrc::Io, fmt::format("{}: cannot read the data", name));
  }
  static_assert(std::endian::native == std::endian::little, "the .npy reader assumes a little-endian host");
  for (std::uint64_t i = 0; i < count; ++i) {
    if (item == 8) {
      double value = 0;
      std::memcpy(&value, raw.data() + i * 8, 8);
      array.values[i] = value;
    } else {
      float value = 0;
      std::memcpy(&value, raw.data() + i * 4, 4);
      array.values[i] = static_cast<double>(value);
    }
  }
  return array;
}

}  // namespace ardvex::diarization
