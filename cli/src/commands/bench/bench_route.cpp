#include "commands/bench/bench_route.hpp"

#include "commands/bench/bench_run.hpp"
#include "commands/bench/views.hpp"
#include "engine/resolution/store_directory.hpp"

namespace ardvex::cli {

BenchExportTarget bench_export_target(const CliCommand& export_command) {
  const std::optional<std::string> out = export_command.text("out");
  if (!out) return ToStdout{};
  if (out->empty()) return ToDesktop{};
  return *out;
}

CommandResult<> run_bench_command(const Cli& cli) {
  const CliCommand& c = cli.command;
  const std::string_view sub = c.path.size() > 1 ? std::string_view(c.path[1]) : std::string_view();
  if (sub == "list") return bench::print_bench_summary(cli.json);
  if (sub == "compare")
    return bench::bench_compare_records(c.text("a").value_or(""), c.text("b").value_or(""), cli.json);
  if (sub == "export") {
    const BenchExportTarget where = bench_export_target(c);
    bench::ExportTarget target = bench::ToStandardOutput{};
    if (std::holds_alternative<ToDesktop>(where)) target = bench::ToDesktopFolder{};
    if (const auto* path = std::get_if<std::string>(&where)) target = *path;
    return bench::show_bench_report(c.text("record"), target, cli.json);
  }
  bench::BenchOptions options;
  options.targets = c.texts("targets");
  options.preset = c.text("preset").value_or("quick");
  if (auto input = c.text("input")) options.input = std::filesystem::path(*input);
  options.base_url = c.text("base_url");
  options.api_key = c.text("api_key");
  options.allow_insecure_key = c.flag("allow_insecure_key");
  options.json = cli.json;
  options.assume_yes = cli.yes;
  return bench::run_bench(resolution::StoreModelDirectory(), options);
}

}  // namespace ardvex::cli
