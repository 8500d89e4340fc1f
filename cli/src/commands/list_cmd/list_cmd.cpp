#include "commands/list_cmd/list_cmd.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>

#include "ardvex/common/system_memory.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/catalog_refresh.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/records/library_output.hpp"
#include "ardvex/records/record_io.hpp"
#include "commands/list_cmd/list_entries.hpp"
#include "common/format_size.hpp"
#include "engine/expected_size.hpp"
#include "engine/memguard.hpp"
#include "engine/sample_logs.hpp"

namespace ardvex::cli::list_cmd {
namespace {

using nlohmann::json;

constexpr std::string_view kHeader = "精选模型库（ardvex 官方推荐 · 随评测完善）：\n\n";
constexpr std::string_view kFilteredHeader = "精选模型库（筛选 {} 项）：\n\n";
constexpr std::string_view kOthersHeader = "\n其它已下载模型（未在精选库·可 run/rm）：\n\n";
constexpr std::string_view kOfflineHeader = "\n⚠ 以下存储位置当前不可用，其上模型未列出：\n";
constexpr std::string_view kFooter = "\n下载：ardvex download <短名>\n";
constexpr std::string_view kComingSoon = "⏳ 即将上线";
constexpr std::string_view kInstalledMark = "✓ 已下载";
constexpr std::string_view kNotInstalledMark = "  未下载";
constexpr std::string_view kOnVolume = "  [外置盘]";
constexpr std::string_view kRefreshSkipped = "提示：精选清单刷新跳过：{}（本次沿用本地清单）\n";

const std::array<std::string_view, 6> kCategoryLabels{"通用对话", "编程·Agent", "嵌入检索",
                                                      "OCR",      "语音识别",   "翻译"};

std::size_t utf8_char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Pads by characters, as the listing's columns count them; longer texts stay whole.
std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t n = utf8_char_count(text);
  return n >= width ? std::string(text) : std::string(text) + std::string(width - n, ' ');
}
std::string pad_right(std::string_view text, std::size_t width) {
  const std::size_t n = utf8_char_count(text);
  return n >= width ? std::string(text) : std::string(width - n, ' ') + std::string(text);
}

// The machine profile and the measured speeds, read once, on first need.
class Facts {
 public:
  bool installed(const models::CatalogModel& entry) {
    auto [it, fresh] = installed_.try_emplace(&entry, false);
    if (fresh) {
      if (!check_) check_.emplace();
      it->second = check_->installed(entry);
    }
    return it->second;
  }
  bool runnable(const models::CatalogModel& entry) {
    if (!memory_read_) {
      memory_ = platform::read_system_memory();
      memory_read_ = true;
    }
    return model_fits_physical_memory_with(expected_blobs_total_bytes(entry.expected_blobs), memory_);
  }
  FitEstimate fit(const models::CatalogModel& entry) {
    if (!machine_) machine_ = memory_bandwidth_for_cpu();
    const auto& speeds = sample_logs::measured_speed_by_model();
    std::optional<double> measured;
    for (const std::string& key : {entry.id, models::format_family_variant_run_id(entry)}) {
      if (auto it = speeds.find(key); it != speeds.end()) {
        measured = it->second;
        break;
      }
    }
    const models::ParamBillions params = models::parse_param_billions(entry);
    const auto count = [](double billions) -> std::optional<std::uint64_t> {
      if (!(billions > 0)) return std::nullopt;
      return static_cast<std::uint64_t>(billions * 1e9);
    };
    return estimate_fit_and_speed(models::variant_unique_blob_bytes(entry),
                                  params.has_active ? count(params.active) : std::nullopt,
                                  count(params.total), *machine_, measured);
  }
  EntryFacts view() {
    return {[this](const auto& e) { return installed(e); }, [this](const auto& e) { return runnable(e); },
            [this](const auto& e) { return fit(e); }};
  }

 private:
  std::map<const models::CatalogModel*, bool> installed_;
  std::optional<models::InstalledCheck> check_;
  std::optional<platform::SystemMemory> memory_;
  bool memory_read_ = false;
  std::optional<MachineProfile> machine_;
};

std::string_view install_mark(const models::CatalogModel& entry, Facts& facts) {
  if (!models::catalog_entry_downloadable(entry)) return kComingSoon;
  return facts.installed(entry) ? kInstalledMark : kNotInstalledMark;
}

std::string entry_line(const models::CatalogModel& entry, Facts& facts) {
  return fmt::format("  [{}] {} {} 最小 {}GB Mac  {}\n",
                     pad_right(kCategoryLabels[static_cast<std::size_t>(entry.category)], 4),
                     pad_left(entry.id, 26), pad_left(entry.params, 12), entry.min_mac_gb,
                     install_mark(entry, facts));
}

std::vector<OtherInstalledModel> other_models(const models::InstalledListing& listing) {
  std::vector<OtherInstalledModel> out;
  for (const auto& e : listing.entries) out.push_back({e.name, e.root_code, e.size_bytes});
  return out;
}

void print_other_models(const std::vector<OtherInstalledModel>& others, std::ostream& out) {
  if (others.empty()) return;
  out << kOthersHeader;
  for (const auto& model : others)
    out << fmt::format("  {} {}{}\n", pad_left(model.id, 32), format_size(model.size_bytes),
                       model.volume ? kOnVolume : "");
}

}  // namespace

void run_list_command(bool json_output, bool refresh, const ListFilter& filter, std::ostream& out,
                      std::ostream& err) {
  if (refresh) {
    // Asked for by name, a refresh that rejects the feed says so; an
    // unreachable service stays quiet.
    const models::CatalogRefreshResult refreshed = models::refresh_catalog_once();
    if (refreshed.outcome == models::CatalogRefreshOutcome::Rejected)
      err << fmt::format(fmt::runtime(kRefreshSkipped), refreshed.message);
  }
  const auto& catalog = models::builtin_catalog_models();
  Facts facts;
  const bool unfiltered = is_unfiltered_listing(filter);

  if (json_output) {
    json rows = json::array();
    std::vector<records::OfflineRoot> offline;
    if (unfiltered) {
      for (const auto& entry : catalog)
        rows.push_back(
            library_entry_json(entry, storage_facts_of(entry, facts.installed(entry)), facts.fit(entry)));
      const auto others = models::list_uncatalogued_installed();
      for (const auto& model : other_models(others)) rows.push_back(installed_entry_json(model));
      for (const auto& w : others.warnings)
        offline.push_back({w.label, w.message, w.code.value_or("builtin")});
    } else {
      for (const auto* entry : select_entries(catalog, filter, facts.view()))
        rows.push_back(
            library_entry_json(*entry, storage_facts_of(*entry, facts.installed(*entry)), facts.fit(*entry)));
      if (selects_other_installed(filter)) {
        for (const auto& model : other_models(models::list_uncatalogued_installed()))
          rows.push_back(installed_entry_json(model));
      }
    }
    out << records::write_record_line(records::list_document(std::move(rows), offline, !unfiltered));
    out.flush();
    return;
  }

  if (!unfiltered) {
    const auto selected = select_entries(catalog, filter, facts.view());
    std::vector<OtherInstalledModel> others;
    if (selects_other_installed(filter)) others = other_models(models::list_uncatalogued_installed());
    out << fmt::format(fmt::runtime(kFilteredHeader), selected.size() + others.size());
    for (const auto* entry : selected) out << entry_line(*entry, facts);
    print_other_models(others, out);
    out << kFooter;
    out.flush();
    return;
  }

  out << kHeader;
  for (const auto& entry : catalog) out << entry_line(entry, facts) << "         " << entry.note << '\n';
  const auto others = models::list_uncatalogued_installed();
  print_other_models(other_models(others), out);
  if (!others.warnings.empty()) {
    out << kOfflineHeader;
    for (const auto& w : others.warnings) out << fmt::format("  · {}（{}）\n", w.label, w.message);
  }
  out << kFooter;
  out.flush();
}

}  // namespace ardvex::cli::list_cmd
