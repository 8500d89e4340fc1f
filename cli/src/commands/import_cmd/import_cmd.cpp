#include "commands/import_cmd/import_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/gguf_names.hpp"
#include "ardvex/models/import_scan.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/records/cloud_records.hpp"
#include "ardvex/records/library_output.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/download_progress.hpp"
#include "common/error_context.hpp"
#include "common/text_format.hpp"
#include "engine/import_backfill.hpp"
#include "engine/import_registry.hpp"
#include "engine/trial/model_trial.hpp"

namespace fs = std::filesystem;

namespace ardvex::cli::import_cmd {
namespace {

constexpr std::array<std::string_view, 6> kTaskLabels{"通用对话", "编程·Agent", "嵌入检索",
                                                      "OCR",      "语音识别",   "翻译"};

constexpr std::string_view kCompanionNotGguf = "配套 mmproj 不是有效的 GGUF 文件（可能损坏或不完整）: {}";
constexpr std::string_view kCompanionNotProjector =
    "这个文件不是多模态投影器（mmproj）: {}——`--mmproj` 要传的是编码器文件，不是主权重";
constexpr std::string_view kCompanionIncomplete = "配套 mmproj 文件不完整（可能下载未完成或已损坏）: {}";
constexpr std::string_view kCannotImport = "无法导入：{}";
// The ignore list is a JSON file, which holds only UTF-8 text: such a path
// could be written only escaped and would then never match its candidate.
constexpr std::string_view kIgnorePathNotUtf8 = "路径不是有效的 UTF-8 文本，无法记入忽略列表：{}";
constexpr std::string_view kNoIdFromName = "无法从文件名合成运行 id，请用 --id 指定合法 slug";
constexpr std::string_view kBadRunId =
    "非法运行 id（空 / 含 / \\ : / 前导 . / 过长）: {}（用 --id 指定合法 slug）";
constexpr std::string_view kIdHasMmproj =
    "运行 id 不能含 `mmproj`（会让主权重被当成多模态编码器）: {}（用 --id 换个名）";
constexpr std::string_view kIdReserved = "id 不能为保留名 `default`（用 --id 换个名）";
constexpr std::string_view kIdInCatalog = "id 与精选库撞名: {}（用 --id 换个名）";
constexpr std::string_view kAlreadyImported = "{0} 已导入（如需覆盖先 `ardvex rm {0}`）";
constexpr std::string_view kRepairWithMmproj =
    "{0} 的主权重已在库中（注册表缺登记，本可自愈补登记），但自愈**不会安装** `--mmproj` 指定的伴生件。请先 "
    "`ardvex rm {0}` 再重新导入，这样两个文件会一起落库。";
constexpr std::string_view kRepairCannotLocate =
    "{0} 已在库但无法定位其文件补登记（可 `ardvex rm {0}` 后重新导入）";
constexpr std::string_view kRepaired = "✓ {} 已在库·已补登记到「导入的模型」区\n";
constexpr std::string_view kRunHint = "  运行：ardvex run {}\n";
constexpr std::string_view kCompanionHint =
    "提示：同目录有配套 mmproj {}（{}），未自动带上（自动发现证明不了它属于本模型，故只在交互确认下生效）。"
    "要一并导入请显式加 `--mmproj {}`。\n";
constexpr std::string_view kCompanionPrompt =
    "同目录发现配套 mmproj（多模态编码器）{}（{}）。一并导入？[Y/n] ";
constexpr std::string_view kMovePrompt = "落地后将删除源文件 {}（约 {}）。继续？[Y/n] ";
constexpr std::string_view kMoveNeedsYes = "--move 会删除源文件 {}，非交互环境请加 -y 确认";
constexpr std::string_view kCancelled = "已取消。\n";
constexpr std::string_view kVerifyWeightsFailed = "导入后校验失败（源文件可能在导入过程中被替换）：{}";
constexpr std::string_view kVerifyCompanionFailed =
    "导入后校验失败（配套 mmproj 可能在导入过程中被替换）：{}";
constexpr std::string_view kCopyDiffersFromSource =
    "复制件的 SHA-256 {} 与源文件的 {} 不一致（源文件未删除）";
constexpr std::string_view kRegistryWriteWarning =
    "警告：已成功导入并可运行（ardvex run {0}），但写导入注册表失败——桌面「导入的模型」区可能暂不显示。"
    "补登记：先 `ardvex rm {0}` 再重新 import add。原因: {1}\n";
constexpr std::string_view kDeleteSourceWarning =
    "警告：已成功导入，但删除源文件失败（源仍在，可手动删）: {}\n";
constexpr std::string_view kKeptLinkTarget =
    "提示：源 {} 经链接指向源目录之外的 {}，为免删掉别处的文件，源已保留（可手动处理）\n";
constexpr std::string_view kImported = "✓ 已导入 {} · {}{}{}\n";
constexpr std::string_view kWithCompanion = "（含多模态编码器 {}）";
constexpr std::string_view kServeHint =
    "  注：图像 / 语音请求请走 `ardvex serve` 的接口；`run` 目前只走文本分流。\n";
constexpr std::string_view kNothingFound =
    "未发现本机第三方已有模型（ollama / LM Studio / HuggingFace / ModelScope）。\n";
constexpr std::string_view kImportableHeading = "可导入的本机第三方模型：\n\n";
constexpr std::string_view kAddHint =
    "\n落地（默认保留源·本地 copy 入库）：ardvex import add <上面的 GGUF 路径> [--id <id>] [--move]\n";
constexpr std::string_view kNoneImportable = "未发现可导入的本机模型。\n";
constexpr std::string_view kSkippedHeading = "\n跳过（不可导入）：\n";
constexpr std::string_view kListHeading = "已导入的本机模型：\n\n";
constexpr std::string_view kListEmpty = "未导入本机模型。用 `ardvex import scan` 发现、`import add` 导入。\n";
constexpr std::string_view kUnknownCapability =
    "未知能力: {}（可选：chat/code_agent/embed/ocr/asr/translate）";
constexpr std::string_view kImportedNotFound = "未找到导入模型: {}（`ardvex import list` 查已导入模型）";

std::string dump(const nlohmann::json& doc) {
  return records::write_record_line(doc);
}

// Folder and file names come from other tools' folders: control characters
// are shown escaped, as in log lines, so a name can neither drive the
// terminal nor start a listing line of its own.
std::string shown(std::string_view text) {
  return log::shown_name(text);
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// A registered id belongs to another model unless its entry is this candidate's earlier import.
models::ImportIdTaken registry_taken() {
  auto store = load_imported_models();
  std::vector<records::ImportedModel> entries = store ? store->models : std::vector<records::ImportedModel>{};
  return [entries = std::move(entries)](std::string_view id, const models::ScannedModel& candidate) {
    return std::any_of(entries.begin(), entries.end(), [&](const records::ImportedModel& e) {
      return e.id == id && !(e.source == models::import_source_display_name(candidate.source) &&
                             e.name == candidate.name && e.quant == candidate.quant);
    });
  };
}

CommandResult<bool> confirm_yes_no(std::string_view question, const ImportIo& io) {
  *io.err << question;
  io.err->flush();
  std::string answer;
  if (!io.in || !std::getline(*io.in, answer))
    return std::unexpected(CommandError(std::string(ctx::kReadConfirmationFailed)));
  const auto first = answer.find_first_not_of(" \t\r\n");
  const auto last = answer.find_last_not_of(" \t\r\n");
  const std::string word =
      first == std::string::npos ? "" : ascii_lower(answer.substr(first, last - first + 1));
  return word.empty() || word == "y" || word == "yes";
}

// The folders inside which `--move` may delete what the source resolves to:
// the scanned tool's own folders, or the folder of a path given directly.
std::vector<fs::path> move_source_trees(const fs::path& given,
                                        const std::optional<models::ScannedModel>& candidate) {
  if (!candidate) {
    std::error_code ec;
    return {fs::absolute(given, ec).parent_path()};
  }
  const models::ImportScanRoots roots = models::resolve_import_scan_roots();
  switch (candidate->source) {
    case models::ImportSource::Ollama:
      return {roots.ollama};
    case models::ImportSource::LmStudio:
      return {roots.lmstudio_first, roots.lmstudio_second};
    case models::ImportSource::HuggingFace:
      return {roots.huggingface};
    case models::ImportSource::ModelScope:
      return {roots.modelscope};
  }
  return {};
}

bool resolves_inside(const fs::path& canonical_source, std::span<const fs::path> trees) {
  for (const fs::path& tree : trees) {
    std::error_code ec;
    const fs::path root = fs::canonical(tree, ec);
    if (ec) continue;
    const auto [differs, rest] =
        std::mismatch(root.begin(), root.end(), canonical_source.begin(), canonical_source.end());
    if (differs == root.end() && rest != canonical_source.end()) return true;
  }
  return false;
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto ca = fs::canonical(a, ec);
  if (ec) return false;
  return ca == b;
}

// Step 11's auto-discovery: exactly one projector and no other model beside the source.
std::optional<fs::path> discover_companion(const fs::path& canonical_source) {
  std::error_code ec;
  fs::directory_iterator it(canonical_source.parent_path(), ec);
  if (ec) return std::nullopt;
  int other_models = 0;
  std::vector<fs::path> projectors;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".gguf") continue;
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    if (same_path(p, canonical_source)) continue;
    const auto probe = llamacpp::probe_gguf_file(p);
    if (!probe) continue;
    if (probe->kind == llamacpp::GgufKind::Model) ++other_models;
    if (probe->kind == llamacpp::GgufKind::Projector) projectors.push_back(p);
  }
  if (other_models != 0 || projectors.size() != 1) return std::nullopt;
  return projectors.front();
}

std::string derive_unique_import_id(const std::string& id,
                                    const std::optional<models::ScannedModel>& candidate) {
  if (!models::catalog_knows_id(id)) return id;
  const std::string_view tag = candidate ? models::import_source_tag(candidate->source) : std::string_view();
  return models::unique_import_id(id, tag,
                                  [](std::string_view text) { return models::catalog_knows_id(text); });
}

CommandResult<> validate_run_id(const std::string& id) {
  if (!models::is_valid_model_name(id)) return refuse(kBadRunId, id);
  if (id.find("mmproj") != std::string::npos) return refuse(kIdHasMmproj, id);
  if (equals_ignore_ascii_case(id, "default")) return refuse(kIdReserved);
  return {};
}

}  // namespace

std::string_view category_label(const std::optional<std::string>& id) {
  if (id) {
    for (std::size_t i = 0; i < kTaskLabels.size(); ++i)
      if (import_task_id_name(static_cast<std::uint8_t>(i)) == *id) return kTaskLabels[i];
  }
  return kNoCategoryLabel;
}

CommandResult<> check_companion_mmproj(const fs::path& path) {
  const auto probe = llamacpp::probe_gguf_file(path);
  if (!probe) return refuse(kCompanionNotGguf, shown(path.string()));
  if (probe->kind != llamacpp::GgufKind::Projector)
    return refuse(kCompanionNotProjector, shown(path.string()));
  if (!probe->complete) return refuse(kCompanionIncomplete, shown(path.string()));
  return {};
}

CommandResult<> run_import_scan(const std::optional<std::string>& source, bool json, std::ostream& out) {
  auto found = models::scan_third_party_model_dirs(registry_taken());
  if (source) {
    std::erase_if(found, [&](const models::ScannedModel& m) {
      return !models::import_source_matches(m.source, *source);
    });
  }
  std::set<std::string> ignored;
  if (auto list = load_import_ignore_list()) ignored.insert(list->paths.begin(), list->paths.end());
  std::vector<records::ImportCandidate> rows;
  for (const auto& m : found) {
    const ImportVerdict verdict = inspect_gguf_for_import(m.path);
    records::ImportCandidate row;
    row.alreadyImported = models::is_model_installed(m.suggested_id);
    row.category = category_id(verdict.category);
    row.displayName = m.name;
    row.ggufPath = m.path.string();
    row.ignored = ignored.contains(row.ggufPath);
    row.quant = m.quant;
    row.rejectReason = verdict.reason;
    row.sizeBytes = m.size_bytes;
    row.source = std::string(models::import_source_display_name(m.source));
    row.suggestedId = m.suggested_id;
    rows.push_back(std::move(row));
  }
  if (json) {
    out << dump(records::import_scan_document(rows));
    return {};
  }
  if (rows.empty()) {
    out << kNothingFound;
    return {};
  }
  const bool any_importable =
      std::any_of(rows.begin(), rows.end(), [](const auto& r) { return !r.rejectReason; });
  if (any_importable) {
    out << kImportableHeading;
    for (const auto& r : rows) {
      if (r.rejectReason) continue;
      const std::string status = r.alreadyImported ? "  ✓已导入"
                                 : r.ignored       ? "  （已暂不导入·`import ignore --undo` 恢复）"
                                                   : "";
      out << fmt::format("  [{:<11}] {:<32} {:<8} {:<8} [{}]{}\n", r.source, shown(r.displayName),
                         shown(r.quant), format_size(r.sizeBytes), category_label(r.category), status);
      out << fmt::format("      id={}  {}\n", r.suggestedId, shown(r.ggufPath));
    }
    out << kAddHint;
  } else {
    out << kNoneImportable;
  }
  if (std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.rejectReason.has_value(); })) {
    out << kSkippedHeading;
    for (const auto& r : rows) {
      if (!r.rejectReason) continue;
      out << fmt::format("  [{:<11}] {:<32} {:<8} — {}\n", r.source, shown(r.displayName),
                         format_size(r.sizeBytes), r.rejectReason->empty() ? "未知原因" : *r.rejectReason);
      out << fmt::format("      {}\n", shown(r.ggufPath));
    }
  }
  return {};
}

CommandResult<> run_import_add(const AddOptions& options, const ImportIo& io) {
  std::ostream& out = *io.out;
  std::ostream& err = *io.err;
  const fs::path models_root = models::resolve_models_root();

  std::error_code ec;
  const fs::path source = fs::canonical(options.path, ec);
  if (ec) {
    return std::unexpected(
        CommandError(ec.message()).wrap(format_text(ctx::kSourceGgufMissing, shown(options.path))));
  }
  if (auto verdict = inspect_gguf_for_import(source); verdict.reason)
    return refuse(kCannotImport, *verdict.reason);
  if (auto refused = refuse_model_failing_trial(source)) return refuse(kCannotImport, *refused);

  std::optional<models::ScannedModel> candidate;
  if (!options.id) {
    for (auto& m : models::scan_third_party_model_dirs(registry_taken())) {
      std::error_code c_ec;
      const auto resolved = fs::canonical(m.path, c_ec);
      if (!c_ec && resolved == source) {
        candidate = std::move(m);
        break;
      }
    }
  }

  std::string id;
  if (options.id) {
    id = *options.id;
  } else if (candidate) {
    id = candidate->suggested_id;
  } else if (auto from_name = models::run_id_from_file_name(options.path)) {
    id = *from_name;
  } else {
    return refuse(kNoIdFromName);
  }
  if (auto valid = validate_run_id(id); !valid) return valid;
  if (options.id) {
    if (models::find_catalog_model(id)) return refuse(kIdInCatalog, id);
  } else {
    id = derive_unique_import_id(id, candidate);
  }

  records::ImportedModel entry;
  entry.id = id;
  entry.name = candidate ? candidate->name : id;
  entry.source = candidate ? std::string(models::import_source_display_name(candidate->source))
                           : std::string(kLocalFileSource);
  entry.quant = candidate ? candidate->quant : std::string();

  if (models::is_model_installed(id)) {
    if (is_imported(id)) return refuse(kAlreadyImported, id);
    if (options.mmproj) return refuse(kRepairWithMmproj, id);
    (void)modify_import_ignore_list({options.path}, false);
    const auto located = locate_installed_weights(id);
    if (!located) return refuse(kRepairCannotLocate, id);
    records::ImportedModel repaired = registration_of_installed(id, *located);
    repaired.name = entry.name;
    repaired.source = entry.source;
    repaired.quant = entry.quant;
    entry = std::move(repaired);
    if (auto saved = upsert_imported_model(entry); !saved)
      return std::unexpected(std::move(saved.error()).wrap(format_text(ctx::kRecordImportFailed, id)));
    if (options.json) {
      out << dump(records::import_add_repaired_document(id, entry.category));
    } else {
      out << format_text(kRepaired, id) << format_text(kRunHint, id);
    }
    return {};
  }

  const auto source_size = fs::file_size(source, ec);
  if (ec) return std::unexpected(CommandError(ec.message()));

  std::optional<fs::path> companion;
  if (options.mmproj) {
    if (auto ok = check_companion_mmproj(*options.mmproj); !ok) return std::unexpected(ok.error());
    companion = fs::path(*options.mmproj);
  } else if (auto found = discover_companion(source)) {
    if (auto ok = check_companion_mmproj(*found); !ok) return std::unexpected(ok.error());
    const std::string size = format_size(file_size_or_zero(*found));
    if (options.yes || !io.interactive) {
      err << format_text(kCompanionHint, found->string(), size, found->string());
    } else {
      auto take = confirm_yes_no(format_text(kCompanionPrompt, found->string(), size), io);
      if (!take) return std::unexpected(take.error());
      if (*take) {
        companion = *found;
      } else {
        err << format_text(kCompanionHint, found->string(), size, found->string());
      }
    }
  }

  // A projector is outside input as much as the model: its first run with
  // this model decides, before anything is copied.
  if (companion) {
    if (auto refused = refuse_projector_failing_trial(source, *companion))
      return refuse(kCannotImport, *refused);
  }

  if (options.move && !options.yes) {
    if (!io.interactive) return refuse(kMoveNeedsYes, shown(options.path));
    auto go = confirm_yes_no(format_text(kMovePrompt, options.path, format_size(source_size)), io);
    if (!go) return std::unexpected(go.error());
    if (!*go) {
      err << kCancelled;
      return {};
    }
  }

  std::mutex progress_mutex;
  std::uint8_t shown_phase = 255;
  // One display per phase (copy, then hashing); into a file, whole lines.
  std::optional<ProgressDisplay> display;
  const models::ImportProgress progress = [&](std::uint8_t phase, std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(progress_mutex);
    if (phase != shown_phase) {
      shown_phase = phase;
      display.reset();
      display.emplace(err, progress_mode_for(io.err_is_terminal), phase == 0 ? "复制中" : "导入中",
                      std::chrono::steady_clock::now(), ProgressDisplay::kPercentStep);
    }
    display->update(done, total, done);
  };
  auto installed =
      models::install_imported_model(models_root, options.path, companion, id, progress, options.after_copy);
  display.reset();
  if (!installed) {
    return std::unexpected(CommandError(installed.error()).wrap(format_text(ctx::kImportModelFailed, id)));
  }

  const fs::path stored_weights = installed->model_dir / installed->weights_file;
  const ImportVerdict stored = inspect_gguf_for_import(stored_weights);
  if (stored.reason) {
    (void)models::remove_installed_model(id);
    return refuse(kVerifyWeightsFailed, *stored.reason);
  }
  // The stored file holds the bytes that were just tried.
  carry_trial_verdict(source, stored_weights);
  if (installed->mmproj_file) {
    const fs::path stored_projector = installed->model_dir / *installed->mmproj_file;
    if (auto ok = check_companion_mmproj(stored_projector); !ok) {
      (void)models::remove_installed_model(id);
      return refuse(kVerifyCompanionFailed, ok.error().message());
    }
    carry_trial_verdict(source, *companion, stored_weights, stored_projector);
  }
  // The source goes only when the stored copy holds exactly its bytes.
  if (options.move) {
    const auto source_digest = models::sha256_file(source);
    if (!source_digest || source_digest->sha256 != installed->weights_sha256) {
      (void)models::remove_installed_model(id);
      const std::string source_text = source_digest ? source_digest->sha256 : source_digest.error().message();
      return refuse(kVerifyWeightsFailed,
                    format_text(kCopyDiffersFromSource, installed->weights_sha256, source_text));
    }
  }

  const std::uint64_t total_bytes = installed->weights_size + installed->mmproj_size;
  entry.category = category_id(stored.category);
  entry.gguf_path = stored_weights.string();
  entry.sha256 = installed->weights_sha256;
  entry.bytes = total_bytes;
  entry.imported_at = unix_seconds_now();
  if (auto saved = upsert_imported_model(entry); !saved) {
    std::string reason = saved.error().message();
    for (const std::string& cause : saved.error().causes()) reason += ": " + cause;
    err << format_text(kRegistryWriteWarning, id, reason);
  }
  (void)modify_import_ignore_list({options.path}, false);

  bool reclaimed = false;
  bool delete_failed = false;
  if (options.move && !resolves_inside(source, move_source_trees(options.path, candidate))) {
    err << format_text(kKeptLinkTarget, options.path, source.string());
  } else if (options.move) {
    fs::remove(source, ec);
    if (ec) {
      delete_failed = true;
      err << format_text(kDeleteSourceWarning, ec.message());
    } else {
      reclaimed = true;
    }
  }

  if (options.json) {
    records::ImportAddResult result;
    result.category = entry.category;
    result.hasMmproj = installed->mmproj_file.has_value();
    result.id = id;
    result.mmprojName = installed->mmproj_file;
    result.reclaimedSource = reclaimed;
    result.sizeBytes = total_bytes;
    result.viewDir = installed->model_dir.string();
    out << dump(records::import_add_document(result));
    return {};
  }
  const std::string companion_note =
      installed->mmproj_file ? format_text(kWithCompanion, format_size(installed->mmproj_size)) : std::string();
  std::string source_note = " · 源保留";
  if (delete_failed) {
    source_note = " · 删源失败(源仍在)";
  } else if (reclaimed) {
    source_note = installed->mmproj_file ? " · 已删主权重源（mmproj 源保留）" : " · 已删源";
  }
  out << format_text(kImported, id, format_size(total_bytes), companion_note, source_note) << format_text(kRunHint, id);
  if (installed->mmproj_file) out << kServeHint;
  return {};
}

CommandResult<> run_import_list(bool json, std::ostream& out) {
  const fs::path models_root = models::resolve_models_root();
  models::sweep_import_staging(models_root);
  record_unregistered_imports(models_root);
  auto store = load_imported_models();
  if (!store) return std::unexpected(store.error());
  if (json) {
    out << dump(records::import_list_document(
        store->models, [](std::string_view id) { return models::is_model_installed(id); }));
    return {};
  }
  if (store->models.empty()) {
    out << kListEmpty;
    return {};
  }
  out << kListHeading;
  for (const auto& m : store->models) {
    const std::string gone = models::is_model_installed(m.id) ? "" : "  ✗已删（残留登记）";
    out << fmt::format("  [{:<11}] {:<28} {:<8} [{}]{}\n", m.source, shown(m.name), format_size(m.bytes),
                       category_label(m.category), gone);
    out << fmt::format("      id={}  {}\n", m.id, shown(m.gguf_path));
  }
  return {};
}

CommandResult<> run_import_ignore(const std::vector<std::string>& paths, bool undo, bool json,
                                  std::ostream& out) {
  for (const std::string& path : paths) {
    if (!is_valid_utf8(path)) return refuse(kIgnorePathNotUtf8, shown(path));
  }
  auto changed = modify_import_ignore_list(paths, !undo);
  if (!changed) return std::unexpected(changed.error());
  if (json) {
    out << dump(records::import_ignore_document(*changed, !undo, paths));
  } else if (undo) {
    out << fmt::format("✓ 已恢复提醒 {} 个候选\n", paths.size());
  } else {
    out << fmt::format("✓ 已暂不导入 {} 个候选（`ardvex import ignore --undo` 可恢复提醒）\n", paths.size());
  }
  return {};
}

CommandResult<> run_import_set_capability(std::string_view id, std::string_view capability, bool json,
                                          std::ostream& out) {
  if (std::find(kTaskIds.begin(), kTaskIds.end(), capability) == kTaskIds.end())
    return refuse(kUnknownCapability, capability);
  auto found = set_imported_category(id, capability);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(kImportedNotFound, id);
  if (json) {
    out << dump(records::set_capability_document(id, capability));
  } else {
    out << fmt::format("✓ 已把 {} 的能力设为 {}\n", id, capability);
  }
  return {};
}

}  // namespace ardvex::cli::import_cmd
