#include "engine/trial/trial_verdicts.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/sha256.hpp"
#include "common/program.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRuns = "runs";
constexpr std::string_view kFails = "fails";
// Raised when the trial looks at more than it did: a verdict of a weaker
// trial is not the verdict of this one.
constexpr int kTrialRules = 2;

std::optional<fs::path> verdict_path(const fs::path& dir, std::span<const platform::FileStamp> stamps) {
  std::string key = fmt::format("{} trial {}", kEngineVersion, kTrialRules);
  for (const auto& stamp : stamps)
    key += fmt::format(" {} {} {} {} {}", stamp.device, stamp.inode, stamp.size, stamp.modified_ns,
                       stamp.changed_ns);
  auto hex = sha256_hex(key);
  if (!hex) return std::nullopt;
  return dir / *hex;
}

}  // namespace

fs::path trial_verdicts_dir(const fs::path& data_root) {
  return data_root / "model-trials";
}

std::optional<TrialVerdict> read_trial_verdict(const fs::path& dir,
                                               std::span<const platform::FileStamp> stamps) {
  const auto path = verdict_path(dir, stamps);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto newline = text.find('\n');
  const std::string_view head = std::string_view(text).substr(0, newline);
  if (head == kRuns) return TrialVerdict{};
  if (head == kFails && newline != std::string::npos) return TrialVerdict{false, text.substr(newline + 1)};
  return std::nullopt;
}

void write_trial_verdict(const fs::path& dir, std::span<const platform::FileStamp> stamps,
                         const TrialVerdict& verdict) {
  const auto path = verdict_path(dir, stamps);
  if (!path) return;
  std::error_code ec;
  if (!fs::exists(dir.parent_path(), ec) && ensure_data_root(dir.parent_path())) return;
  fs::create_directory(dir, ec);
  if (ec) return;
  const std::string text = verdict.runs ? fmt::format("{}\n", kRuns) : fmt::format("{}\n{}", kFails, verdict.reason);
  (void)write_file_atomically(*path, text);
}

}  // namespace ardvex::cli
