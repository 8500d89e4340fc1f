#include "serve/translation_chunks.hpp"

#include <algorithm>

#include "common/text_helpers.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {
namespace {

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t ws = unicode_whitespace_at(text, pos);
    if (ws == 0) return false;
    pos += ws;
  }
  return true;
}

std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  parts.push_back(text.substr(from));
  return parts;
}

bool ends_sentence_always(char32_t c) {
  return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

std::vector<std::string_view> sentences_of(std::string_view line) {
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const Utf8Char ch = decode_utf8_lossy(line, pos);
    pos += ch.length;
    const bool latin_end = (ch.code_point == U'.' || ch.code_point == U'!' || ch.code_point == U'?') &&
                           (pos == line.size() || unicode_whitespace_at(line, pos) > 0);
    if (ends_sentence_always(ch.code_point) || latin_end) {
      sentences.push_back(line.substr(start, pos - start));
      start = pos;
    }
  }
  if (start < line.size()) sentences.push_back(line.substr(start));
  return sentences;
}

// Lines, then sentences, then blind cuts: pieces of at most `limit`.
std::vector<std::string> pieces_of(std::string_view paragraph, std::size_t limit) {
  std::vector<std::string> pieces;
  for (const std::string_view line : split_on(paragraph, "\n")) {
    if (char_count(line) <= limit) {
      pieces.emplace_back(line);
      continue;
    }
    for (const std::string_view sentence : sentences_of(line)) {
      if (char_count(sentence) <= limit) {
        pieces.emplace_back(sentence);
      } else {
        std::ranges::move(split_into_char_pieces(sentence, limit), std::back_inserter(pieces));
      }
    }
  }
  return pieces;
}

void pack_pieces(const std::vector<std::string>& pieces, std::size_t limit,
                 std::vector<std::string>& chunks) {
  std::string current;
  for (const std::string& piece : pieces) {
    if (current.empty()) {
      current = piece;
    } else if (char_count(current) + char_count(piece) + 1 <= limit) {
      current += '\n';
      current += piece;
    } else {
      chunks.push_back(std::move(current));
      current = piece;
    }
  }
  if (!current.empty()) chunks.push_back(std::move(current));
}

}  // namespace

std::vector<std::string> split_translation_text(std::string_view text, std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1);
  std::vector<std::string> chunks;
  std::string buffer;
  for (const std::string_view paragraph : split_on(text, "\n\n")) {
    if (is_blank(paragraph)) continue;
    const std::size_t length = char_count(paragraph);
    if (length <= limit) {
      if (buffer.empty()) {
        buffer = paragraph;
      } else if (char_count(buffer) + length + 2 <= limit) {
        buffer += "\n\n";
        buffer += paragraph;
      } else {
        chunks.push_back(std::move(buffer));
        buffer = paragraph;
      }
      continue;
    }
    if (!buffer.empty()) chunks.push_back(std::exchange(buffer, {}));
    pack_pieces(pieces_of(paragraph, limit), limit, chunks);
  }
  if (!buffer.empty()) chunks.push_back(std::move(buffer));
  if (chunks.empty()) chunks.emplace_back(text);
  return chunks;
}

}  // namespace ardvex::desktop
