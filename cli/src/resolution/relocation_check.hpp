// Whether a model may be in the middle of a move between store roots, read
// from the relocation records under `<data root>/migrations`. The worker asks
// before it loads a model, so the test fails towards "moving": an unreadable
// record directory, a damaged record, a record of a newer schema or a record
// whose model id cannot be read all block the load until recovery has dealt
// with them. Nothing here writes, locks or deletes.
#pragma once

#include <filesystem>
#include <string_view>

namespace ardvex::resolution {

std::filesystem::path relocation_records_dir(const std::filesystem::path& data_root);

bool is_model_relocating(const std::filesystem::path& data_root, std::string_view model_id);

}  // namespace ardvex::resolution
