// The fixed work of a benchmark: the two presets with their prompts and
// repetition counts, the per-repetition prompt (a changing label in front
// keeps an engine's prompt cache from serving later repetitions), the
// translation sources, the embedding batch and the input materials.
// Invariant: any change to these texts, counts or limits needs a new
// preset version (records::kBenchPresetVersion), or records of different
// work would be compared as if alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/bench_records.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::bench {

struct PresetPrompt {
  std::string_view kind;  // "short", "medium" or "long"
  std::string_view text;
};

struct BenchPreset {
  std::string_view name;
  std::vector<PresetPrompt> prompts;
  std::uint32_t repetitions = 0;
  std::uint32_t max_tokens = 0;
};

inline constexpr std::string_view kTargetLanguage = "英语";
inline constexpr std::string_view kGenericTranslateTemplate =
    "把下面的文本翻译成<target_language>，不要额外解释。\n\n<source_text>";
inline constexpr std::uint64_t kMaterialLimitBytes = 64ull << 20;

std::optional<BenchPreset> find_bench_preset(std::string_view name);
std::string_view repetition_label(std::size_t i);
std::string bench_chat_prompt(const BenchPreset& preset, std::size_t i);
std::string preset_prompt_kind(const BenchPreset& preset, std::size_t i);
PresetPrompt translation_source(const BenchPreset& preset, std::size_t i);
std::string bench_translate_prompt(std::string_view template_text, std::string_view source, std::size_t i);
std::vector<std::string> embed_bench_items();
std::string_view bench_task_label(records::Task task);
std::string describe_material(const records::Material& material);

struct PreparedMaterial {
  records::Material material;
  std::string bytes;                     // what the engine receives
  std::optional<std::string> extension;  // names the format: the file's extension, without the dot
};

// The user's file as a material: at most 64 MiB, not empty, with its digest.
CommandResult<PreparedMaterial> load_material_file(const std::filesystem::path& path);
// OCR and speech take the given file or their built-in material; the other
// tasks take their work from the preset and refuse an input.
CommandResult<std::optional<PreparedMaterial>> prepare_bench_material(
    records::Task task, const std::optional<std::filesystem::path>& input);

}  // namespace ardvex::cli::bench
