#include "dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "command_def.hpp"

namespace ardvex::cli {
namespace {

constexpr auto kNotAvailableYet = std::to_array<std::string_view>({
    "run",
    "serve",
    "serve stop",
    "serve restart",
    "serve sleep",
    "serve status",
    "serve load",
    "serve sched",
    "download",
    "list",
    "abilities",
    "rm",
    "verify",
    "doctor",
    "migrate",
    "import scan",
    "import add",
    "import list",
    "import ignore",
    "import set-capability",
    "bench",
    "bench list",
    "bench export",
    "bench compare",
    "probe",
    "backends download",
    "backends list",
    "backends rm",
    "config show",
    "config set",
    "config profile list",
    "config profile use",
    "config profile new",
    "config model show",
    "config model set",
    "config model reset",
    "engine status",
    "engine allow",
    "engine expose",
    "auth login",
    "auth logout",
    "auth status",
    "auth handoff-token",
    "volume register",
    "volume list",
    "volume default",
    "volume rm",
    "kb add",
    "kb index",
    "kb search",
    "kb list",
    "kb rm",
    "finetune recipes",
    "finetune validate",
    "finetune create",
    "finetune status",
    "finetune list",
    "finetune download",
    "finetune cancel",
    "finetune models",
    "finetune rm",
    "log open",
    "log reveal",
    "log export",
    "log stats memory",
    "log stats index",
    "log stats speed",
    "log stats gpu",
    "__canary",
    "__runner",
    "__gpu-discover",
    "__gen-backend-manifest",
    "__dismiss-cuda-prompt",
});

// The cross-disk move is announced but closed in this release: it always refuses.
CommandResult<> run_mv_command(const Cli&) {
  return std::unexpected(CommandError(std::string(kMvNotOpenYet)));
}

using Handler = CommandResult<> (*)(const Cli&);

struct Route {
  std::string_view path;
  Handler handler;
};

constexpr auto kRoutes = std::to_array<Route>({
    {"mv", &run_mv_command},
});

constexpr auto kRoutePaths = [] {
  std::array<std::string_view, kRoutes.size()> paths{};
  for (std::size_t i = 0; i < kRoutes.size(); ++i) paths[i] = kRoutes[i].path;
  return paths;
}();

constexpr std::string_view kModelRunning[] = {"run",      "serve",    "bench",
                                              "__canary", "__runner", "__gpu-discover"};

}  // namespace

std::span<const std::string_view> commands_not_available_yet() {
  return kNotAvailableYet;
}

std::span<const std::string_view> commands_with_handler() {
  return kRoutePaths;
}

std::string not_available_yet_message(std::string_view command_path) {
  return fmt::format("`{} {}` 暂不可用（not available yet）：这一版尚未包含该命令的实现", kProgramName,
                     command_path);
}

bool is_model_running_command(std::span<const std::string> path) {
  if (path.empty()) return false;
  return std::find(std::begin(kModelRunning), std::end(kModelRunning), path.front()) !=
         std::end(kModelRunning);
}

BenchExportTarget bench_export_target(const CliCommand& export_command) {
  const std::optional<std::string> out = export_command.text("out");
  if (!out) return ToStdout{};
  if (out->empty()) return ToDesktop{};
  return *out;
}

CommandResult<> dispatch(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  for (const Route& route : kRoutes) {
    if (route.path == path) return route.handler(cli);
  }
  return std::unexpected(CommandError(not_available_yet_message(path)));
}

}  // namespace ardvex::cli
