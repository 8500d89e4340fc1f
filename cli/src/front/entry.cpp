#include "front/entry.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <variant>
#include <vector>

#include "ardvex/records/command_output.hpp"
#include "front/dispatch.hpp"
#include "front/parse.hpp"
#include "front/startup_seams.hpp"

namespace ardvex::cli {
namespace {

void write_all(std::FILE* stream, std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void prepare_onnxruntime_path() {
  if (auto path = onnxruntime_path_to_set(std::getenv(kOrtDylibPathEnv), executable_dir())) {
    set_process_env(kOrtDylibPathEnv, *path);
  }
}

// Nothing follows from the parent pid on this platform; it is read so that a
// malformed value shows up in the log.
void note_parent_pid() {
  const char* raw = std::getenv(kParentPidEnv);
  if (raw == nullptr) return;
  const std::optional<long> parent = parse_parent_pid(raw);
  if (!parent) {
    spdlog::debug("{} is not a process id: {:?}", kParentPidEnv, raw);
    return;
  }
  spdlog::debug("parent process {} (own {}{})", *parent, static_cast<long>(::getpid()),
                *parent == static_cast<long>(::getpid()) ? ", the same" : "");
}

// Passes standard output through and notes whether anything went out, so a
// failure under `--json` adds its error document only where no document
// came before it.
class WrittenWatch final : public std::streambuf {
 public:
  explicit WrittenWatch(std::ostream& stream) : stream_(stream), inner_(stream.rdbuf(this)) {}
  ~WrittenWatch() override { stream_.rdbuf(inner_); }
  WrittenWatch(const WrittenWatch&) = delete;
  WrittenWatch& operator=(const WrittenWatch&) = delete;
  bool written() const { return written_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    written_ = true;
    return inner_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    written_ = written_ || n > 0;
    return inner_->sputn(s, n);
  }
  int sync() override { return inner_->pubsync(); }

 private:
  std::ostream& stream_;
  std::streambuf* inner_;
  bool written_ = false;
};

}  // namespace

std::string_view log_role_for(std::span<const std::string> args) {
  if (args.empty()) return kCliLogRole;
  const std::string& first = args.front();
  if (first == "serve" || first == "__runner" || first == "__gpu-discover") return kServeLogRole;
  return kCliLogRole;
}

std::optional<std::filesystem::path> onnxruntime_path_to_set(
    const char* current_value, const std::optional<std::filesystem::path>& exe_dir) {
  if (current_value != nullptr || !exe_dir) return std::nullopt;
  const std::filesystem::path candidate = *exe_dir / kOnnxRuntimeLibraryName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

std::optional<long> parse_parent_pid(std::string_view text) {
  const auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  while (!text.empty() && !not_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && !not_space(text.back())) text.remove_suffix(1);
  long pid = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

int run_program(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  init_logging(log_role_for(args));
  prepare_onnxruntime_path();
  note_parent_pid();

  ParseOutcome parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(parsed);

  if (is_model_running_command(cli.command.path)) {
    // When the engine aborts, ggml would first fork a debugger for a
    // backtrace, whose children can wait on each other for good, holding
    // the log open; the abort's own line is what says what failed.
    set_process_env("GGML_NO_BACKTRACE", "1");
    register_gpu_backends();
  }

  bool printed = false;
  CommandResult<> result;
  {
    WrittenWatch watch(std::cout);
    result = dispatch(cli);
    std::cout.flush();
    printed = watch.written();
  }
  std::fflush(stdout);
  if (!result) {
    if (cli.json && !printed)
      write_all(stdout, records::command_error_document(result.error().render())
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                            "\n");
    write_all(stderr, render_error_report(result.error()));
    return 1;
  }
  return 0;
}

}  // namespace ardvex::cli
