#include "commands/kb/kb_cmd.hpp"

#include <fmt/format.h>

#include <cmath>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/kb/index_run.hpp"
#include "ardvex/kb/kb_paths.hpp"
#include "ardvex/kb/store.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/sample_records.hpp"
#include "commands/kb/kb_embed_model.hpp"
#include "commands/kb/kb_engine.hpp"
#include "engine/resolution/store_directory.hpp"
#include "engine/sample_logs.hpp"

namespace ardvex::cli::kb_cmd {
namespace fs = std::filesystem;
using namespace ardvex::kb;

namespace {

constexpr std::string_view kAdded = "✓ 已添加知识库 [{}] {}\n";
constexpr std::string_view kIndexHint = "建索引：ardvex kb index {}\n";
constexpr std::string_view kKeepsItsModel =
    "ℹ 该文件夹早已登记为知识库 [{}]，仍用它原来的嵌入模型 {}（未改为 {}；要换模型请先 `ardvex kb rm {}` "
    "再添加）\n";
constexpr std::string_view kNoKbYet = "还没有知识库。添加：ardvex kb add <文件夹>\n";
constexpr std::string_view kIdAndAll = "`kb index <id>` 与 `--all` 互斥，二选一";
constexpr std::string_view kNeedIdOrAll = "请指定知识库 id，或用 `--all` 索引全部（`ardvex kb list` 看 id）";
constexpr std::string_view kEstimateLine = "知识库 [{}] {}：预计约 {} 块、耗时约 {}{}\n";
constexpr std::string_view kEstimateLarge = "（较大，建议确认范围）";
constexpr std::string_view kRemoveSidecarFailed = "删除向量索引 {} 失败";
constexpr std::string_view kRemoveRowsFailed =
    "删除知识库 [{0}] 元数据失败（sidecar 已删，可再次 `kb rm {0}` 收尾）";
constexpr std::string_view kRemoved = "✓ 已删除知识库 [{}]（含向量索引）\n";
constexpr std::string_view kReclaimFailed =
    "提示：回收数据库空间失败（不影响删除，下次 `kb rm` 时再试）：{}\n";
constexpr std::string_view kModelMissing = "嵌入模型 {} 未下载。\n";
constexpr std::string_view kDownloadPrompt = "现在下载？[y/N] ";
constexpr std::string_view kDownloadDeclined = "已取消：建索引需要嵌入模型（可 `ardvex download {}` 后重试）";
constexpr std::string_view kDownloading = "下载 {} ...\n";
constexpr std::string_view kLeftOut =
    "ℹ 知识库 [{}] 未纳入 {} 个超过 5 MiB 的文件、{} 个路径非 UTF-8 的文件。\n";
constexpr std::string_view kReadAnswerFailed = "读取输入失败";

// Pads to `width` characters (not columns): the list lines count characters.
std::string pad_chars(std::string_view text, std::size_t width, bool right) {
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_lossy(text, pos).length) ++chars;
  const std::string fill(chars < width ? width - chars : 0, ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

std::string compact(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandResult<KbStore> open_store() {
  auto store = open_kb_store();
  if (!store) return std::unexpected(CommandError(store.error()));
  return std::move(*store);
}

CommandResult<> run_estimates(KbStore& store, const std::vector<KbEntry>& entries, bool json,
                              const KbStreams& io) {
  std::vector<records::KbEstimate> estimates;
  for (const KbEntry& e : entries) {
    auto chunks = estimate_kb_chunks(store, e);
    if (!chunks) return std::unexpected(CommandError(chunks.error()));
    const bool warn = *chunks >= kConfirmChunks;
    if (json) {
      estimates.push_back({*chunks, static_cast<double>(*chunks) / kEmbedChunksPerSecond, e.folder, e.id});
    } else {
      *io.out << fmt::format(fmt::runtime(kEstimateLine), e.id, e.folder, *chunks,
                             format_eta_seconds(static_cast<double>(*chunks) / kEmbedChunksPerSecond),
                             warn ? kEstimateLarge : "");
    }
  }
  if (json) *io.out << compact(records::kb_estimate_document(estimates)) << "\n";
  return {};
}

// Step 7 of a run: the embedding model must be in the store before the
// engine is asked for vectors.
KbResult<void> ensure_embed_model(const std::string& model, bool yes, const KbStreams& io) {
  const resolution::StoreModelDirectory directory;
  if (directory.is_model_installed(model)) return {};
  *io.err << fmt::format(fmt::runtime(kModelMissing), model);
  if (!yes) {
    *io.err << kDownloadPrompt;
    io.err->flush();
    auto answer = prompt_yes_no(*io.in);
    if (!answer) return std::unexpected(kb_other_error(answer.error().message()));
    if (!*answer) return std::unexpected(kb_other_error(fmt::format(fmt::runtime(kDownloadDeclined), model)));
  }
  const auto entry = directory.find_catalog_model(model);
  if (!entry) {
    auto named = directory.resolve_model_argument(model);
    return std::unexpected(
        kb_other_error(named ? fmt::format(fmt::runtime(kDownloadDeclined), model) : named.error()));
  }
  if (auto refusal = directory.refuse_frontier_download(*entry))
    return std::unexpected(kb_other_error(*refusal));
  *io.err << fmt::format(fmt::runtime(kDownloading), model);
  if (auto fetched = directory.fetch_model(*entry); !fetched)
    return std::unexpected(kb_other_error(fetched.error()));
  return {};
}

// `--json` changes nothing here: the run prints only its text lines.
CommandResult<> run_indexing(KbStore& store, const std::vector<KbEntry>& entries, bool yes,
                             const KbStreams& io) {
  auto engine = connect_kb_engine();
  if (!engine) return std::unexpected(engine.error());
  IndexRunHooks hooks;
  hooks.embed = [&engine](const std::string& model, const std::vector<std::string>& texts)
      -> std::expected<std::vector<std::vector<float>>, std::string> {
    auto reply = embed_via_local_engine(engine->agent, engine->port, model, texts);
    if (!reply) return std::unexpected(serve::to_command_error(std::move(reply.error())).render());
    return std::move(reply->vectors);
  };
  hooks.ask = [&io]() -> KbResult<bool> {
    auto answer = prompt_yes_no(*io.in);
    if (!answer) return std::unexpected(kb_other_error(answer.error().message()));
    return *answer;
  };
  hooks.ensure_model = [&io, yes](const std::string& model) { return ensure_embed_model(model, yes, io); };
  hooks.record_sample = &sample_logs::record_kb_index_sample;
  hooks.err = io.err;
  hooks.yes = yes;

  // A KB that ends with some files left out is still `ready` and was told
  // about with its own warning; the command goes on and succeeds.
  for (const KbEntry& e : entries) {
    auto report = index_one_kb(store, e.id, e.folder, hooks);
    if (!report) return std::unexpected(CommandError(report.error()));
    const KbFolderScan& scan = report->scan_totals;
    if (report->outcome != KbRunOutcome::Declined && (scan.too_large > 0 || scan.non_utf8 > 0)) {
      *io.err << fmt::format(fmt::runtime(kLeftOut), e.id, scan.too_large, scan.non_utf8);
    }
  }
  return {};
}

}  // namespace

CommandResult<bool> prompt_yes_no(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) {
    if (in.bad()) return std::unexpected(CommandError(std::string(kReadAnswerFailed)));
    if (line.empty()) return false;
  }
  const std::string answer = ascii_lower(trim_unicode_ws(line));
  return answer == "y" || answer == "yes";
}

CommandResult<> run_kb_add(const std::string& folder, const std::optional<std::string>& embed_model,
                           const KbStreams& io) {
  const bool named = embed_model && !embed_model->empty();
  if (named) {
    const resolution::StoreModelDirectory directory;
    if (auto usable = check_kb_embed_model(directory, *embed_model); !usable)
      return std::unexpected(CommandError(std::move(usable.error())));
  }
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto id = register_kb_folder(*store, folder, named ? *embed_model : std::string(kDefaultEmbedModel));
  if (!id) return std::unexpected(CommandError(id.error()));
  auto entry = get_kb_entry(*store, *id);
  if (!entry) return std::unexpected(CommandError(entry.error()));
  *io.out << fmt::format(fmt::runtime(kAdded), entry->id, entry->folder);
  io.out->flush();
  // A folder registered before keeps the model its index was built with.
  if (named && entry->embed_model != *embed_model) {
    *io.err << fmt::format(fmt::runtime(kKeepsItsModel), entry->id, entry->embed_model,
                           log::shown_name(*embed_model), entry->id);
  }
  *io.err << fmt::format(fmt::runtime(kIndexHint), entry->id);
  return {};
}

CommandResult<> run_kb_list(bool json, const KbStreams& io) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto entries = list_kb_entries(*store);
  if (!entries) return std::unexpected(CommandError(entries.error()));
  const auto chunks_of = [&](const KbEntry& e) {
    return count_kb_chunks(*store, e.id).value_or(e.chunk_count);
  };
  if (json) {
    std::vector<records::KbRow> rows;
    for (const KbEntry& e : *entries) {
      rows.push_back({chunks_of(e), e.embed_model, e.folder, e.id, std::string(kb_status_text(e.status))});
    }
    *io.out << compact(records::kb_list_document(rows)) << "\n";
    return {};
  }
  if (entries->empty()) {
    *io.out << kNoKbYet;
    return {};
  }
  *io.out << "知识库：\n\n";
  for (const KbEntry& e : *entries) {
    *io.out << fmt::format("  [{}] {} {} chunk  {}  (嵌入模型 {})\n",
                           pad_chars(std::to_string(e.id), 3, true),
                           pad_chars(status_label(e.status), 8, false),
                           pad_chars(std::to_string(chunks_of(e)), 9, true), e.folder, e.embed_model);
  }
  *io.out << "\n检索：ardvex kb search <关键词>\n";
  return {};
}

CommandResult<> run_kb_index(std::optional<int64_t> id, bool all, bool yes, bool estimate, bool json,
                             const KbStreams& io) {
  if (id && all) return std::unexpected(CommandError(std::string(kIdAndAll)));
  if (!id && !all) return std::unexpected(CommandError(std::string(kNeedIdOrAll)));
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  std::vector<KbEntry> entries;
  if (id) {
    auto entry = get_kb_entry(*store, *id);
    if (!entry) return std::unexpected(CommandError(entry.error()));
    entries.push_back(std::move(*entry));
  } else {
    auto listed = list_kb_entries(*store);
    if (!listed) return std::unexpected(CommandError(listed.error()));
    entries = std::move(*listed);
    if (entries.empty()) {
      if (json) {
        *io.out << compact(records::kb_estimate_document({})) << "\n";
      } else {
        *io.out << kNoKbYet;
      }
      return {};
    }
  }
  if (estimate) return run_estimates(*store, entries, json, io);
  return run_indexing(*store, entries, yes, io);
}

CommandResult<> run_kb_rm(int64_t id, const KbStreams& io) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  if (auto entry = get_kb_entry(*store, id); !entry) return std::unexpected(CommandError(entry.error()));
  auto lock = lock_kb(id);
  if (!lock) return std::unexpected(CommandError(lock.error()));
  auto sidecar = kb_sidecar_path(id);
  if (!sidecar) return std::unexpected(CommandError(sidecar.error()));
  std::error_code ec;
  fs::remove(*sidecar, ec);
  if (ec) {
    return std::unexpected(
        CommandError(ec.message())
            .wrap(fmt::format(fmt::runtime(kRemoveSidecarFailed), to_valid_utf8(sidecar->native()))));
  }
  if (auto deleted = delete_kb_rows(*store, id); !deleted) {
    return std::unexpected(
        CommandError(deleted.error()).wrap(fmt::format(fmt::runtime(kRemoveRowsFailed), id)));
  }
  *io.out << fmt::format(fmt::runtime(kRemoved), id);
  // The KB is gone either way; its space in the shared file is returned
  // when that can be done now.
  if (auto reclaimed = reclaim_free_pages(*store); !reclaimed)
    *io.err << fmt::format(fmt::runtime(kReclaimFailed), reclaimed.error().context);
  return {};
}

std::string_view status_label(KbStatus status) {
  switch (status) {
    case KbStatus::Pending:
      return "未索引";
    case KbStatus::Indexing:
      return "索引中";
    case KbStatus::Ready:
      return "就绪";
    case KbStatus::Failed:
      return "失败";
  }
  return "";
}

}  // namespace ardvex::cli::kb_cmd
