// What a GGUF file is to an import: refused (with why), or importable with
// the task it serves when its architecture tells one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::cli::import_cmd {

struct ImportVerdict {
  std::optional<std::string> reason;     // none: importable
  std::optional<std::uint8_t> category;  // only when importable and known
};

ImportVerdict inspect_gguf_for_import(const std::filesystem::path& path);
// "chat", "code_agent", "embed", "ocr", "asr", "translate" for 0 to 5.
std::optional<std::string_view> import_task_id_name(std::uint8_t code);
// The category id a registry entry records for a task code.
std::optional<std::string> category_id(const std::optional<std::uint8_t>& code);

}  // namespace ardvex::cli::import_cmd
