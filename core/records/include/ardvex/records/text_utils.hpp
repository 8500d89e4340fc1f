// Text helpers of the command-line program: display widths for aligned tables
// that mix Chinese and Latin text (two tables, each caller uses its own),
// table-cell padding, identifier sanitisers, base64 clean-up and hex output.
// Every function works on Unicode characters of UTF-8 text, never on bytes;
// characters outside the width tables count one column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ardvex::records {

std::size_t display_width_wide(std::string_view text);    // table A
std::size_t display_width_narrow(std::string_view text);  // table B

// Column 0 is left-aligned, every other column right-aligned; widths in table B.
std::string pad_table_cell(std::string_view cell, std::size_t column, std::size_t width);

std::string sanitize_record_id(std::string_view text);   // [A-Za-z0-9._-], others '-'
std::string slugify_lower(std::string_view text);        // [a-z0-9], letters lowered, others '-'
std::string sanitize_model_name(std::string_view text);  // [A-Za-z0-9.-], others '-'
std::string keep_alphanumeric(std::string_view text);    // [A-Za-z0-9], others dropped

std::string strip_base64_whitespace(std::string_view text);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Id of a downloaded fine-tuned model: from its name and suffix, else from
// the job id; when taken, the first free "<id>-<n>" for n = 2, 3, ...
// `is_valid` is the custom-model id check, `is_taken` says whether a built-in
// model or another job's custom model holds an id. None when no candidate up
// to `max_suffix` is free.
std::optional<std::string> finetuned_model_id(std::string_view name, std::string_view suffix,
                                              std::string_view job_id,
                                              const std::function<bool(std::string_view)>& is_valid,
                                              const std::function<bool(std::string_view)>& is_taken,
                                              unsigned max_suffix = 1000);

}  // namespace ardvex::records
