#include "aligner/segment.hpp"

#include <clocale>
#include <cwctype>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::llamacpp::aligner {
namespace {

bool in(char32_t c, char32_t lo, char32_t hi) {
  return c >= lo && c <= hi;
}

bool is_cjk_ideograph(char32_t c) {
  return in(c, 0x4E00, 0x9FFF) || in(c, 0x3400, 0x4DBF) || in(c, 0x20000, 0x2A6DF) ||
         in(c, 0x2A700, 0x2B73F) || in(c, 0x2B740, 0x2B81F) || in(c, 0x2B820, 0x2CEAF) ||
         in(c, 0xF900, 0xFAFF);
}

bool is_kana_or_hangul(char32_t c) {
  return in(c, 0x3040, 0x309F) || in(c, 0x30A0, 0x30FF) || in(c, 0xFF66, 0xFF9D) || in(c, 0xAC00, 0xD7A3) ||
         in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F);
}

// Unicode classes through the C library's UTF-8 locale, which every glibc has.
locale_t unicode_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_word_char(char32_t c) {
  if (c == U'\'') return true;
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  const locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

constexpr std::string_view kRefusedLanguages[] = {"japanese", "ja", "jpn", "korean", "ko", "kor"};

}  // namespace

std::expected<std::vector<TextUnit>, std::string> segment_transcript(std::string_view transcript,
                                                                     std::string_view language) {
  const std::string lang = ascii_lower(trim_unicode_ws(language));
  for (std::string_view refused : kRefusedLanguages) {
    if (lang == refused) {
      return std::unexpected("暂不支持 " + std::string(language) +
                             " 字级时间戳（需 nagisa/soynlp 专用分词器，PR3a 只覆盖中文/空格语言）");
    }
  }
  for (size_t pos = 0; pos < transcript.size();) {
    const Utf8Char ch = decode_utf8_lossy(transcript, pos);
    if (is_kana_or_hangul(ch.code_point)) {
      return std::unexpected(
          std::string("文本含日文假名/韩文谚文脚本——暂不支持其字级时间戳（避免空格路径静默错切）"));
    }
    pos += ch.length;
  }

  std::vector<TextUnit> units;
  bool in_word = false;
  for (size_t pos = 0; pos < transcript.size();) {
    const Utf8Char ch = decode_utf8_lossy(transcript, pos);
    const std::string_view bytes = transcript.substr(pos, ch.length);
    if (is_unicode_whitespace(ch.code_point)) {
      in_word = false;
    } else if (is_cjk_ideograph(ch.code_point)) {
      units.push_back({std::string(bytes), pos, {}});
      in_word = false;
    } else if (is_word_char(ch.code_point)) {
      if (in_word) {
        units.back().word += bytes;
      } else {
        units.push_back({std::string(bytes), pos, {}});
      }
      in_word = true;
    }
    pos += ch.length;
  }
  for (size_t i = 0; i < units.size(); ++i) {
    const size_t from = i == 0 ? 0 : units[i].offset;
    const size_t to = i + 1 < units.size() ? units[i + 1].offset : transcript.size();
    units[i].span = std::string(transcript.substr(from, to - from));
  }
  return units;
}

}  // namespace ardvex::llamacpp::aligner
