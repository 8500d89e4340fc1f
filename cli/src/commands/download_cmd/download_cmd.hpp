// `ardvex download`: installs one curated model into the store, with a
// placement line, the live progress line and the integrity-check line on
// standard error and the installed folder on standard output; `--check`
// prints the precheck report instead. Frontier models pass the frontier
// gate first: the memory check always, then the user's confirmation, asked
// only on a terminal and skipped with `-y`.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/records/library_output.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::download_cmd {

struct DownloadIo {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool in_is_terminal = false;
  bool err_is_terminal = false;
};
DownloadIo standard_download_io();

std::string_view precheck_label(std::string_view key);
bool is_frontier_model(std::string_view id);
CommandResult<> confirm_frontier_model_download(std::string_view id, bool yes, const DownloadIo& io);

// The one "memory" check of the frontier gate.
std::vector<records::PrecheckItem> memory_prechecks(const models::CatalogModel& entry);
// The five external-disk checks for a path to probe (none: waiting for a choice).
records::DiskProbeOutcome volume_probe(const std::optional<std::string>& probe_path);

// Fails, with `download`'s text, for a model that `download` refuses as
// unknown, not ready or still a placeholder.
CommandResult<> report_download_check(std::string_view id, const std::optional<std::string>& probe_path,
                                      bool json, std::ostream& out);

struct DownloadRequest {
  std::string id;
  std::optional<std::string> to;
  bool yes = false;
  bool json = false;  // no progress lines: the caller reads only the result
};
CommandResult<> run_download_command(const DownloadRequest& request, const DownloadIo& io);

}  // namespace ardvex::cli::download_cmd
