// Segments of the OCR answer: recognised text blocks and tables (as HTML).
// Each segment is written as a free-form object, so its members come out in
// byte order of name: `content`/`html` before "type".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace ardvex::records::ocr {

struct TextSegment {
  std::string content;
  bool operator==(const TextSegment&) const = default;
};

struct TableSegment {
  std::string html;
  bool operator==(const TableSegment&) const = default;
};

using ApiSegment = std::variant<TextSegment, TableSegment>;

// The JSON array placed under "segments" of the OCR answer.
nlohmann::json segments_to_json(const std::vector<ApiSegment>& segments);

}  // namespace ardvex::records::ocr
