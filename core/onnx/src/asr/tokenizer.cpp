#include "ardvex/onnx/asr/tokenizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::onnx::asr {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parse_id(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Entry {
  std::string text;
  uint64_t id;
};

}  // namespace

TokenTable::TokenTable(std::vector<std::string> texts, int64_t blank, int64_t unk, int64_t pad, int64_t sos,
                       int64_t eos)
    : texts_(std::move(texts)), blank_(blank), unk_(unk), pad_(pad), sos_(sos), eos_(eos) {}

std::optional<std::string_view> TokenTable::text_of(int64_t id) const {
  if (id < 0 || static_cast<uint64_t>(id) >= texts_.size()) return std::nullopt;
  if (id == blank_ || id == unk_ || id == pad_ || id == sos_ || id == eos_) return std::nullopt;
  return texts_[static_cast<std::size_t>(id)];
}

std::string TokenTable::ids_to_text(std::span<const int64_t> ids) const {
  std::string joined;
  for (int64_t id : ids) {
    if (auto text = text_of(id)) joined += *text;
  }
  std::string spaced;
  spaced.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
    if (joined.compare(i, kWordStartMark.size(), kWordStartMark) == 0) {
      spaced += ' ';
      i += kWordStartMark.size();
    } else {
      spaced += joined[i++];
    }
  }
  return std::string(trim_unicode_ws(spaced));
}

AsrDataResult<TokenTable> read_token_table(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) {
    return fail(AsrDataErrc::Io,
                fmt::format("读 tokens.txt 失败: {}: {}", path.string(), text.error().message()));
  }
  return parse_token_table(*text);
}

AsrDataResult<TokenTable> parse_token_table(std::string_view text) {
  std::vector<Entry> entries;
  uint64_t largest = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) continue;

    const std::size_t separator = line.find_last_of(" \t");
    if (separator == std::string_view::npos) {
      return fail(AsrDataErrc::Malformed, fmt::format("tokens.txt 行缺少 id: {}", line));
    }
    const auto id = parse_id(line.substr(separator + 1));
    if (!id) return fail(AsrDataErrc::Malformed, fmt::format("tokens.txt id 非数字: {}", line));
    if (*id > kMaxTokenId) {
      return fail(AsrDataErrc::Malformed, fmt::format("tokens.txt id {} 超出上限 {}", *id, kMaxTokenId));
    }
    largest = std::max(largest, *id);
    entries.push_back({std::string(line.substr(0, separator)), *id});
  }
  if (entries.empty()) return fail(AsrDataErrc::Malformed, "tokens.txt 为空");

  std::vector<std::string> texts(largest + 1);
  std::vector<bool> placed(largest + 1, false);
  for (Entry& entry : entries) {
    if (placed[entry.id]) {
      return fail(AsrDataErrc::Malformed, fmt::format("tokens.txt id {} 重复（词表错位）", entry.id));
    }
    placed[entry.id] = true;
    texts[entry.id] = std::move(entry.text);
  }

  constexpr std::array<std::string_view, 5> kSpecial = {"<blank>", "<unk>", "<pad>", "<sos>", "<eos>"};
  std::array<int64_t, 5> special{};
  for (std::size_t s = 0; s < kSpecial.size(); ++s) {
    auto found = std::find(texts.begin(), texts.end(), kSpecial[s]);
    if (found == texts.end()) {
      return fail(AsrDataErrc::Malformed, fmt::format("tokens.txt 缺特殊 token {}", kSpecial[s]));
    }
    special[s] = found - texts.begin();
  }
  return TokenTable(std::move(texts), special[0], special[1], special[2], special[3], special[4]);
}

}  // namespace ardvex::onnx::asr
