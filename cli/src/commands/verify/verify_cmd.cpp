#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_verify.hpp"
#include "ardvex/records/record_io.hpp"
#include "commands/verify/verify_cmd.hpp"
#include "engine/import_backfill.hpp"
#include "engine/import_registry.hpp"

namespace ardvex::cli {
namespace {

constexpr std::string_view kUnknown = "未知模型: {}（不在精选库）";
constexpr std::string_view kFilesFailed = "on-disk 逐文件校验失败: {}";
constexpr std::string_view kImportMissing = "导入的模型 {} 已登记，但本地存储里找不到它的文件";
constexpr std::string_view kInstalledChecked = "已下载，逐文件校验通过";
constexpr std::string_view kDescriptionOnly = "未下载，仅校验模型说明";
constexpr std::string_view kImportChecked = "已导入，逐文件校验通过";
constexpr std::array<std::string_view, 3> kRoleNames{"AlignerBackbone", "AlignerMmproj", "AlignerHead"};

bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::array<std::size_t, 3> aligner_role_counts(const models::CatalogModel& entry) {
  std::array<std::size_t, 3> counts{};
  for (const auto& blob : entry.expected_blobs)
    if (auto role = models::expected_blob_aligner_role(blob)) ++counts[static_cast<std::size_t>(*role)];
  return counts;
}

struct VerifiedModel {
  std::string id;
  bool installed = false;
  std::size_t files = 0;
  std::string_view state;  // what was checked, for the passing line
};

CommandResult<> report_verification(const VerifiedModel& model, const std::vector<std::string>& issues,
                                    bool as_json, std::ostream& out) {
  if (as_json) {
    out << records::write_record_line(nlohmann::json{
        {"id", model.id}, {"ok", issues.empty()}, {"installed", model.installed}, {"issues", issues}});
  } else if (issues.empty()) {
    out << fmt::format("✓ {} 完整性自检通过（{} 文件 · {}）\n", model.id, model.files, model.state);
  } else {
    out << fmt::format("✗ {} 完整性自检发现 {} 处问题：\n", model.id, issues.size());
    for (const auto& issue : issues) out << "  - " << issue << '\n';
  }
  out.flush();
  if (!issues.empty())
    return std::unexpected(CommandError(fmt::format("完整性自检未通过（{} 处问题）", issues.size())));
  return {};
}

// An imported model: the files its manifest recorded, by size and SHA-256.
// An import that was placed but never recorded is recorded first, as
// `import list` does.
CommandResult<> verify_imported_model(std::string_view id, bool as_json, std::ostream& out) {
  import_cmd::record_unregistered_imports(models::resolve_models_root());
  auto imported = import_cmd::find_imported_model(id);
  if (!imported) return std::unexpected(imported.error());
  if (!*imported) return std::unexpected(CommandError(fmt::format(fmt::runtime(kUnknown), id)));
  const std::string& model_id = (*imported)->id;
  std::vector<std::string> issues;
  const bool installed = models::is_model_installed(model_id);
  std::size_t files = 0;
  if (!installed) {
    issues.push_back(fmt::format(fmt::runtime(kImportMissing), model_id));
  } else {
    auto verified = models::verify_manifest_model(model_id);
    if (verified) {
      files = *verified;
    } else {
      issues.push_back(fmt::format(fmt::runtime(kFilesFailed), verified.error().context));
    }
  }
  return report_verification({model_id, installed, files, kImportChecked}, issues, as_json, out);
}

}  // namespace

std::vector<std::string> catalog_description_issues(const models::CatalogModel& entry) {
  std::vector<std::string> issues;
  // The sources a download would refuse: nothing of the card is real data yet.
  if (auto placeholder = models::placeholder_repo_problem(entry)) issues.push_back(std::move(*placeholder));
  for (const auto& blob : entry.expected_blobs) {
    if (!is_sha256_text(blob.sha256)) issues.push_back(fmt::format("{}: 文件校验值格式不正确", blob.path));
    if (blob.size == 0) issues.push_back(fmt::format("{}: 文件大小为 0", blob.path));
  }
  const auto counts = aligner_role_counts(entry);
  std::size_t declared = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] >= 2)
      issues.push_back(fmt::format("配套文件角色 {} 重复声明 {} 次（应至多一次）", kRoleNames[i], counts[i]));
    declared += counts[i] > 0;
  }
  if (declared > 0 && declared < 3)
    issues.push_back(
        fmt::format("字级时间戳配套文件不完整（声明 {}/{} 件）：三件（backbone/mmproj/head）须齐或都不声明",
                    declared, 3));
  return issues;
}

CommandResult<> run_verify_command(std::string_view id, bool json, std::ostream& out) {
  const models::CatalogModel* found = models::find_catalog_model(id);
  if (!found) return verify_imported_model(id, json, out);
  const models::CatalogModel& entry = *found;
  std::vector<std::string> issues = catalog_description_issues(entry);
  const bool installed = models::is_model_installed(entry.id);
  if (installed) {
    if (auto verified = models::verify_installed_model(entry.id); !verified)
      issues.push_back(fmt::format(fmt::runtime(kFilesFailed), verified.error().context));
    const auto counts = aligner_role_counts(entry);
    const bool all_roles = counts[0] > 0 && counts[1] > 0 && counts[2] > 0;
    if (all_roles && !models::locate_aligner_files(entry.id))
      issues.push_back("aligner 三件角色声明齐，但磁盘按角色解析不出（文件缺失/命名漂移）");
    const auto weights = models::find_local_gguf(entry.id);
    if (!weights) {
      if (!entry.companion && !models::variant_has_asr_blobs(entry) && !models::variant_has_ocr_blobs(entry))
        issues.push_back("已安装但 find_local_gguf 找不到主权重");
    } else {
      const std::string name = weights->filename().string();
      for (const auto& blob : entry.expected_blobs) {
        if (!models::expected_blob_aligner_role(blob) || models::expected_blob_file_name(blob) != name)
          continue;
        issues.push_back(fmt::format(
            "主权重路由错误：find_local_gguf 选中 companion 文件 {}（companion 排除退化）", name));
        break;
      }
    }
  }
  return report_verification({entry.id, installed, entry.expected_blobs.size(),
                              installed ? kInstalledChecked : kDescriptionOnly},
                             issues, json, out);
}

}  // namespace ardvex::cli
