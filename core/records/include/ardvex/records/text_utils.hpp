// Text helpers of the command-line program: display widths for aligned tables
// that mix Chinese and Latin text (two tables, each caller uses its own),
// table-cell padding, identifier sanitisers and base64 clean-up.
// Every function works on Unicode characters of UTF-8 text, never on bytes;
// characters outside the width tables count one column.
#pragma once

#include <cstddef>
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
// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace ardvex::records
