// Why an export of a speed-test record failed, in the export's own words:
// the program could not be started, or it failed without saying why.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "serve/cli_runners.hpp"

namespace ardvex::desktop {

inline constexpr std::string_view kBenchExportCannotStart = "调不起引擎命令行：";
inline constexpr std::string_view kBenchExportNoReason = "导出跑分结果失败（引擎没说原因）";

// The program's error after kBenchExportCannotStart, its own message, or
// kBenchExportNoReason; nothing for a run that exited with 0.
std::optional<std::string> bench_export_failure(const std::expected<CliOutput, std::error_code>& run);

}  // namespace ardvex::desktop
