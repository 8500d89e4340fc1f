#include "commands/gpu_child/gpu_child_route.hpp"

#include "commands/gpu_child/canary.hpp"
#include "commands/gpu_child/gpu_discover.hpp"
#include "ardvex/llamacpp/trial_decode.hpp"

namespace ardvex::cli {

CommandResult<> run_canary_route(const Cli& cli) {
  run_canary_probe(cli.command.text("gguf").value_or(""));
  return {};
}


CommandResult<> run_gpu_discover_route(const Cli& cli) {
  run_gpu_discover_child(cli.json);
  return {};
}

CommandResult<> run_trial_load_route(const Cli& cli) {
  auto ran = llamacpp::trial_decode_one_token(cli.command.text("gguf").value_or(""));
  if (!ran) return std::unexpected(CommandError(ran.error()));
  return {};
}


}  // namespace ardvex::cli
