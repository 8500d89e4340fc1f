#include "commands/backends/backends_routes.hpp"

#include "engine/backends/backend_packages.hpp"

namespace ardvex::cli {

CommandResult<> run_backends_command(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  const backends::Console console = backends::standard_console();
  const auto text = [&](std::string_view id) { return cli.command.text(id).value_or(""); };
  if (path == "backends download")
    return backends::download_backend_command(cli.command.text("variant"), cli.yes, console);
  if (path == "backends list") return backends::list_backends_command(cli.json, console);
  if (path == "backends rm") return backends::remove_backend_command(text("variant"), console);
  if (path == "__dismiss-cuda-prompt") return backends::dismiss_cuda_prompt();
  return backends::gen_backend_manifest(text("dir"), text("variant"), text("llama_version"),
                                        text("files_base"), console);
}

}  // namespace ardvex::cli
