#include "front/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iostream>

#include "commands/auth_cmd/auth_route.hpp"
#include "commands/backends/backends_routes.hpp"
#include "commands/bench/bench_route.hpp"
#include "commands/config_cmd/config_route.hpp"
#include "commands/doctor/doctor_route.hpp"
#include "commands/download_cmd/download_route.hpp"
#include "commands/engine_cmd/engine_route.hpp"
#include "commands/finetune_cmd/finetune_route.hpp"
#include "commands/gpu_child/gpu_child_route.hpp"
#include "commands/import_cmd/import_route.hpp"
#include "commands/kb/kb_route.hpp"
#include "commands/list_cmd/list_route.hpp"
#include "commands/log/log_route.hpp"
#include "commands/migrate/migrate_route.hpp"
#include "commands/mv/mv_route.hpp"
#include "commands/probe_cmd/probe_route.hpp"
#include "commands/rm/rm_route.hpp"
#include "commands/run/run_route.hpp"
#include "commands/serve/serve_route.hpp"
#include "commands/template_sandbox/template_sandbox_route.hpp"
#include "commands/verify/verify_route.hpp"
#include "commands/volume_cmd/volume_route.hpp"
#include "front/command_def.hpp"

namespace ardvex::cli {
namespace {

using Handler = CommandResult<> (*)(const Cli&);

struct Route {
  std::string_view path;
  Handler handler;
};

constexpr auto kRoutes = std::to_array<Route>({
    {"mv", &run_mv_route},
    {"run", &run_run_route},
    {"serve", &run_serve_route},
    {"serve stop", &run_serve_control_route},
    {"serve restart", &run_serve_control_route},
    {"serve sleep", &run_serve_control_route},
    {"serve status", &run_serve_control_route},
    {"serve load", &run_serve_control_route},
    {"serve sched", &run_serve_control_route},
    {"__canary", &run_canary_route},
    {"__runner", &run_runner_route},
    {"__trial-load", &run_trial_load_route},
    {"__gpu-discover", &run_gpu_discover_route},
    {"__template-sandbox", &run_template_sandbox_route},
    {"backends download", &run_backends_command},
    {"backends list", &run_backends_command},
    {"backends rm", &run_backends_command},
    {"__gen-backend-manifest", &run_backends_command},
    {"__dismiss-cuda-prompt", &run_backends_command},
    {"config show", &run_config_command},
    {"config set", &run_config_command},
    {"config profile list", &run_config_command},
    {"config profile use", &run_config_command},
    {"config profile new", &run_config_command},
    {"config model show", &run_config_command},
    {"config model set", &run_config_command},
    {"config model reset", &run_config_command},
    {"engine status", &run_engine_command},
    {"engine allow", &run_engine_command},
    {"engine expose", &run_engine_command},
    {"volume register", &run_volume_command},
    {"volume list", &run_volume_command},
    {"volume default", &run_volume_command},
    {"volume rm", &run_volume_command},
    {"import scan", &run_import_command},
    {"import add", &run_import_command},
    {"import list", &run_import_command},
    {"import ignore", &run_import_command},
    {"import set-capability", &run_import_command},
    {"doctor", &run_doctor_route},
    {"download", &run_download_route},
    {"list", &run_list_route},
    {"abilities", &run_abilities_route},
    {"verify", &run_verify_route},
    {"rm", &run_rm_route},
    {"migrate", &run_migrate_route},
    {"kb add", &run_kb_command},
    {"kb list", &run_kb_command},
    {"kb index", &run_kb_command},
    {"kb rm", &run_kb_command},
    {"kb search", &run_kb_command},
    {"probe", &run_probe_command},
    {"log open", &run_log_command},
    {"log reveal", &run_log_command},
    {"log export", &run_log_command},
    {"log stats memory", &run_log_command},
    {"log stats index", &run_log_command},
    {"log stats speed", &run_log_command},
    {"log stats gpu", &run_log_command},
    {"auth login", &run_auth_command},
    {"auth logout", &run_auth_command},
    {"auth status", &run_auth_command},
    {"auth handoff-token", &run_auth_command},
    {"finetune recipes", &run_finetune_command},
    {"finetune validate", &run_finetune_command},
    {"finetune create", &run_finetune_command},
    {"finetune status", &run_finetune_command},
    {"finetune list", &run_finetune_command},
    {"finetune download", &run_finetune_command},
    {"finetune cancel", &run_finetune_command},
    {"finetune models", &run_finetune_command},
    {"finetune rm", &run_finetune_command},
    {"bench", &run_bench_command},
    {"bench list", &run_bench_command},
    {"bench export", &run_bench_command},
    {"bench compare", &run_bench_command},
});

constexpr auto kRoutePaths = [] {
  std::array<std::string_view, kRoutes.size()> paths{};
  for (std::size_t i = 0; i < kRoutes.size(); ++i) paths[i] = kRoutes[i].path;
  return paths;
}();

constexpr std::string_view kModelRunning[] = {"run",      "serve",    "bench",
                                              "__canary", "__runner", "__gpu-discover",
                                              "__trial-load"};

}  // namespace

std::span<const std::string_view> commands_with_handler() {
  return kRoutePaths;
}

bool is_model_running_command(std::span<const std::string> path) {
  if (path.empty()) return false;
  return std::find(std::begin(kModelRunning), std::end(kModelRunning), path.front()) !=
         std::end(kModelRunning);
}

CommandResult<> dispatch(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  for (const Route& route : kRoutes) {
    if (route.path == path) return route.handler(cli);
  }
  // Unreachable while every command of the tree has a route (a test holds it).
  return std::unexpected(
      CommandError(fmt::format("内部错误：命令 `{} {}` 没有处理程序", kProgramName, path)));
}

}  // namespace ardvex::cli
