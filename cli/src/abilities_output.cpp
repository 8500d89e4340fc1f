#include "abilities_output.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace ardvex::cli {
namespace {

constexpr std::string_view kHeader =
    "本机能力矩阵（各能力本地能否服务 · 与 serve /v1/abilities 同源 · 离线零计费）：";
constexpr std::string_view kCustomOnlyDetail = "  （专属模型；finetune models 查本地 id 作 model 用）";
constexpr std::string_view kNoModelDetail = "  （无可用模型）";

}  // namespace

std::string render_abilities_text(std::span<const AbilityRow> rows) {
  std::string out(kHeader);
  out += "\n\n";
  for (const AbilityRow& row : rows) {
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

std::string render_abilities_json(std::span<const AbilityRow> rows) {
  nlohmann::json entries = nlohmann::json::array();
  for (const AbilityRow& row : rows) {
    // nlohmann's default object keeps its members in ascending key order.
    nlohmann::json entry = nlohmann::json::object();
    entry["ability"] = row.ability;
    entry["label"] = row.label;
    entry["available"] = row.available;
    entry["model"] = row.model ? nlohmann::json(*row.model) : nlohmann::json(nullptr);
    entries.push_back(std::move(entry));
  }
  return nlohmann::json{{"abilities", std::move(entries)}}.dump() + "\n";
}

}  // namespace ardvex::cli
