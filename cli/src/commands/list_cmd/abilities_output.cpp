#include "commands/list_cmd/abilities_output.hpp"

#include <string_view>

#include "ardvex/records/record_io.hpp"

namespace ardvex::cli {
namespace {

constexpr std::string_view kHeader =
    "本机能力矩阵（各能力本地能否服务 · 与 serve /v1/abilities 同源 · 离线零计费）：";
constexpr std::string_view kCustomOnlyDetail = "  （专属模型；finetune models 查本地 id 作 model 用）";
constexpr std::string_view kNoModelDetail = "  （无可用模型）";

}  // namespace

std::string render_abilities_text(std::span<const AbilityEntry> rows) {
  std::string out(kHeader);
  out += "\n\n";
  for (const AbilityEntry& row : rows) {
    out += "  ";
    out += row.available ? "✓" : " ";
    out += ' ';
    out += row.label;
    if (row.model) {
      out += "  ";
      out += *row.model;
    } else {
      out += row.available ? kCustomOnlyDetail : kNoModelDetail;
    }
    out += '\n';
  }
  return out;
}

std::string render_abilities_json(std::span<const AbilityEntry> rows) {
  return records::write_record_line(records::abilities_document(ability_records(rows)));
}

}  // namespace ardvex::cli
