// Questions to the engine through `ardvex --json`: status, scheduler, usage
// statistics and the GPU backend to download. Quiet queries: any failure
// gives the empty value, which callers read as "nothing known".
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ardvex/common/result.hpp"
#include "ui/ui_notice.hpp"

namespace ardvex::desktop {

struct ServeStatusView {
  bool running = false;
  std::optional<std::uint16_t> port;  // where the running server listens
  // This profile's engine does not run and another program (another
  // profile's engine included) holds this port: nothing is sent there.
  std::optional<std::uint16_t> port_held_elsewhere;
  std::optional<std::string> loaded;
  std::optional<std::string> load_error_model;
  bool degraded = false;
  std::optional<bool> on_cpu;
  // The program did not answer within the status limit (and was ended).
  bool unanswered = false;
  // The program is missing, cannot start, answered no JSON or failed with
  // its own message: the user text.
  std::optional<UiNotice> program_problem;
};

struct EngineSchedView {
  std::optional<std::uint64_t> queue_len;
  std::optional<std::string> current_ability;
  std::optional<std::string> loading;
  bool running = false;
};

ServeStatusView read_serve_status(const nlohmann::json& reply);
EngineSchedView read_engine_sched(const nlohmann::json& reply);
std::map<std::string, double> read_memory_stats(const nlohmann::json& reply);
std::optional<double> read_model_speed(const nlohmann::json& reply, std::string_view model_id);
// The package `backends list` recommends downloading; nothing for null, an
// empty text or a reply without one.
std::optional<std::string> read_recommended_backend(const nlohmann::json& reply);

ServeStatusView query_serve_status_json();
// Whether the engine of the active profile runs now; nothing when the
// program gives no readable answer.
std::optional<bool> query_serve_running_json();
std::optional<EngineSchedView> query_engine_sched_json();
std::map<std::string, double> query_memory_stats_json();
std::optional<double> query_log_stats_json(const std::string& model_id);
std::optional<std::string> query_recommended_backend_json();

enum class BenchExportErrc { Failed, NoPath };
inline constexpr std::string_view kBenchExportNoPath = "引擎没说文件落在哪";
inline constexpr std::string_view kBenchExportUnreadable = "读不懂引擎端出的导出结果：";
inline constexpr std::string_view kBenchExportNoText = "引擎端出的导出结果里没有正文";
// The text export of a benchmark record.
Result<std::string, BenchExportErrc> export_bench_record_text(const std::string& record_id);
// Writes a benchmark record to a file the program picks; its path.
Result<std::string, BenchExportErrc> export_bench_record_file(const std::string& record_id);

}  // namespace ardvex::desktop
