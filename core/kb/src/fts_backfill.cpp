#include <chrono>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "ardvex/common/utf8.hpp"
#include "ardvex/kb/hybrid_search.hpp"

namespace ardvex::kb {
namespace fs = std::filesystem;

namespace {

// The file's current (mtime in ns since 1970, -1 before it; size), as the
// folder scan recorded them; nothing when its metadata cannot be read.
std::optional<KbFileStamp> current_stamp(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return KbFileStamp{ns < 0 ? -1 : ns, static_cast<int64_t>(size)};
}

}  // namespace

std::optional<std::string> read_chunk_text(const fs::path& path, int64_t byte_offset, int64_t byte_len) {
  if (byte_offset < 0 || byte_len < 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto end = static_cast<uint64_t>(byte_offset) + static_cast<uint64_t>(byte_len);
  if (size < end) return std::nullopt;
  std::string text(static_cast<std::size_t>(byte_len), '\0');
  in.seekg(static_cast<std::streamoff>(byte_offset));
  if (!in.read(text.data(), static_cast<std::streamsize>(byte_len))) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

KbResult<std::size_t> backfill_kb_fts(KbStore& store, int64_t kb_id) {
  auto have = list_kb_fts_slots(store, kb_id);
  if (!have) return std::unexpected(have.error());
  auto locations = list_kb_chunk_locations(store, kb_id);
  if (!locations) return std::unexpected(locations.error());
  auto files = list_kb_files(store, kb_id);
  if (!files) return std::unexpected(files.error());

  const std::unordered_set<int64_t> present(have->begin(), have->end());
  std::unordered_map<std::string, bool> unchanged;  // decided once per path
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const auto& [slot, loc] : *locations) {
    if (present.contains(slot)) continue;
    auto [it, fresh] = unchanged.try_emplace(loc.path, false);
    if (fresh) {
      const auto row = files->find(loc.path);
      const auto now = current_stamp(loc.path);
      it->second = row != files->end() && now && *now == row->second;
    }
    if (!it->second) continue;
    if (auto text = read_chunk_text(loc.path, loc.byte_offset, loc.byte_len))
      rows.emplace_back(slot, std::move(*text));
  }
  if (!rows.empty()) {
    if (auto r = insert_kb_fts_rows(store, kb_id, rows); !r) return std::unexpected(r.error());
  }
  return rows.size();
}

}  // namespace ardvex::kb
