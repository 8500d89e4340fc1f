// Writer of JSON documents in the two layouts of the record layer: pretty
// (two-space indent, "name": value, empty containers as {} and []) and
// compact (no white space at all). Strings escape only what JSON needs (quote,
// backslash, control characters); everything else, non-ASCII included, is
// written as its UTF-8 bytes. Floats use the shortest text that reads back as
// the same value and keep ".0" on whole numbers; NaN and infinities become null.
// Text that is not UTF-8 (a path or a name the file system gave) is written
// in its escaped form (recordable_text), never as raw bytes. Writing never
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::records {

enum class Layout { Pretty, Compact };

std::string format_f64(double value);  // "1.0", "0.1", "1e20"; "null" when not finite
std::string format_f32(float value);
// Positional notation with ".0" on whole numbers ("18446744073709552000.0"),
// as found floats are named in reading errors.
std::string format_f64_plain(double value);

// Text as every document carries it. Valid UTF-8 stays as it is. In text
// that is not, each backslash is doubled and each byte that starts no valid
// sequence becomes \xNN (two lower-case hex digits), the form log lines
// show such bytes in: the name stays readable and its bytes can be told.
std::string recordable_text(std::string_view text);
// The bytes recordable_text wrote as `recorded`: its \xNN and doubled
// backslashes undone; nothing when it holds no such escape. A valid UTF-8
// text may hold the same characters, so a caller takes the bytes only where
// they name something the text itself does not (an existing file, say).
std::optional<std::string> unrecorded_bytes(std::string_view recorded);

class JsonWriter {
 public:
  explicit JsonWriter(Layout layout) : pretty_(layout == Layout::Pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member of the current object.
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view v);
  // A free-form value; its objects come out with members in byte order of name.
  void value(const nlohmann::json& v);
  // Members in the order the value holds them.
  void value(const nlohmann::ordered_json& v);

  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  template <class Json>
  void write_tree(const Json& v);
  void before_value();
  void newline_indent(std::size_t level);

  bool pretty_;
  std::string out_;
  // Per open container: how many entries it holds so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

}  // namespace ardvex::records
