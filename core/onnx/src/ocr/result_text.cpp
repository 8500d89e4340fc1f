#include "ocr/result_text.hpp"

#include <string_view>

#include "ocr/lines/line_boxes.hpp"

namespace ardvex::onnx::ocr {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string result_text(const std::vector<TextRegion>& regions) {
  std::string text;
  const TextRegion* previous = nullptr;
  for (const auto& region : regions) {
    if (!region.text || !region.confidence) continue;
    const std::string_view line = trim(*region.text);
    if (line.empty()) continue;
    if (previous) text += continues_line(previous->box, region.box) ? ' ' : '\n';
    text += line;
    previous = &region;
  }
  return text;
}

}  // namespace ardvex::onnx::ocr
