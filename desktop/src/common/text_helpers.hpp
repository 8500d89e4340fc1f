// Small pure helpers for names, texts and values that several parts of the
// desktop share. None keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::desktop {

// Only A-Z, a-z, 0-9, "-", "." and "_" are kept, so a model id or backend
// name can go into a log file's name; may be empty.
std::string sanitize_ascii_file_stem(std::string_view text);

// Without "-" and "_" and in lower case (full Unicode mapping), so that a
// catalog name and a model id can be compared.
std::string name_match_key(std::string_view text);

// A speaker label safe inside a WebVTT voice tag: line breaks become
// spaces, "&", "<" and ">" their full-width forms.
std::string clean_vtt_voice_name(std::string_view text);

// Every occurrence of `from` replaced by `to`, left to right; replaced
// text is not searched again. An empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The number of characters (code points; a broken byte counts as one).
std::size_t char_count(std::string_view text);

// The file name of a chosen file as the tabs show it; the text of
// "app.file_fallback" when the path has none or it is not UTF-8.
std::string file_display_name(const std::string& path);

// Consecutive pieces of `n` characters (code points, not bytes); the last
// may be shorter. `n` of 0 counts as 1.
std::vector<std::string> split_into_char_pieces(std::string_view text, std::size_t n);

// label → median of `log stats memory --json` elements; later labels win,
// elements without a text label or a numeric median are skipped.
std::map<std::string, double> memory_medians_by_label(const nlohmann::json& elements);

// A byte size in decimal units without a blank: empty for 0, whole KB (at
// least 1) below 1 MB, whole MB below 1 GB, GB with one decimal above.
std::string format_model_size(std::uint64_t bytes);

}  // namespace ardvex::desktop
