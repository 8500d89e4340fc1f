// The machine and engine a benchmark ran on, stored in every record so that
// records from different machines are never mistaken for each other. Every
// fact that cannot be read is left out rather than guessed.
#pragma once

#include <string>

#include "ardvex/records/bench_records.hpp"

namespace ardvex::cli::bench {

inline constexpr std::string_view kNotMeasured = "未测出";

records::EnvFingerprint build_env_fingerprint(bool serve_running);
std::string text_not_measured();

}  // namespace ardvex::cli::bench
