// Reading what `bench --json` wrote: the first record of the result file
// with its summary metrics, each absent when the record does not give it
// as a number. A record without a summary object is no result.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/bench_result.hpp"

namespace ardvex::desktop {

// The task label is the UI text of the task in the language of the moment.
std::optional<BenchResultView> read_bench_result(const nlohmann::json& document);
std::optional<BenchResultView> read_bench_result_file(const std::filesystem::path& path);

}  // namespace ardvex::desktop
