#include "serve/engine_queries.hpp"

#include "ardvex/records/command_output.hpp"
#include "common/text_helpers.hpp"
#include "serve/bench_export.hpp"
#include "serve/cli_reply.hpp"
#include "serve/cli_runners.hpp"

namespace ardvex::desktop {
ServeStatusView read_serve_status(const nlohmann::json& reply) {
  ServeStatusView view;
  view.running = read_flag(reply, "running").value_or(false);
  if (const auto port = read_count(reply, "port"); port && *port > 0 && *port <= 65535)
    view.port = static_cast<std::uint16_t>(*port);
  if (const auto held = read_count(reply, records::kPortHeldElsewhereMember); held && *held > 0 && *held <= 65535)
    view.port_held_elsewhere = static_cast<std::uint16_t>(*held);
  view.loaded = read_text(reply, "loaded");
  if (const auto on_cpu = read_flag(reply, "on_cpu")) {
    view.on_cpu = on_cpu;
  } else if (read_flag(reply, "running") == true) {
    view.on_cpu = false;
  }
  if (const auto* error = find_field(reply, "load_error")) view.load_error_model = read_text(*error, "model");
  view.degraded = read_flag(reply, "degraded").value_or(false);
  return view;
}

EngineSchedView read_engine_sched(const nlohmann::json& reply) {
  EngineSchedView view;
  view.running = read_flag(reply, "running").value_or(false);
  if (const auto* current = find_field(reply, "current"))
    view.current_ability = read_text(*current, "ability");
  view.queue_len = read_count(reply, "queue_len");
  view.loading = read_text(reply, "loading");
  return view;
}

std::map<std::string, double> read_memory_stats(const nlohmann::json& reply) {
  return memory_medians_by_label(reply);
}

std::optional<double> read_model_speed(const nlohmann::json& reply, std::string_view model_id) {
  if (!reply.is_array()) return std::nullopt;
  for (const auto& element : reply) {
    if (read_text(element, "label") != model_id) continue;
    const auto mean = read_real(element, "mean");
    if (mean && *mean > 0) return mean;
    return std::nullopt;
  }
  return std::nullopt;
}

ServeStatusView query_serve_status_json() {
  auto reply = run_cli_json_query({"serve", "status", "--json"}, CliRunKind::ServeStatus);
  if (reply) return read_serve_status(*reply);
  ServeStatusView view;
  switch (reply.error().kind) {
    case CliRunErrc::TimedOut:
      view.unanswered = true;
      break;
    case CliRunErrc::CannotStart:
      view.program_problem = cli_cannot_run_notice(cli_program_path());
      break;
    case CliRunErrc::NotJson:
      view.program_problem = cli_unexpected_reply_notice("serve status", reply.error().context);
      break;
    case CliRunErrc::Failed:
      // The status never fails for a stopped engine: a program that exits
      // with an error cannot start one either, and says why in its words.
      view.program_problem = UiNotice::with_detail("engine.err.status_failed", std::move(reply.error().context));
      break;
    case CliRunErrc::Cancelled:
      break;
  }
  return view;
}

std::optional<bool> query_serve_running_json() {
  const auto reply = run_cli_json_reply({"serve", "status", "--json"}, CliRunKind::ServeStatus);
  return reply ? read_flag(*reply, "running") : std::nullopt;
}

std::optional<EngineSchedView> query_engine_sched_json() {
  const auto reply = run_cli_json_reply({"serve", "sched", "--json"}, CliRunKind::ServeStatus);
  if (!reply) return std::nullopt;
  return read_engine_sched(*reply);
}

std::map<std::string, double> query_memory_stats_json() {
  const auto reply = run_cli_json_reply({"--json", "log", "stats", "memory"});
  return reply ? read_memory_stats(*reply) : std::map<std::string, double>{};
}

std::optional<double> query_log_stats_json(const std::string& model_id) {
  const auto reply = run_cli_json_reply({"--json", "log", "stats", "speed", "--model=" + model_id});
  return reply ? read_model_speed(*reply, model_id) : std::nullopt;
}

std::optional<std::string> read_recommended_backend(const nlohmann::json& reply) {
  auto name = read_text(reply, "recommended_download");
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::optional<std::string> query_recommended_backend_json() {
  const auto reply = run_cli_json_reply({"--json", "backends", "list"});
  return reply ? read_recommended_backend(*reply) : std::nullopt;
}

namespace {

// The reply of `bench export`, or the export's own failure text.
Result<nlohmann::json, BenchExportErrc> run_bench_export(std::vector<std::string> args) {
  const auto run = run_cli_collect(args);
  if (auto failure = bench_export_failure(run)) return fail(BenchExportErrc::Failed, std::move(*failure));
  auto reply = parse_cli_reply(run->out);
  if (!reply)
    return fail(BenchExportErrc::Failed, std::string(kBenchExportUnreadable) + reply.error().context);
  return std::move(*reply);
}

}  // namespace

Result<std::string, BenchExportErrc> export_bench_record_text(const std::string& record_id) {
  const auto reply = run_bench_export({"--json", "bench", "export", "--", record_id});
  if (!reply) return std::unexpected(reply.error());
  auto text = read_text(*reply, "text");
  if (!text) return fail(BenchExportErrc::Failed, std::string(kBenchExportNoText));
  return std::move(*text);
}

Result<std::string, BenchExportErrc> export_bench_record_file(const std::string& record_id) {
  const auto reply = run_bench_export({"--json", "bench", "export", "--out", "--", record_id});
  if (!reply) return std::unexpected(reply.error());
  auto path = read_text(*reply, "path");
  if (!path || path->empty()) return fail(BenchExportErrc::NoPath, std::string(kBenchExportNoPath));
  return std::move(*path);
}

}  // namespace ardvex::desktop
