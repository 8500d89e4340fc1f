#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

#include "ardvex/common/utf8.hpp"
#include "ardvex/kb/hybrid_search.hpp"
#include "ardvex/kb/kb_paths.hpp"
#include "ardvex/kb/store.hpp"
#include "ardvex/kb/vector_index.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/record_io.hpp"
#include "commands/kb/kb_cmd.hpp"
#include "commands/kb/kb_engine.hpp"

namespace ardvex::cli::kb_cmd {
namespace fs = std::filesystem;
using namespace ardvex::kb;

namespace {

constexpr std::string_view kEmptyQuery = "检索关键词不能为空";
constexpr std::string_view kNotSearchable =
    "知识库 [{}] 状态为「{}」，尚不可检索——请先 `ardvex kb index {}` 建/重建索引";
constexpr std::string_view kNothingToSearch = "没有可检索的知识库（先 `ardvex kb add` + `kb index`）。\n";
constexpr std::string_view kBackfilled = "（已为知识库 [{}] 补建关键词索引 {} 块）\n";
constexpr std::string_view kNoQueryVector = "嵌入查询无结果";
constexpr std::string_view kNoMatch = "无匹配结果。\n";
constexpr std::string_view kSkippedDamaged =
    "⚠ 知识库 [{}] 未检索：{}（`ardvex kb index {}` 可重建它的索引）\n";
constexpr std::string_view kSnippetGone = "（源文件已变动，无法回读片段）";
constexpr std::size_t kSnippetChars = 200;

struct TaggedHit {
  int64_t kb = 0;
  KbHit hit;
};

// White space runs folded to one space and trimmed; cut after 200 characters.
std::string display_snippet(std::string_view text) {
  std::string folded;
  bool in_space = false;
  std::size_t chars = 0;
  bool cut = false;
  const std::string_view trimmed = trim_unicode_ws(text);
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (const std::size_t ws = unicode_whitespace_at(trimmed, pos); ws > 0) {
      pos += ws;
      in_space = true;
      continue;
    }
    const std::size_t len = decode_utf8_lossy(trimmed, pos).length;
    const std::size_t extra = in_space ? 1 : 0;
    if (chars + extra + 1 > kSnippetChars) {
      cut = true;
      break;
    }
    if (in_space) folded += ' ';
    in_space = false;
    chars += extra + 1;
    folded.append(trimmed.substr(pos, len));
    pos += len;
  }
  return cut ? folded + "…" : folded;
}

std::string hit_label(const KbHit& hit) {
  if (hit.matched_vector) {
    double p = 0;
    if (hit.vector_score && std::isfinite(*hit.vector_score))
      p = std::max(0.0, double{*hit.vector_score} * 100.0);
    return hit.matched_keyword ? fmt::format("{:.0f}% +关键词", p) : fmt::format("{:.0f}%", p);
  }
  return hit.matched_keyword ? "关键词" : "";
}

CommandResult<> backfill_if_behind(KbStore& store, int64_t kb_id, bool json, std::ostream& err) {
  auto fts = count_kb_fts_rows(store, kb_id);
  auto chunks = count_kb_chunks(store, kb_id);
  if (!fts) return std::unexpected(CommandError(fts.error()));
  if (!chunks) return std::unexpected(CommandError(chunks.error()));
  if (*fts >= *chunks) return {};
  // An index run may hold the lock; the search then goes on with what exists.
  auto lock = try_lock_kb(kb_id);
  if (!lock) return {};
  fts = count_kb_fts_rows(store, kb_id);
  chunks = count_kb_chunks(store, kb_id);
  if (!fts) return std::unexpected(CommandError(fts.error()));
  if (!chunks) return std::unexpected(CommandError(chunks.error()));
  if (*fts >= *chunks) return {};
  auto added = backfill_kb_fts(store, kb_id);
  if (!added) return std::unexpected(CommandError(added.error()));
  if (*added > 0 && !json) err << fmt::format(fmt::runtime(kBackfilled), kb_id, *added);
  return {};
}

// One KB's hits; a sidecar that does not load is an `Index` error.
KbResult<std::vector<KbHit>> search_one_kb(KbStore& store, int64_t kb_id,
                                           const std::vector<float>& query_vector, const std::string& query,
                                           uint64_t k) {
  auto sidecar = kb_sidecar_path(kb_id);
  if (!sidecar) return std::unexpected(sidecar.error());
  KbVectorIndex index{std::nullopt, *sidecar};
  std::error_code ec;
  if (fs::exists(*sidecar, ec)) {
    auto loaded = load_vector_index(*sidecar);
    if (!loaded) {
      return std::unexpected(kb_index_error(
          fmt::format("load {}: {}", to_valid_utf8(sidecar->native()), loaded.error().context)));
    }
    index.index = std::move(*loaded);
  }
  return hybrid_search_kb(index, store, kb_id, query_vector, query, k);
}

}  // namespace

CommandResult<> run_kb_search(const std::string& query, std::optional<int64_t> kb, uint64_t k, bool json,
                              const KbStreams& io) {
  if (trim_unicode_ws(query).empty()) return std::unexpected(CommandError(std::string(kEmptyQuery)));
  auto opened = open_kb_store();
  if (!opened) return std::unexpected(CommandError(opened.error()));
  KbStore& store = *opened;
  std::vector<KbEntry> targets;
  if (kb) {
    auto entry = get_kb_entry(store, *kb);
    if (!entry) return std::unexpected(CommandError(entry.error()));
    if (entry->status != KbStatus::Ready) {
      return std::unexpected(CommandError(
          fmt::format(fmt::runtime(kNotSearchable), entry->id, status_label(entry->status), entry->id)));
    }
    targets.push_back(std::move(*entry));
  } else {
    auto entries = list_kb_entries(store);
    if (!entries) return std::unexpected(CommandError(entries.error()));
    for (auto& e : *entries) {
      if (e.status == KbStatus::Ready) targets.push_back(std::move(e));
    }
  }
  if (targets.empty()) {
    if (json) {
      *io.out << records::write_record_line(records::kb_search_empty_document());
    } else {
      *io.err << kNothingToSearch;
    }
    return {};
  }
  auto engine = connect_kb_engine();
  if (!engine) return std::unexpected(engine.error());

  std::map<std::string, std::vector<float>> query_vectors;
  std::optional<nlohmann::json> timings;
  std::vector<TaggedHit> merged;
  std::size_t searched = 0;
  std::vector<std::pair<int64_t, KbError>> damaged;
  for (const KbEntry& e : targets) {
    if (auto r = backfill_if_behind(store, e.id, json, *io.err); !r) return r;
    auto cached = query_vectors.find(e.embed_model);
    if (cached == query_vectors.end()) {
      auto reply = embed_via_local_engine(engine->agent, engine->port, e.embed_model, {query});
      if (!reply) return std::unexpected(serve::to_command_error(std::move(reply.error())));
      if (!timings && reply->timings) timings = reply->timings;
      if (reply->vectors.empty()) return std::unexpected(CommandError(std::string(kNoQueryVector)));
      cached = query_vectors.emplace(e.embed_model, std::move(reply->vectors.front())).first;
    }
    auto hits = search_one_kb(store, e.id, cached->second, query, k);
    if (!hits) {
      // A damaged vector index spoils only its own KB: the others are still
      // searched, and the user learns which one needs rebuilding.
      if (kb || hits.error().kind != KbErrc::Index) return std::unexpected(CommandError(hits.error()));
      damaged.push_back({e.id, std::move(hits.error())});
      continue;
    }
    ++searched;
    for (auto& h : *hits) merged.push_back(TaggedHit{e.id, std::move(h)});
  }
  // With no KB left to search, the first damage is the answer and the rest
  // are named beside it.
  const std::size_t named_from = searched == 0 && !damaged.empty() ? 1 : 0;
  for (std::size_t i = named_from; i < damaged.size(); ++i) {
    *io.err << fmt::format(fmt::runtime(kSkippedDamaged), damaged[i].first, damaged[i].second.context,
                           damaged[i].first);
  }
  if (named_from == 1) return std::unexpected(CommandError(damaged.front().second));
  std::stable_sort(merged.begin(), merged.end(),
                   [](const TaggedHit& a, const TaggedHit& b) { return a.hit.score > b.hit.score; });
  if (merged.size() > k) merged.resize(k);

  if (json) {
    std::vector<records::KbHit> hits;
    for (const auto& [kb_id, h] : merged) {
      hits.push_back({h.byte_len, h.byte_offset, h.path, kb_id, h.matched_keyword, h.matched_vector, h.score,
                      read_chunk_text(h.path, h.byte_offset, h.byte_len).value_or(""), h.vector_score});
    }
    const nlohmann::json record = records::kb_search_document(query, hits, timings);
    *io.out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return {};
  }
  if (merged.empty()) {
    *io.out << kNoMatch;
    return {};
  }
  *io.out << fmt::format("检索：{}\n\n", query);
  std::size_t n = 0;
  for (const auto& [kb_id, h] : merged) {
    const auto text = read_chunk_text(h.path, h.byte_offset, h.byte_len);
    *io.out << fmt::format("{}. [{}] {}\n", ++n, hit_label(h), h.path);
    *io.out << fmt::format("   {}\n\n", text ? display_snippet(*text) : std::string(kSnippetGone));
  }
  return {};
}

}  // namespace ardvex::cli::kb_cmd
