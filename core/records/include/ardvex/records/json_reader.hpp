// Strict pull reader over one JSON document held in memory. It is the
// tokenizer under every record codec: it refuses what RFC 8259 refuses (no
// comments, no byte-order mark, no leading zeros), limits nesting to 127
// levels, and reports every failure with the exact texts and byte positions
// that users and peers see. The first error sticks: later failures while the
// callers unwind are dropped, so the innermost cause is what gets reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/read_error.hpp"

namespace ardvex::records {

// A number as the grammar produced it, before a record decides what it may be.
struct JsonNumber {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

bool is_valid_utf8(std::string_view text);

// How a found value is named in "invalid type" and "invalid value" messages.
std::string describe_number(const JsonNumber& n);
std::string describe_string(std::string_view s);

class JsonReader {
 public:
  static constexpr int kDepthBudget = 128;

  explicit JsonReader(std::string_view text, std::size_t start = 0, int depth_budget = kDepthBudget);

  // --- position and look-ahead -------------------------------------------
  // Skips white space and returns the next byte without taking it.
  std::optional<unsigned char> skip_ws();
  // As skip_ws, but a missing value is an error ("EOF while parsing a value").
  std::optional<unsigned char> peek_value();
  void eat() { ++pos_; }
  [[nodiscard]] std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }
  [[nodiscard]] std::string_view text() const { return src_; }
  // A reader over the same text from `start`, for trying one form of a value;
  // its errors are only a verdict (no position, no path), which keeps failed
  // tries cheap.
  [[nodiscard]] JsonReader trial_reader(std::size_t start) const;

  // --- request bodies -------------------------------------------------------
  // A client's body: null in a member with a default means "not given", and
  // refusals name kinds of value as clients know them ("an array"), not the
  // records behind them.
  void read_for_clients() { for_clients_ = true; }
  [[nodiscard]] bool for_clients() const { return for_clients_; }

  // --- free-form trees of records ---------------------------------------------
  // A tree read for a record decoded member by member: a name given twice in
  // one object is refused ("duplicate field"), as a record refuses it.
  void refuse_repeated_names() { refuse_repeated_names_ = true; }

  // --- errors --------------------------------------------------------------
  // Each returns false so that callers can `return r.fail_...(...)`.
  bool fail_here(RecordErrc kind, std::string message);  // at the last byte read
  bool fail_peek(RecordErrc kind, std::string message);  // at the next byte
  bool fail_custom(std::string message);                 // positioned by the enclosing value
  bool fail_invalid_type(std::string_view found, std::string_view expected);
  bool fail_invalid_value(std::string_view found, std::string_view expected);
  // Gives an unpositioned error the current position (after a value's end).
  void fix_position();
  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] const std::optional<ReadError>& error() const { return error_; }

  // --- member path, for request bodies ------------------------------------
  void push_key(std::string_view key) { path_.push_back({key, 0, true}); }
  void push_index(std::size_t index) { path_.push_back({{}, index, false}); }
  void pop_path() { path_.pop_back(); }

  // --- nesting -------------------------------------------------------------
  // Takes one level before '[' or '{' is eaten; refuses the 128th level.
  bool enter();
  void leave() { ++depth_; }

  // --- tokens --------------------------------------------------------------
  bool parse_ident(std::string_view rest);
  // At '-' or a digit (not yet taken).
  bool parse_number(JsonNumber& out);
  // At '"' (not yet taken). The view points into the text when the string
  // has no escapes, else into `scratch`.
  bool parse_string(std::string_view& out, std::string& scratch);
  bool parse_string(std::string& out);
  bool parse_colon();
  // 1: an element follows (white space skipped); 0: ']' is next; false on error via -1.
  int next_element(bool& first);
  // 1: a key was read into `key`; 0: '}' is next; -1: error.
  int next_key(bool& first, std::string_view& key, std::string& scratch);
  bool end_seq();
  bool end_map();
  // Requires nothing but white space after the document.
  bool end_document();

  // --- whole values ------------------------------------------------------
  // Reads and discards one well-formed value.
  bool ignore_value();
  // Reads one value into a free-form tree; a repeated member name keeps the
  // later value (unless refuse_repeated_names). nlohmann::json sorts members by name, nlohmann::ordered_json
  // keeps them in the order written.
  bool parse_value(nlohmann::json& out);
  bool parse_value(nlohmann::ordered_json& out);
  // Refuses the value ahead as of the wrong kind, consuming it when it is a scalar.
  bool peek_invalid_type(std::string_view expected);

 private:
  template <class Json>
  bool parse_tree(Json& out);

  struct Segment {
    std::string_view key;
    std::size_t index;
    bool is_key;
  };
  void set_error(RecordErrc kind, std::string message, std::optional<std::size_t> at);
  void position_of(std::size_t index, std::size_t& line, std::size_t& column) const;
  std::string path_text() const;
  bool parse_escape(std::string& scratch);
  bool decode_hex(std::uint16_t& out);

  std::string_view src_;
  std::size_t pos_;
  int depth_;
  std::optional<ReadError> error_;
  std::vector<Segment> path_;
  bool trial_ = false;
  bool for_clients_ = false;
  bool refuse_repeated_names_ = false;
};

}  // namespace ardvex::records
