// The local check of fine-tuning data files and the built-in sample
// datasets. The check refuses what the cloud would refuse anyway (no files,
// too much data, unreadable or non-UTF-8 text, JSON lines mixed with tables)
// and joins the files into one prepared file that validation and
// submission send.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::desktop {

// Data beyond this total is refused before it is read.
inline constexpr std::uint64_t kFinetuneDataBudget = 16 * 1024 * 1024;

// Joins the files at `paths` into a new private file (0600) in `folder`
// whose extension follows the recipe's input kind ("jsonl" for
// "chat_samples", else "tsv"). Its path, or the fixed Chinese message the
// wizard shows.
std::expected<std::filesystem::path, std::string> prepare_finetune_data_file(
    const std::vector<std::string>& paths, std::string_view recipe_input_kind, const std::filesystem::path& folder);

struct SampleDataset {
  std::string file_name;
  std::string text;  // UTF-8, every line ended by CR LF
};
// The chat sample for "chat_samples" recipes, the term table otherwise.
SampleDataset finetune_sample_dataset(bool chat_samples);

// Writes the sample into `folder` under its name, or under "name (2).ext"
// and so on when that name is taken: a file the user may have edited is
// never replaced. The written path.
std::expected<std::filesystem::path, std::error_code> write_sample_dataset(const SampleDataset& sample,
                                                                          const std::filesystem::path& folder);

}  // namespace ardvex::desktop
