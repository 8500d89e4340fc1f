// Library questions through `ardvex --json`: imports from other local
// tools, knowledge bases, registered disks and the check before a download.
// Paths, ids and names the user chose follow "--".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/response_timings.hpp"
#include "ardvex/common/result.hpp"
#include "serve/cli_reply.hpp"

namespace ardvex::desktop {

struct KbListEntryView {
  std::int64_t id = 0;
  std::string folder;
  std::string status;
  std::int64_t chunks = 0;
  std::string embed_model;
};

struct KbEstimateView {
  std::int64_t est_chunks = 0;
  std::int64_t est_seconds = 0;
  bool warn = false;
};

struct KbSearchHit {
  std::int64_t kb = 0;
  std::string file;
  std::string snippet;
  float score = 0;
  std::optional<float> vector_score;
  bool matched_vector = true;
  bool matched_keyword = false;
};

struct VolumeRootView {
  std::string id;
  std::string label;
  std::string status = "unavailable";
  std::string mount_point;
  bool is_default_frontier = false;
};

struct DownloadCheckItem {
  std::string id;
  bool ok = false;
  std::string message;
  bool pending = false;
  bool advisory = false;
};

struct NoObjection {};
struct NotFitting {
  std::string message;
};
struct FrontierChecks {
  std::vector<DownloadCheckItem> items;
  bool ready = false;
};
using DownloadCheckVerdict = std::variant<NoObjection, NotFitting, FrontierChecks>;

enum class LibraryQueryErrc { Failed, Unreachable, BadResponse };
template <class T>
using LibraryResult = Result<T, LibraryQueryErrc>;

inline constexpr std::string_view kVolumeReplyUnreadable = "注册结果解析失败";
inline constexpr std::string_view kVolumeReplyNoNonce = "注册结果缺少盘编号";

LibraryResult<std::vector<ImportCandidate>> query_import_scan_json();
// The imported models; nothing when the call failed (the list shown stays).
std::optional<std::vector<OwnModelView>> query_imported_models_json();
LibraryResult<void> set_import_ignored_cli(const std::vector<std::string>& paths, bool undo);

LibraryResult<std::vector<KbListEntryView>> query_kb_list_json();
LibraryResult<KbEstimateView> query_kb_index_estimate_json(std::int64_t kb_id);
LibraryResult<void> remove_kb_cli(std::int64_t kb_id);
// What a search returns: its hits in reply order and the engine's timings
// when the reply carries them.
struct KbSearchReply {
  std::vector<KbSearchHit> hits;
  std::optional<ResponseTimings> timings;
};

// A search over one or all knowledge bases. A failed search reports the
// program's own message.
LibraryResult<KbSearchReply> search_kb_json(const std::string& query, std::uint32_t k,
                                            std::optional<std::int64_t> kb_id);
LibraryResult<KbSearchReply> read_kb_search_reply(const nlohmann::json& reply);

std::vector<VolumeRootView> read_volume_list(const nlohmann::json& reply);
std::vector<VolumeRootView> query_volume_list_json();
LibraryResult<VolumeRootView> register_frontier_volume_cli(const std::string& folder);

DownloadCheckVerdict read_download_check(const nlohmann::json& reply);
// The check before a download as the engine answered it; a run that fails
// or an answer that is not a JSON object is an error, so that a start can
// refuse to go on without one.
LibraryResult<DownloadCheckVerdict> run_download_check(const std::string& model_id,
                                                       const std::optional<std::string>& probe_folder,
                                                       bool speed_probe);
// The same check for the self-check dialog, where no answer reads as no
// objection.
DownloadCheckVerdict check_download_json(const std::string& model_id,
                                         const std::optional<std::string>& probe_folder, bool speed_probe);

}  // namespace ardvex::desktop
