#include "common/ocr_segment.hpp"

namespace ardvex::desktop {
namespace {

const std::string* string_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<OcrSegment> parse_ocr_segment(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const std::string* type = string_member(element, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "text") {
    if (const std::string* content = string_member(element, "content")) return OcrSegment{OcrSegment::Kind::Text, *content};
  } else if (*type == "table") {
    if (const std::string* html = string_member(element, "html")) return OcrSegment{OcrSegment::Kind::Table, *html};
  }
  return std::nullopt;
}

}  // namespace ardvex::desktop
