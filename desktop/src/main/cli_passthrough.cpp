#include "main/cli_passthrough.hpp"

#include <cstdio>
#include <string_view>

#include "ardvex/common/child_process.hpp"
#include "serve/cli_program.hpp"

namespace ardvex::desktop {

std::optional<int> run_cli_passthrough(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "__cli") return std::nullopt;
  platform::SpawnOptions options;
  options.program = find_cli_program();
  for (int i = 2; i < argc; ++i) options.args.emplace_back(argv[i]);
  options.stdin_mode = platform::StdStream::Inherit;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    std::fprintf(stderr, "Error: %s: %s\n", options.program.c_str(), child.error().message().c_str());
    return 1;
  }
  const int status = child->wait();
  return status < 0 ? 1 : status;
}

}  // namespace ardvex::desktop
