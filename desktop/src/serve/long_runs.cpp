#include "serve/long_runs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "common/text_helpers.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/cli_runners.hpp"

namespace ardvex::desktop {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A number no other run of this process has, so that two runs of the same
// kind (or two desktops) never write one log.
std::string unique_suffix() {
  static std::atomic<std::uint64_t> next{0};
  return std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

std::expected<platform::UniqueFd, std::error_code> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return platform::UniqueFd(fd);
}

platform::SpawnOptions run_options(std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = cli_program_path();
  options.args = std::move(args);
  options.env["ARDVEX_PARENT_PID"] = std::to_string(::getpid());
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::Descriptor;
  return options;
}

std::expected<LongRun, std::error_code> start_logged(platform::SpawnOptions options, std::string_view stem) {
  auto folder = long_run_log_folder();
  if (!folder) return std::unexpected(folder.error());
  LongRun run;
  run.log_path = *folder / (std::string(stem) + "-" + unique_suffix() + ".log");
  auto log = create_private_file(run.log_path);
  if (!log) return std::unexpected(log.error());
  options.stderr_fd = log->get();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  run.child = std::move(*child);
  return run;
}

std::expected<LongRun, std::error_code> start_logged(std::vector<std::string> args, std::string_view stem) {
  return start_logged(run_options(std::move(args)), stem);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::filesystem::path, std::error_code> long_run_log_folder() {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec);
  const auto folder = temp / ("ardvex-desktop-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(last_error());
  // Someone else's folder, a link or a folder others can enter would let
  // them read the logs or plant files in our place.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  return folder;
}

std::expected<LongRun, std::error_code> start_download_run(const std::string& model, bool assume_yes,
                                                           const std::optional<std::string>& destination) {
  std::vector<std::string> args = {"download", model};
  if (destination) {
    args.push_back("--to");
    args.push_back(*destination);
  }
  if (assume_yes) args.push_back("-y");
  return start_logged(std::move(args), "ardvex-download-" + sanitize_ascii_file_stem(model));
}

std::expected<LongRun, std::error_code> start_backend_download_run(const std::string& package) {
  return start_logged({"backends", "download", package, "-y"}, "ardvex-backend-" + sanitize_ascii_file_stem(package));
}

std::expected<LongRun, std::error_code> start_finetune_download_run(const std::string& model) {
  return start_logged({"finetune", "download", model}, "ardvex-ft-download-" + sanitize_ascii_file_stem(model));
}

std::expected<LongRun, std::error_code> start_import_run(const std::string& gguf_path, bool move,
                                                         std::uint64_t run_number) {
  std::vector<std::string> args = {"import", "add", gguf_path};
  if (move) {
    args.push_back("--move");
    args.push_back("-y");
  }
  return start_logged(std::move(args), "ardvex-import-" + std::to_string(run_number));
}

std::expected<LongRun, std::error_code> start_models_dir_migration_run(const std::string& folder) {
  // The folder follows "--" so that a name starting with "-" stays a value.
  // A half-done move must not die with the desktop: the child is not tied
  // to our life and leads a session of its own.
  platform::SpawnOptions options = run_options({"config", "set", "--migrate", "-y", "--", "models-dir", folder});
  options.env["ARDVEX_PARENT_PID"] = std::nullopt;
  options.new_session = true;
  return start_logged(std::move(options), "ardvex-migrate");
}

std::expected<LongRun, std::error_code> start_kb_index_run(std::int64_t kb_id) {
  return start_logged({"kb", "index", std::to_string(kb_id), "-y"}, "ardvex-kb-index-" + std::to_string(kb_id));
}

std::expected<BenchRun, std::error_code> start_bench_run(const std::string& model, std::uint64_t generation) {
  auto folder = long_run_log_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::string stem = "ardvex-bench-" + std::to_string(generation) + "-" + unique_suffix();
  BenchRun run;
  run.result_path = *folder / (stem + ".json");
  run.log_path = *folder / (stem + ".log");
  auto result = create_private_file(run.result_path);
  if (!result) return std::unexpected(result.error());
  auto log = create_private_file(run.log_path);
  if (!log) return std::unexpected(log.error());
  platform::SpawnOptions options = run_options({"--json", "bench", model});
  options.stdout_mode = platform::StdStream::Descriptor;
  options.stdout_fd = result->get();
  options.stderr_fd = log->get();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  run.child = std::move(*child);
  return run;
}

std::string_view last_log_piece(std::string_view log) {
  std::size_t end = log.size();
  while (end > 0) {
    const std::size_t start = log.find_last_of("\r\n", end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view piece = trim_unicode_ws(log.substr(from, end - from));
    if (!piece.empty()) return piece;
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

std::optional<DownloadProgress> parse_download_progress_line(std::string_view log) {
  const std::string_view piece = last_log_piece(log);
  if (!piece.starts_with("⬇ ") || piece.find('%') == std::string_view::npos ||
      piece.find("MB/s") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view before_percent = piece.substr(0, piece.find('%'));
  std::size_t digits_from = before_percent.size();
  while (digits_from > 0 && is_digit(before_percent[digits_from - 1])) --digits_from;
  const std::string_view percent = before_percent.substr(digits_from);
  std::string_view before_speed = piece.substr(0, piece.find(" MB/s"));
  const std::size_t space = before_speed.find_last_of(' ');
  const std::string_view speed = space == std::string_view::npos ? before_speed : before_speed.substr(space + 1);
  if (percent.empty() || speed.empty()) return std::nullopt;
  return DownloadProgress{std::string(percent), std::string(speed)};
}

std::string read_run_log(const std::filesystem::path& log_path) {
  std::ifstream in(log_path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

void end_long_run(LongRun& run) {
  if (run.child.pid() > 0) {
    run.child.kill();
    run.child.wait();
  }
  std::error_code ignored;
  std::filesystem::remove(run.log_path, ignored);
}

}  // namespace ardvex::desktop
