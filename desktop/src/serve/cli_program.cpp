#include "serve/cli_program.hpp"

#include <array>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::desktop {

std::filesystem::path find_cli_program() {
  const auto self = platform::current_executable();
  if (!self) return "ardvex";
  return self->parent_path() / "ardvex";
}

std::optional<std::string> run_cli_capture_json(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.env["ARDVEX_PARENT_PID"] = std::nullopt;
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::nullopt;
  const platform::UniqueFd out = child->take_stdout();
  std::string captured;
  std::array<char, 8192> buffer{};
  for (;;) {
    const auto n = platform::read_some(out, buffer);
    if (!n || *n == 0) break;
    captured.append(buffer.data(), *n);
  }
  if (child->wait() != 0) return std::nullopt;
  return captured;
}

}  // namespace ardvex::desktop
