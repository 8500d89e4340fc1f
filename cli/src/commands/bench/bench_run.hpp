// `ardvex bench <模型...>`: measures each model in turn (never in parallel,
// which would make them compete for memory bandwidth) with a fixed preset,
// keeps the medians, stores one record per model and reports it. With a
// base URL the chat workload goes to an OpenAI-compatible server instead,
// and what cannot be known from outside (load time, memory, real back end)
// stays absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/records/bench_records.hpp"
#include "commands/bench/store.hpp"
#include "common/command_error.hpp"
#include "engine/resolution/directory.hpp"

namespace ardvex::cli::bench {

inline constexpr std::string_view kRemoteBackend = "远端端点";

struct BenchOptions {
  std::vector<std::string> targets;
  std::string preset = "quick";
  std::optional<std::filesystem::path> input;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  bool allow_insecure_key = false;
  bool json = false;
  bool assume_yes = false;
};

CommandResult<> run_bench(const resolution::ModelDirectory& directory, const BenchOptions& options);

// The task a model name is measured as.
CommandResult<records::Task> resolve_bench_task(const resolution::ModelDirectory& directory,
                                                const std::string& name);

// The text report of one stored record.
std::string bench_target_report(const BenchEntry& entry);

}  // namespace ardvex::cli::bench
