#include "ardvex/protocol/ocr_output.hpp"

#include <string>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "parsers/ocr_blocks.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ocr::ascii_lower(c);
  return out;
}

template <typename RenderTable>
std::string join_blocks(const std::vector<OcrBlock>& blocks, std::string_view separator,
                        RenderTable render_table) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += separator;
    if (const auto* text = std::get_if<std::string>(&blocks[i])) {
      out += *text;
    } else {
      out += render_table(std::get<OcrTable>(blocks[i]));
    }
  }
  return std::string(text::trim(out));
}

}  // namespace

OcrModelKind detect_ocr_model_kind(std::string_view name) {
  const auto lower = ascii_lowercase(name);
  const std::string_view s = lower;
  if (s.starts_with("glm")) return OcrModelKind::glm;
  if (s.starts_with("qwen3vl")) return OcrModelKind::qwen3vl;
  if (s.find("deepseek") != std::string_view::npos && s.find("ocr") != std::string_view::npos) {
    return OcrModelKind::deepseekocr;
  }
  return OcrModelKind::plain;
}

std::vector<OcrBlock> postprocess_ocr_output(std::string_view raw, OcrModelKind kind) {
  switch (kind) {
    case OcrModelKind::glm:
      return parse_html_tables(raw);
    case OcrModelKind::qwen3vl:
      return parse_layout_output(raw);
    case OcrModelKind::deepseekocr:
      return parse_grounding_output(raw);
    default:
      return parse_otsl_output(raw);
  }
}

std::vector<OcrBlock> postprocess_ocr_output_auto(std::string_view raw) {
  if (raw.find("<|det|>[[") != std::string_view::npos) return parse_grounding_output(raw);
  if (is_otsl(raw)) return parse_otsl_output(raw);
  if (raw.find("data-bbox=") != std::string_view::npos) return parse_layout_output(raw);
  return parse_html_tables(raw);
}

std::vector<OcrBlock> ocr_text_to_blocks(std::string_view text) {
  std::vector<OcrBlock> blocks;
  ocr::push_text_piece(blocks, text);
  return blocks;
}

std::string join_ocr_blocks(const std::vector<OcrBlock>& blocks) {
  return join_blocks(blocks, "\n", render_table_rows);
}

std::string join_ocr_blocks_html(const std::vector<OcrBlock>& blocks) {
  return join_blocks(blocks, "\n\n", render_table_html);
}

std::vector<OcrPart> ocr_blocks_to_parts(const std::vector<OcrBlock>& blocks) {
  std::vector<OcrPart> parts;
  parts.reserve(blocks.size());
  for (const auto& block : blocks) {
    if (const auto* text = std::get_if<std::string>(&block)) {
      parts.push_back({false, *text});
    } else {
      parts.push_back({true, render_table_html(std::get<OcrTable>(block))});
    }
  }
  return parts;
}

}  // namespace ardvex::protocol
