#include "serve/bench_export.hpp"

#include "serve/cli_error_text.hpp"

namespace ardvex::desktop {

std::optional<std::string> bench_export_failure(const std::expected<CliOutput, std::error_code>& run) {
  if (!run) return std::string(kBenchExportCannotStart) + run.error().message();
  if (run->status == 0) return std::nullopt;
  return cli_error_message(run->err).value_or(std::string(kBenchExportNoReason));
}

}  // namespace ardvex::desktop
