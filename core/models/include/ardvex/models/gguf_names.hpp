// What a GGUF file without a catalog record is, taken from its name and
// metadata: chat or embedding model by architecture, the quantisation label
// in a name, and a run id made of a display name. Run ids use only
// lower-case ASCII letters, digits, '.', '_' and '-', are 1 to 128
// characters, and never begin or end with '-' or '.'. All pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::models {

inline constexpr std::uint8_t kNoCategory = 255;

// 2 (embed) when the file declares pooling; 255 without an architecture; else by name.
std::uint8_t classify_gguf_architecture(std::optional<std::string_view> architecture, bool declares_pooling);
// 0 (chat), 2 (embed) or 255, by exact name ignoring ASCII case.
std::uint8_t architecture_category(std::string_view architecture);
// The first label of the fixed table contained in the name (ASCII case ignored), or "".
std::string detect_quant_label(std::string_view name);
std::optional<std::string> slugify_run_id(std::string_view name, std::string_view quant);
// The slug of the file name's stem; '/' and '\\' both separate folders.
std::optional<std::string> run_id_from_file_name(std::string_view path);

}  // namespace ardvex::models
