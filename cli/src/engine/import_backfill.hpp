// Imported models that the store holds but the import registry misses, as
// an import killed between placing its copy and recording it leaves them:
// the store copy is what counts, so every command that goes by the
// registry records them first and sees the same models as the store. The
// other way round, a removal killed after the store let go of its copy
// leaves a row that the repair takes out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/import_records.hpp"

namespace ardvex::cli::import_cmd {

inline constexpr std::string_view kLocalFileSource = "本地文件";

// Whole seconds since 1970, 0 before it.
std::uint64_t unix_seconds_now();
// The weights file the store resolves for an installed id.
std::optional<std::filesystem::path> locate_installed_weights(std::string_view id);
// The registry entry of an installed model found by its weights: named by
// its id, from a local file, with its category, size and the time now.
records::ImportedModel registration_of_installed(std::string_view id, const std::filesystem::path& weights);
// Records each uncatalogued model of the root that has a manifest there and
// is neither registered nor a custom model, when its weights tell a
// category. Failures to record leave the model out, as before.
void record_unregistered_imports(const std::filesystem::path& models_root);
// Takes out the rows whose weights lay in the root's own copy and are gone
// with the model's manifest; the ids taken out.
std::vector<std::string> unlist_removed_imports(const std::filesystem::path& models_root);

}  // namespace ardvex::cli::import_cmd
