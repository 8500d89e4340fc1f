// The small JSON files this library owns, read and written by the record
// layer's one reader and writer: a document is refused as any record
// document is (a byte-order mark, a member given twice at any depth,
// trailing content, bytes that are not UTF-8); members with other names are
// skipped; a record may also come as an array of its values in declared
// order. Writing: declared member order, two-space indent, no line end
// after the closing brace, text that is not UTF-8 in its escaped form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::detail {

using OrderedJson = nlohmann::ordered_json;

std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// The members of one record, by declared position; null pointers for absent
// ones. Nothing when the value is neither an object nor an array, or an array
// holds more values than the record has members.
std::optional<std::vector<const nlohmann::json*>> record_members(
    const nlohmann::json& value, std::initializer_list<std::string_view> names);

std::optional<uint32_t> json_u32(const nlohmann::json* v);
std::optional<uint64_t> json_u64(const nlohmann::json* v);
std::optional<std::string> json_string(const nlohmann::json* v);
std::optional<bool> json_bool(const nlohmann::json* v);
// A present value that is neither a number nor null is an error (nothing);
// null and absence give an empty inner value.
std::optional<std::optional<double>> json_opt_f64(const nlohmann::json* v);
std::optional<std::optional<std::string>> json_opt_string(const nlohmann::json* v);

std::string pretty_json(const OrderedJson& value);

}  // namespace ardvex::detail
