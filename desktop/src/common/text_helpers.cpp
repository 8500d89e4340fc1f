#include "common/text_helpers.hpp"

#include <QString>
#include <filesystem>
#include <algorithm>
#include <fmt/format.h>

#include "ardvex/common/utf8.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

std::string sanitize_ascii_file_stem(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out.push_back(c);
    }
  }
  return out;
}

std::string file_display_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::string(translate_ui_key("app.file_fallback"));
  return name;
}

std::string name_match_key(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != '-' && c != '_') kept.push_back(c);
  }
  return QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size())).toLower().toStdString();
}

std::string clean_vtt_voice_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\n':
      case '\r':
        out.push_back(' ');
        break;
      case '&':
        out += "＆";
        break;
      case '<':
        out += "＜";
        break;
      case '>':
        out += "＞";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_lossy(text, pos).length) ++n;
  return n;
}

std::vector<std::string> split_into_char_pieces(std::string_view text, std::size_t n) {
  if (n == 0) n = 1;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_lossy(text, i);
    i += c.length == 0 ? 1 : c.length;
    if (++count == n) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::map<std::string, double> memory_medians_by_label(const nlohmann::json& elements) {
  std::map<std::string, double> medians;
  if (!elements.is_array()) return medians;
  for (const auto& element : elements) {
    if (!element.is_object()) continue;
    const auto label = element.find("label");
    const auto median = element.find("median");
    if (label == element.end() || !label->is_string() || median == element.end() || !median->is_number())
      continue;
    medians[label->get<std::string>()] = median->get<double>();
  }
  return medians;
}

std::string format_model_size(std::uint64_t bytes) {
  if (bytes == 0) return {};
  if (bytes >= 1'000'000'000) return fmt::format("{:.1f}GB", static_cast<double>(bytes) / 1e9);
  if (bytes >= 1'000'000) return fmt::format("{}MB", bytes / 1'000'000);
  return fmt::format("{}KB", std::max<std::uint64_t>(1, bytes / 1000));
}

}  // namespace ardvex::desktop
