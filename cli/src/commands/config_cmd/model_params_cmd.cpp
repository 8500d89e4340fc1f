#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ardvex/common/utf8.hpp"
#include "ardvex/records/command_helpers.hpp"
#include "commands/config_cmd/model_params.hpp"
#include "common/command_error.hpp"
#include "common/error_context.hpp"

namespace ardvex::cli::config_cmd {
using settings::ModelSettingKey;

namespace {

constexpr std::string_view kShowHeader =
    "模型 {} 生效推理参数 · serve 口径（来源：用户覆盖 > 出厂默认 > 内置默认）：";
constexpr std::string_view kRunDiffers1 =
    "注：本表为 serve 口径。`ardvex run` 只认「用户覆盖」、不套用出厂默认，";
constexpr std::string_view kRunDiffers2 = "    下列各项在 `run` 上的生效值不同（保证同一条命令可复现）：";
constexpr std::string_view kShowFooter =
    "改：`ardvex config model set {0} <key> <值>`；重置：`… reset {0} [key]`";
constexpr std::string_view kRowMissing = "内部错误：run 口径缺少参数 {}（两侧参数集不一致）";
constexpr std::string_view kReadOverridesFailed = "读取模型覆盖参数失败";
constexpr std::string_view kSet = "✓ 已设置 {} 的 {} = {}";
constexpr std::string_view kClearedAll = "✓ 已清空 {} 的全部覆盖（回退默认）";
constexpr std::string_view kResetOne = "✓ 已重置 {} 的 {}（回退默认）";

CommandResult<settings::ModelSettingsStore> open_store() {
  return context(settings::open_model_settings_store(), ctx::kOpenModelSettingsFailed);
}

std::vector<records::ParamRow> record_rows(const std::vector<ParamRow>& rows) {
  std::vector<records::ParamRow> out;
  out.reserve(rows.size());
  for (const ParamRow& r : rows) out.push_back({r.key, r.source, r.value});
  return out;
}

// Left-aligned in `width` characters (code points), as the view's columns count them.
std::string pad(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_utf8_lossy(text, i).length) ++chars;
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

}  // namespace

CommandResult<> run_model_show(std::string_view id, bool json, std::ostream& out) {
  auto target = resolve_param_target_checked(id);
  if (!target) return std::unexpected(std::move(target.error()));
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  auto user = context(settings::get_model_settings(*store, target->key), kReadOverridesFailed);
  if (!user) return std::unexpected(std::move(user.error()));
  const auto serve_rows =
      param_rows_for_category(target->category, target->factory, *user, resolution::kServeBuiltins);
  const auto run_rows =
      param_rows_for_category(target->category, std::nullopt, *user, resolution::kRunBuiltins);
  const auto run_by_key = records::index_rows_by_key(record_rows(run_rows));
  std::vector<std::pair<const ParamRow*, std::string>> differing;
  for (const ParamRow& s : serve_rows) {
    const auto r = run_by_key.find(s.key);
    if (r == run_by_key.end()) return refuse(kRowMissing, s.key);
    if (r->second.value != s.value) differing.emplace_back(&s, r->second.value);
  }
  if (json) {
    const nlohmann::json doc =
        records::model_params_document(target->key, record_rows(serve_rows), record_rows(run_rows));
    out << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out.flush();
    return {};
  }
  out << format_text(kShowHeader, target->key) << '\n';
  for (const ParamRow& row : serve_rows) {
    out << "  " << pad(row.key, 16) << " = " << pad(row.value, 10) << " （" << records::param_origin_label(row.source)
        << "）\n";
  }
  if (!differing.empty()) {
    out << '\n' << kRunDiffers1 << '\n' << kRunDiffers2 << '\n';
    for (const auto& [s, r] : differing) {
      out << "      " << pad(s->key, 16) << " run = " << pad(r, 10) << "（本表 " << s->value << "）\n";
    }
  }
  out << '\n' << format_text(kShowFooter, target->key) << '\n';
  out.flush();
  return {};
}

CommandResult<> run_model_set(std::string_view id, std::string_view key, std::string_view value,
                              std::ostream& out, std::ostream& err) {
  auto target = resolve_param_target_checked(id);
  if (!target) return std::unexpected(std::move(target.error()));
  auto parsed = parse_param_value(key, value);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  for (const std::string& line : param_warnings(key, parsed->field, parsed->value, target->category))
    err << line << '\n';
  err.flush();
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  auto written = context(settings::set_model_setting(*store, target->key, parsed->field, parsed->value),
                         ctx::kWriteModelOverrideFailed);
  if (!written) return std::unexpected(std::move(written.error()));
  out << format_text(kSet, target->key, key, value) << '\n';
  out.flush();
  return {};
}

CommandResult<> run_model_reset(std::string_view id, const std::optional<std::string>& key,
                                std::ostream& out) {
  auto target = resolve_param_target_checked(id);
  if (!target) return std::unexpected(std::move(target.error()));
  std::optional<ModelSettingKey> field;
  if (key) {
    field = parse_param_key(*key);
    if (!field) return refuse(kUnknownParam, *key);
  }
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  if (!field) {
    auto cleared =
        context(settings::delete_model_settings(*store, target->key), ctx::kClearModelOverridesFailed);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    out << format_text(kClearedAll, target->key) << '\n';
  } else {
    auto reset = context(settings::set_model_setting(*store, target->key, *field, std::nullopt),
                         ctx::kResetModelOverrideFailed);
    if (!reset) return std::unexpected(std::move(reset.error()));
    out << format_text(kResetOne, target->key, *key) << '\n';
  }
  out.flush();
  return {};
}

}  // namespace ardvex::cli::config_cmd
