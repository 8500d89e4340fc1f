// The local check of fine-tuning data before any credit is spent: a
// glossary (TSV/CSV pairs, Chinese first) or dialogue samples (JSON lines,
// or question and answer per line) judged against a recipe's limits. The
// same parsing gives the rows that are uploaded and priced, so what was
// checked is exactly what is sent. Nothing here touches the network.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/cloud/cloud_error.hpp"
#include "ardvex/records/cloud_records.hpp"

namespace ardvex::cloud {

inline constexpr std::uint64_t kDatasetFileLimit = 16ull << 20;

struct DatasetReport {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::uint64_t count = 0;
  bool ok() const { return errors.empty(); }
};

using TermPair = std::pair<std::string, std::string>;

// The glossary the desktop offers as a sample, first pair first; data that
// holds more than two of these pairs is taken for that sample.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kBuiltinSampleTerms = {{
    {"明德教育研究院", "Mingde Institute of Education"},
    {"内在动机", "Intrinsic Motivation"},
    {"三个世界", "Three Worlds"},
    {"元认知", "Metacognition"},
    {"可能的自我", "Possible Selves"},
    {"三重心智模型", "Tripartite Model of Mind"},
}};

// The file's text, refused when it is larger than 16 MiB or not UTF-8.
CloudResult<std::string> read_dataset_file(const std::filesystem::path& path);
DatasetReport validate_dataset(const records::Recipe& recipe, std::string_view text);
std::vector<nlohmann::json> dataset_rows(const records::Recipe& recipe, std::string_view text);

std::optional<TermPair> split_term_pair_line(std::string_view line);
std::optional<std::vector<records::ChatSampleMessage>> parse_chat_sample_line(std::string_view line);
bool is_valid_chat_sample(const std::vector<records::ChatSampleMessage>& messages);
void check_parse_ratio(std::uint64_t data_lines, std::uint64_t bad_lines, std::string_view hint,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings);
void check_row_count(const records::Recipe& recipe, std::uint64_t usable, std::uint64_t data_lines,
                     std::string_view label, std::vector<std::string>& errors,
                     std::vector<std::string>& warnings);
bool contains_cjk(std::string_view text);

}  // namespace ardvex::cloud
