// The licence notice a download writes into the view folder of a model that
// is offered under the Gemma Terms of Use. Its text is fixed, so a folder
// check can recognise the file as the store's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ardvex/models/records.hpp"

namespace ardvex::models {

inline constexpr std::string_view kGemmaNoticeFileName = "LICENSE-Gemma.txt";
std::string_view gemma_notice_text();

// Only when the reviewed licence id is "gemma" ignoring ASCII case; a write
// failure is logged, never returned: the model is usable without it.
void write_licence_notice(const std::filesystem::path& view_dir,
                          const std::optional<ReviewedLicense>& licence);

// True for a file at `path` named like the notice whose bytes are exactly it.
bool is_store_licence_notice(const std::filesystem::path& path);

}  // namespace ardvex::models
