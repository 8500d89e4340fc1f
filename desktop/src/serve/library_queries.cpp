#include "serve/library_queries.hpp"

#include "ardvex/common/utf8.hpp"
#include "serve/cli_runners.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

auto unreachable() {
  return fail(LibraryQueryErrc::Unreachable, std::string(translate_ui_key("serve.err.unreachable_plain")));
}

auto bad_response() {
  return fail(LibraryQueryErrc::BadResponse, std::string(translate_ui_key("serve.err.bad_response")));
}

LibraryResult<void> library_settings_call(const std::vector<std::string>& args) {
  const auto run = run_cli_checked(args);
  if (!run) return fail(LibraryQueryErrc::Failed, run.error().context);
  return {};
}

// A reporting query: a program that cannot be run is an unreachable
// engine, one that failed says why in its own words, a reply that is not
// JSON is a bad response.
LibraryResult<nlohmann::json> reporting_reply(const std::vector<std::string>& args,
                                              CliTimeLimit limit = CliRunKind::Query) {
  auto reply = run_cli_json_query(args, limit);
  if (reply) return std::move(*reply);
  switch (reply.error().kind) {
    case CliRunErrc::TimedOut:
      return fail(LibraryQueryErrc::Unreachable, std::move(reply.error().context));
    case CliRunErrc::Failed:
      return fail(LibraryQueryErrc::Failed, std::move(reply.error().context));
    case CliRunErrc::NotJson:
      return bad_response();
    default:
      return unreachable();
  }
}

}  // namespace

LibraryResult<std::vector<ImportCandidate>> query_import_scan_json() {
  const auto out = run_cli_checked({"--json", "import", "scan"}, CliRunKind::Scan);
  if (!out) return fail(LibraryQueryErrc::Failed, out.error().context);
  const auto reply = parse_cli_reply(*out);
  if (!reply) return fail(LibraryQueryErrc::Failed, cli_unexpected_reply_text("import scan", reply.error().context));
  return read_record_list(*reply, "candidates", read_import_candidate);
}

std::optional<std::vector<OwnModelView>> query_imported_models_json() {
  const auto reply = run_cli_json_reply({"--json", "import", "list"});
  if (!reply) return std::nullopt;
  return read_record_list(*reply, "models", read_imported_model);
}

LibraryResult<void> set_import_ignored_cli(const std::vector<std::string>& paths, bool undo) {
  std::vector<std::string> args{"--json", "import", "ignore"};
  if (undo) args.emplace_back("--undo");
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return library_settings_call(args);
}

LibraryResult<std::vector<KbListEntryView>> query_kb_list_json() {
  const auto reply = reporting_reply({"kb", "list", "--json"});
  if (!reply) return std::unexpected(reply.error());
  const auto* kbs = find_field(*reply, "kbs");
  if (kbs == nullptr || !kbs->is_array()) return bad_response();
  std::vector<KbListEntryView> entries;
  for (const auto& element : *kbs) {
    const auto id = read_signed(element, "id");
    if (!id) continue;
    entries.push_back({*id, read_text(element, "folder").value_or(""),
                       read_text(element, "status").value_or(""), read_signed(element, "chunks").value_or(0),
                       read_text(element, "embedModel").value_or("")});
  }
  return entries;
}

LibraryResult<KbEstimateView> query_kb_index_estimate_json(std::int64_t kb_id) {
  const auto reply = reporting_reply({"--json", "kb", "index", "--estimate", "--", std::to_string(kb_id)}, CliRunKind::Scan);
  if (!reply) return std::unexpected(reply.error());
  const auto* estimates = find_field(*reply, "estimates");
  if (estimates == nullptr || !estimates->is_array() || estimates->empty()) return bad_response();
  const auto& first = estimates->front();
  return KbEstimateView{read_signed(first, "est_chunks").value_or(0),
                        read_signed(first, "est_seconds").value_or(0),
                        read_flag(first, "warn").value_or(false)};
}

LibraryResult<void> remove_kb_cli(std::int64_t kb_id) {
  return library_settings_call({"kb", "rm", "--", std::to_string(kb_id)});
}

LibraryResult<KbSearchReply> read_kb_search_reply(const nlohmann::json& reply) {
  const auto* hits = find_field(reply, "hits");
  if (hits == nullptr || !hits->is_array()) return bad_response();
  KbSearchReply out;
  out.timings = parse_response_timings(reply);
  for (const auto& element : *hits) {
    auto file = read_text(element, "file");
    if (!file) continue;
    KbSearchHit hit;
    hit.kb = read_signed(element, "kb").value_or(0);
    hit.file = std::move(*file);
    hit.snippet = read_text(element, "snippet").value_or("");
    hit.score = static_cast<float>(read_real(element, "score").value_or(0));
    if (const auto vector = read_real(element, "vectorScore")) hit.vector_score = static_cast<float>(*vector);
    hit.matched_vector = read_flag(element, "matchedVector").value_or(true);
    hit.matched_keyword = read_flag(element, "matchedKeyword").value_or(false);
    out.hits.push_back(std::move(hit));
  }
  return out;
}

LibraryResult<KbSearchReply> search_kb_json(const std::string& query, std::uint32_t k,
                                            std::optional<std::int64_t> kb_id) {
  std::vector<std::string> args{"--json", "kb", "search", "-k", std::to_string(k)};
  if (kb_id) args.push_back("--kb=" + std::to_string(*kb_id));
  args.insert(args.end(), {"--", query});
  // The search may first load the embedding model.
  const auto run = run_cli_collect(args, CliRunKind::Scan);
  if (!run && run.error() == std::errc::timed_out) return fail(LibraryQueryErrc::Unreachable, cli_timed_out_text());
  if (!run) return fail(LibraryQueryErrc::Unreachable, std::string(translate_ui_key("serve.err.read_file")));
  if (run->status != 0) {
    // The search's own message, unfiltered; only the "Error:" label goes.
    const std::string text = to_valid_utf8(run->err);
    std::string_view message = trim_unicode_ws(text);
    if (message.starts_with("Error:")) message = trim_unicode_ws(message.substr(6));
    if (message.empty()) return bad_response();
    return fail(LibraryQueryErrc::Failed, std::string(message));
  }
  const auto reply = parse_cli_reply(run->out);
  if (!reply) return bad_response();
  return read_kb_search_reply(*reply);
}

std::vector<VolumeRootView> read_volume_list(const nlohmann::json& reply) {
  std::vector<VolumeRootView> roots;
  const auto default_frontier = read_text(reply, "defaultFrontier");
  const auto* list = find_field(reply, "roots");
  if (list == nullptr || !list->is_array()) return roots;
  for (const auto& element : *list) {
    if (read_text(element, "role") != "frontier") continue;
    auto id = read_text(element, "id");
    if (!id) continue;
    VolumeRootView view;
    view.is_default_frontier = default_frontier == *id;
    view.id = std::move(*id);
    view.label = read_text(element, "label").value_or("");
    view.status = read_text(element, "status").value_or("unavailable");
    view.mount_point = read_text(element, "mountPoint").value_or("");
    roots.push_back(std::move(view));
  }
  return roots;
}

std::vector<VolumeRootView> query_volume_list_json() {
  const auto reply = run_cli_json_reply({"--json", "volume", "list"});
  return reply ? read_volume_list(*reply) : std::vector<VolumeRootView>{};
}

LibraryResult<VolumeRootView> register_frontier_volume_cli(const std::string& folder) {
  const auto out = run_cli_checked({"--json", "volume", "register", "--frontier", "--", folder}, CliRunKind::Scan);
  if (!out) return fail(LibraryQueryErrc::Failed, out.error().context);
  const auto reply = parse_cli_reply(*out);
  if (!reply) return fail(LibraryQueryErrc::BadResponse, std::string(kVolumeReplyUnreadable));
  auto nonce = read_text(*reply, "nonce");
  if (!nonce) return fail(LibraryQueryErrc::BadResponse, std::string(kVolumeReplyNoNonce));
  VolumeRootView view;
  view.id = std::move(*nonce);
  view.label = read_text(*reply, "label").value_or("");
  view.status = "online";
  view.mount_point = read_text(*reply, "mountPoint").value_or("");
  return view;
}

DownloadCheckVerdict read_download_check(const nlohmann::json& reply) {
  if (read_flag(reply, "frontier") == true) {
    FrontierChecks checks;
    if (const auto* list = find_field(reply, "checks"); list != nullptr && list->is_array()) {
      for (const auto& element : *list) {
        auto id = read_text(element, "id");
        if (!id) continue;
        checks.items.push_back({std::move(*id), read_flag(element, "ok").value_or(false),
                                read_text(element, "message").value_or(""),
                                read_flag(element, "pending").value_or(false),
                                read_flag(element, "advisory").value_or(false)});
      }
    }
    bool any_required = false;
    bool all_ok = true;
    for (const auto& item : checks.items) {
      if (item.id == "risk_ack" || item.advisory) continue;
      any_required = true;
      all_ok = all_ok && item.ok;
    }
    checks.ready = any_required && all_ok;
    return checks;
  }
  if (read_flag(reply, "fits") == false) {
    if (auto message = read_text(reply, "message"); message && !message->empty()) return NotFitting{*message};
  }
  return NoObjection{};
}

LibraryResult<DownloadCheckVerdict> run_download_check(const std::string& model_id,
                                                       const std::optional<std::string>& probe_folder,
                                                       bool speed_probe) {
  std::vector<std::string> args{"--json", "download", "--check"};
  if (probe_folder) args.push_back("--probe-path=" + *probe_folder);
  if (speed_probe) args.emplace_back("--speed-probe");
  args.emplace_back("--");
  args.push_back(model_id);
  // The check measures the disk and, when asked, the download speed.
  const auto out = run_cli_checked(args, CliRunKind::Scan);
  if (!out) return fail(LibraryQueryErrc::Failed, out.error().context);
  const auto reply = parse_cli_reply(*out);
  if (!reply || !reply->is_object()) return bad_response();
  return read_download_check(*reply);
}

DownloadCheckVerdict check_download_json(const std::string& model_id,
                                         const std::optional<std::string>& probe_folder, bool speed_probe) {
  return run_download_check(model_id, probe_folder, speed_probe).value_or(DownloadCheckVerdict{NoObjection{}});
}

}  // namespace ardvex::desktop
