// One recognised piece of an OCR reply's "segments" array, as the OCR page
// shows it in reply order: a run of text, or a table as an HTML fragment.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ardvex::desktop {

struct OcrSegment {
  enum class Kind { Text, Table };
  Kind kind = Kind::Text;
  // The text of a text segment, the HTML of a table, as the server sent it.
  std::string body;

  bool operator==(const OcrSegment&) const = default;
};

// Nothing for an element that is not a readable segment: "type" exactly
// "text" with a string "content", or exactly "table" with a string "html".
std::optional<OcrSegment> parse_ocr_segment(const nlohmann::json& element);

}  // namespace ardvex::desktop
