// `ardvex doctor`: checks every installed curated model's view folder
// against the catalog, optionally re-links missing files from blobs the
// store already holds (`--repair`) and lists unreferenced blobs
// (`--orphans`), plus the quarantined relocation records. It fails after
// printing when a required file is still missing, so scripts see both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "ardvex/models/store_doctor.hpp"
#include "ardvex/records/library_output.hpp"
#include "common/command_error.hpp"
#include "common/format_size.hpp"

namespace ardvex::cli {

struct DoctorOptions {
  bool repair = false;
  bool orphans = false;
  bool json = false;
};

CommandResult<> run_doctor_command(const DoctorOptions& options, std::ostream& out, std::ostream& err);

records::StorageReport storage_inventory(const std::filesystem::path& models_dir);
records::QuarantineReport quarantine_report(const models::QuarantineListing& listing);
void print_quarantine_report(const models::QuarantineListing& listing, std::ostream& out);

}  // namespace ardvex::cli
