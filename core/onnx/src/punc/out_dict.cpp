#include "punc/out_dict.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <map>

#include "ardvex/common/utf8.hpp"
#include "punc/postprocess.hpp"

namespace ardvex::onnx {

namespace {

// Unsigned decimal, one optional leading "+", within 64 bits.
std::optional<uint64_t> parse_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

OnnxResult<std::vector<std::string>> parse_out_dict(std::string_view text) {
  std::map<uint64_t, std::string> by_id;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t separator = line.find_last_of(" \t");
    if (separator == std::string_view::npos)
      return fail(OnnxErrc::Load, fmt::format("out_dict 行缺 id: {}", line));
    const auto id = parse_id(trim_unicode_ws(line.substr(separator + 1)));
    if (!id) return fail(OnnxErrc::Load, fmt::format("out_dict id 非数字: {}", line));
    const std::string_view label = line.substr(0, separator);
    by_id[*id] = label == kSpaceLabelName ? std::string(kNoMarkLabel) : std::string(label);
  }
  if (by_id.empty()) return fail(OnnxErrc::Load, "out_dict 为空");
  std::vector<std::string> labels;
  labels.reserve(by_id.size());
  for (auto& [id, label] : by_id) {
    if (id != labels.size())
      return fail(OnnxErrc::Load, fmt::format("out_dict id 不连续（缺 id {}）", labels.size()));
    labels.push_back(std::move(label));
  }
  return labels;
}

}  // namespace ardvex::onnx
