// How store roots are shown: the identifying text of a root, the row of the
// volume listing, and the texts of the external-disk probe's errors. Paths
// become text lossily (invalid UTF-8 is replaced), so a row is always produced.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/models/store_root.hpp"
#include "ardvex/records/report_records.hpp"

namespace ardvex::models {

// A row of the volume listing, as its `--json` document writes it.
using RootReport = records::RootReport;

// "builtin" for the built-in models root, else the volume's identifier.
std::string_view store_root_display_label(const std::optional<VolumeRef>& volume);
RootReport root_report_from(const StoreRoot& root);
std::string_view volume_role_name(VolumeRole role);
std::string_view root_state_name(RootState state);

// A path as display text; bytes that are not UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

struct VolumeProbeError {
  enum class Kind : std::uint8_t { unsupported, no_existing_directory, io };
  Kind kind = Kind::unsupported;
  std::string io_error;  // the I/O error's own text, for Kind::io
  std::string display() const;
};

// Whether the path lies on an external disk. This platform has no detection,
// so the answer is always the unsupported error.
std::expected<bool, VolumeProbeError> probe_external_disk(const std::filesystem::path& path);

}  // namespace ardvex::models
