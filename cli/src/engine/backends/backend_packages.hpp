// `ardvex backends download|list|rm`, the hidden `__gen-backend-manifest` and
// `__dismiss-cuda-prompt`, and the CUDA offer that `run` makes at its start.
// A download without a name picks the package from the GPU discovery cache;
// a big download is confirmed on a terminal or with `-y`, and nothing is
// fetched before that. Installed packages take effect at the next start of
// a model-running command, which the messages say.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/command_error.hpp"

namespace ardvex::cli::backends {

// The streams a command talks through, and whether answers can be asked for.
struct Console {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool in_is_terminal = false;
};

CommandResult<> download_backend_command(const std::optional<std::string>& name, bool yes,
                                         const Console& console);
CommandResult<> list_backends_command(bool json, const Console& console);
CommandResult<> remove_backend_command(std::string_view name, const Console& console);
CommandResult<> dismiss_cuda_prompt();
CommandResult<> gen_backend_manifest(std::string_view dir, std::string_view variant,
                                     std::string_view llama_version, std::string_view files_base,
                                     const Console& console);
// Never fails: every problem lets `run` go on with the backends it has.
void offer_cuda_backend_install(const Console& console);

// The progress line of a package download; empty while the total is 0.
std::string download_progress_line(std::string_view name, std::uint64_t done, std::uint64_t total,
                                   std::chrono::duration<double> elapsed);

// The process's own console.
Console standard_console();

// Hands the installed backend folders to the engine binding.
void register_installed_backends();

}  // namespace ardvex::cli::backends
