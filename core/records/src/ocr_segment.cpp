#include "ardvex/records/ocr_segment.hpp"

namespace ardvex::records::ocr {

nlohmann::json segments_to_json(const std::vector<ApiSegment>& segments) {
  nlohmann::json out = nlohmann::json::array();
  for (const ApiSegment& seg : segments) {
    if (const auto* text = std::get_if<TextSegment>(&seg)) {
      out.push_back({{"type", "text"}, {"content", text->content}});
    } else {
      out.push_back({{"type", "table"}, {"html", std::get<TableSegment>(seg).html}});
    }
  }
  return out;
}

}  // namespace ardvex::records::ocr
