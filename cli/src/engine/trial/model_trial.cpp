#include "engine/trial/model_trial.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/file_stamp.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/llamacpp/gguf_probe_cache.hpp"
#include "common/program.hpp"
#include "engine/trial/trial_child_protocol.hpp"
#include "engine/trial/trial_child_run.hpp"
#include "engine/trial/trial_verdicts.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTrialTarget = "ardvex::trial";
constexpr std::string_view kNoProgram = "找不到可做试运行的 ardvex 程序";
constexpr std::string_view kKeptChanging = "试运行期间文件一再被替换";
constexpr std::chrono::seconds kTrialBaseLimit{30};
constexpr std::chrono::seconds kTrialLimitPerGiB{20};
// A file replaced during its trial is judged again as the new version, but
// not for ever.
constexpr int kChangedAttempts = 3;

std::optional<fs::path> trial_program(const TrialLaunch& launch) {
  if (launch.program) return launch.program;
  auto exe = platform::current_executable();
  if (!exe) return std::nullopt;
  if (exe->filename() == kProgramName) return *exe;
  const fs::path beside = exe->parent_path() / kProgramName;
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return std::nullopt;
}

bool needs_trial(const fs::path& gguf) {
  const auto probe = llamacpp::process_gguf_probe_cache().probe(gguf);
  // What the header already refuses never reaches llama.cpp.
  return probe && !llamacpp::gguf_unrunnable_reason(*probe);
}

// The same bytes as far as a stamp tells: a write moves the modification
// time. The change time moves too when a link to the file is removed or
// renamed over, which leaves its bytes as they were.
bool same_bytes(const platform::FileStamp& a, const platform::FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

std::string format_text(std::string_view pattern, const auto&... values) {
  return fmt::format(fmt::runtime(pattern), values...);
}

// The verdict for these versions: kept, or found now by a child.
TrialEnd judge(const TrialRequest& request, const TrialLaunch& launch) {
  const fs::path dir = trial_verdicts_dir(launch.data_root.value_or(resolve_data_root()));
  if (auto known = read_trial_verdict(dir, request.stamps)) {
    if (known->runs) return TrialEnd{};
    return TrialEnd{TrialEnd::Kind::Refused, known->reason, true};
  }
  const auto program = trial_program(launch);
  if (!program) return TrialEnd{TrialEnd::Kind::CouldNotRun, std::string(kNoProgram), false};
  uint64_t bytes = 0;
  for (const auto& stamp : request.stamps) bytes += stamp.size;
  const auto limit = launch.time_limit.value_or(trial_time_limit(bytes));
  TrialEnd end = run_trial_child(request, *program, dir, limit, launch.poll_interval);
  if (end.kind == TrialEnd::Kind::Ran) write_trial_verdict(dir, request.stamps, TrialVerdict{});
  if (end.kind == TrialEnd::Kind::Refused && end.keep)
    write_trial_verdict(dir, request.stamps, TrialVerdict{false, end.reason});
  return end;
}

}  // namespace

std::chrono::milliseconds trial_time_limit(std::uint64_t file_bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  const std::uint64_t started_gib = (file_bytes + kGiB - 1) / kGiB;
  return kTrialBaseLimit + kTrialLimitPerGiB * static_cast<int64_t>(started_gib);
}

TriedModelFile::TriedModelFile(fs::path path, platform::UniqueFd fd, std::optional<platform::FileStamp> tried)
    : path_(std::move(path)), fd_(std::move(fd)), tried_(tried) {}

fs::path TriedModelFile::load_path() const {
  return fd_.valid() ? platform::open_file_name(fd_) : path_;
}

std::string TriedModelFile::shown(std::string engine_text) const {
  if (!fd_.valid()) return engine_text;
  return name_opened_file(std::move(engine_text), platform::open_file_name(fd_), path_);
}

std::optional<std::string> TriedModelFile::changed_since_trial() const {
  if (!fd_.valid() || !tried_) return std::nullopt;
  const auto now = platform::file_stamp(fd_);
  if (now && same_bytes(*now, *tried_)) return std::nullopt;
  return format_text(kChangedAfterTrial, path_.string());
}

llamacpp::LoadResult TriedModelFile::load(
    const std::function<llamacpp::LoadResult(const fs::path&)>& load) const {
  if (auto changed = changed_since_trial())
    return std::unexpected(llamacpp::GeneralError{std::move(*changed)});
  auto cell = load(load_path());
  if (!cell) return cell;
  if (auto changed = changed_since_trial()) {
    log::warn(kTrialTarget, *changed);
    return std::unexpected(llamacpp::GeneralError{std::move(*changed)});
  }
  return cell;
}

std::expected<TriedModelFile, std::string> open_tried_model_file(const fs::path& gguf,
                                                                 const TrialLaunch& launch) {
  if (!needs_trial(gguf)) return TriedModelFile(gguf);
  for (int attempt = 0; attempt < kChangedAttempts; ++attempt) {
    // The version judged is the one held open, and so the one that loads.
    auto fd = platform::open_read(gguf);
    if (!fd) return TriedModelFile(gguf);
    const auto stamp = platform::file_stamp(*fd);
    if (!stamp) return TriedModelFile(gguf);
    const TrialEnd end = judge(TrialRequest{gguf, std::nullopt, {*stamp}}, launch);
    switch (end.kind) {
      case TrialEnd::Kind::Ran:
        // Bytes written into the same file while it was tried are not
        // what was tried: that version is judged again.
        if (const auto after = platform::file_stamp(*fd); !after || !same_bytes(*after, *stamp)) continue;
        return TriedModelFile(gguf, std::move(*fd), *stamp);
      case TrialEnd::Kind::FileChanged:
        continue;
      case TrialEnd::Kind::Refused: {
        std::string refusal = format_text(kModelFileCannotRun, gguf.string(), end.reason);
        log::warn(kTrialTarget, refusal);
        return std::unexpected(std::move(refusal));
      }
      case TrialEnd::Kind::CouldNotRun: {
        std::string refusal = format_text(kCannotTryModelFile, gguf.string(), end.reason);
        log::warn(kTrialTarget, refusal);
        return std::unexpected(std::move(refusal));
      }
    }
  }
  return std::unexpected(format_text(kCannotTryModelFile, gguf.string(), kKeptChanging));
}

std::optional<std::string> refuse_model_failing_trial(const fs::path& gguf, const TrialLaunch& launch) {
  auto tried = open_tried_model_file(gguf, launch);
  if (!tried) return std::move(tried.error());
  return std::nullopt;
}

std::optional<std::string> refuse_projector_failing_trial(const fs::path& model, const fs::path& projector,
                                                          const TrialLaunch& launch) {
  const auto probe = llamacpp::process_gguf_probe_cache().probe(projector);
  if (probe && probe->out_of_bounds)
    return format_text(kProjectorFileCannotRun, projector.string(), *probe->out_of_bounds);
  for (int attempt = 0; attempt < kChangedAttempts; ++attempt) {
    const auto model_stamp = platform::file_stamp(model);
    const auto projector_stamp = platform::file_stamp(projector);
    // What cannot be read, the load names.
    if (!model_stamp || !projector_stamp) return std::nullopt;
    const TrialEnd end = judge(TrialRequest{model, projector, {*model_stamp, *projector_stamp}}, launch);
    switch (end.kind) {
      case TrialEnd::Kind::Ran:
        return std::nullopt;
      case TrialEnd::Kind::FileChanged:
        continue;
      case TrialEnd::Kind::Refused: {
        std::string refusal =
            format_text(kProjectorCannotRun, projector.string(), model.string(), end.reason);
        log::warn(kTrialTarget, refusal);
        return refusal;
      }
      case TrialEnd::Kind::CouldNotRun: {
        std::string refusal = format_text(kCannotTryProjector, projector.string(), end.reason);
        log::warn(kTrialTarget, refusal);
        return refusal;
      }
    }
  }
  return format_text(kCannotTryProjector, projector.string(), kKeptChanging);
}

void carry_trial_verdict(const fs::path& from, const fs::path& to, const std::optional<fs::path>& data_root) {
  const auto from_stamp = platform::file_stamp(from);
  const auto to_stamp = platform::file_stamp(to);
  if (!from_stamp || !to_stamp || from_stamp->size != to_stamp->size || *from_stamp == *to_stamp) return;
  const fs::path dir = trial_verdicts_dir(data_root.value_or(resolve_data_root()));
  const std::array from_stamps{*from_stamp};
  const std::array to_stamps{*to_stamp};
  if (auto known = read_trial_verdict(dir, from_stamps)) write_trial_verdict(dir, to_stamps, *known);
}

void carry_trial_verdict(const fs::path& from_model, const fs::path& from_projector, const fs::path& to_model,
                         const fs::path& to_projector) {
  const std::array from{platform::file_stamp(from_model), platform::file_stamp(from_projector)};
  const std::array to{platform::file_stamp(to_model), platform::file_stamp(to_projector)};
  for (size_t i = 0; i < from.size(); ++i) {
    if (!from[i] || !to[i] || from[i]->size != to[i]->size) return;
  }
  const fs::path dir = trial_verdicts_dir(resolve_data_root());
  const std::array from_stamps{*from[0], *from[1]};
  const std::array to_stamps{*to[0], *to[1]};
  if (auto known = read_trial_verdict(dir, from_stamps)) write_trial_verdict(dir, to_stamps, *known);
}

}  // namespace ardvex::cli
