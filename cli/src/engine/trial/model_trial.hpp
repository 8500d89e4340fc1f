// The first load of a model file, in a short-lived child (`ardvex
// __trial-load`) instead of the process that wants it: llama.cpp ends the
// whole process on header values it asserts on, and no list of bounds can
// name them all. A child that dies, or whose engine refuses the file, names
// the file as unusable; the verdict is kept by the file's stamp, so every
// version of a file is tried once. A trial that cannot run refuses the file:
// an untried file never reaches the engine. A projector is tried the same
// way, together with its model, by encoding one picture just large enough to
// be cut by its grid.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/file_stamp.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/llamacpp/model_cell.hpp"

namespace ardvex::cli {

inline constexpr std::string_view kModelFileCannotRun = "模型文件 {} 的参数无法运行：{}";
inline constexpr std::string_view kCannotTryModelFile = "无法试运行模型文件 {}：{}";
inline constexpr std::string_view kProjectorFileCannotRun = "投影器文件 {} 的参数无法运行：{}";
inline constexpr std::string_view kProjectorCannotRun = "投影器文件 {} 与模型 {} 一同无法运行：{}";
inline constexpr std::string_view kCannotTryProjector = "无法试运行投影器文件 {}：{}";
inline constexpr std::string_view kChangedAfterTrial =
    "模型文件 {} 在试运行后被改写，未加载（下次加载时重新试运行）";

struct TrialLaunch {
  // The program that knows `__trial-load`; by default `ardvex` as it runs
  // (or beside the running program, for the test programs).
  std::optional<std::filesystem::path> program;
  // By default `trial_time_limit` of the files' size.
  std::optional<std::chrono::milliseconds> time_limit;
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(20);
  // By default the data root of this HOME.
  std::optional<std::filesystem::path> data_root;
};

// Reading the weights from a slow disk is what takes long: a base for the
// engine's start and a share for every GiB the trial reads.
std::chrono::milliseconds trial_time_limit(std::uint64_t file_bytes);

// A model file that passed its trial, held open while it loads so that what
// loads is the very version that was tried, whatever is renamed over its
// path meanwhile.
class TriedModelFile {
 public:
  explicit TriedModelFile(std::filesystem::path path, platform::UniqueFd fd = {},
                          std::optional<platform::FileStamp> tried = std::nullopt);
  // The name for the engine to open: the tried file while this lives (or
  // the path, for what was not tried and the load refuses by itself).
  std::filesystem::path load_path() const;
  const std::filesystem::path& path() const { return path_; }
  // An engine message about `load_path()`, naming the file by its path.
  std::string shown(std::string engine_text) const;
  // `load(load_path())`, refused when the file's bytes are no longer those
  // that were tried: rewritten in place before the load or while it read them.
  llamacpp::LoadResult load(
      const std::function<llamacpp::LoadResult(const std::filesystem::path&)>& load) const;

 private:
  std::optional<std::string> changed_since_trial() const;

  std::filesystem::path path_;
  platform::UniqueFd fd_;
  std::optional<platform::FileStamp> tried_;
};

// The refusal when the file is known, or now found, to fail the engine
// that runs it, or when its trial cannot run; otherwise the file to load.
// What is not a main model or is refused by its header already, and a file
// that cannot be opened, are not tried: the load says why.
std::expected<TriedModelFile, std::string> open_tried_model_file(const std::filesystem::path& gguf,
                                                                 const TrialLaunch& launch = {});
// The same for callers that only judge the file (probe, import).
std::optional<std::string> refuse_model_failing_trial(const std::filesystem::path& gguf,
                                                      const TrialLaunch& launch = {});

// The refusal of a projector whose header values are out of the encoder's
// bounds, or which fails, or cannot be given, its trial with `model`.
std::optional<std::string> refuse_projector_failing_trial(const std::filesystem::path& model,
                                                          const std::filesystem::path& projector,
                                                          const TrialLaunch& launch = {});

// A copy of a tried file (an imported model's stored weights) keeps the
// verdict of the file it was copied from, when that one has a verdict and
// the same size; with projectors, the verdict of the pair.
void carry_trial_verdict(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::optional<std::filesystem::path>& data_root = std::nullopt);
void carry_trial_verdict(const std::filesystem::path& from_model, const std::filesystem::path& from_projector,
                         const std::filesystem::path& to_model, const std::filesystem::path& to_projector);

}  // namespace ardvex::cli
