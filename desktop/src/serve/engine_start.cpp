#include "serve/engine_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/platform.hpp"
#include "serve/cli_error_text.hpp"
#include "serve/cli_runners.hpp"
#include "serve/long_runs.hpp"

namespace ardvex::desktop {

std::expected<std::filesystem::path, std::error_code> start_serve_logged(std::uint16_t port) {
  auto folder = long_run_log_folder();
  if (!folder) return std::unexpected(folder.error());
  static std::atomic<std::uint64_t> next{0};
  const auto log_path =
      *folder / ("ardvex-serve-start-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".log");
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  const platform::UniqueFd log(fd);
  platform::SpawnOptions options = spawn_cli_detached({"serve", "--port", std::to_string(port)});
  options.stderr_mode = platform::StdStream::Descriptor;
  options.stderr_fd = log.get();
  if (auto started = platform::spawn_orphan(options); !started) {
    std::error_code ignored;
    std::filesystem::remove(log_path, ignored);
    return std::unexpected(started.error());
  }
  return log_path;
}

bool serve_start_failed(const std::filesystem::path& log_path) {
  const auto text = platform::read_whole_file(log_path);
  if (!text) return false;
  return text->starts_with("Error: ") || text->find("\nError: ") != std::string::npos;
}

std::optional<std::string> finish_serve_start(const std::filesystem::path& log_path, bool answered) {
  std::optional<std::string> message;
  if (!answered) message = extract_cli_error_line(log_path);
  // A running engine keeps writing to the file it was given; unlinked, the
  // file is gone from the folder and its space returns when the engine ends.
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);
  return message;
}

}  // namespace ardvex::desktop
