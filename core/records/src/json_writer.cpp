#include "ardvex/records/json_writer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "ardvex/common/quoted.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::records {

namespace {

// Lays out the shortest digits of a float: plain decimals for moderate
// exponents, "d.ddde<exp>" beyond them. `max_digits` is the widest plain form.
std::string layout_float(std::string_view sci, int max_digits, int min_exp) {
  // sci looks like "-1.2345e+20" or "5e-07".
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t j = i; j < e_pos; ++j) {
    if (sci[j] != '.') digits += sci[j];
  }
  int sci_exp = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), sci_exp);
  const int length = static_cast<int>(digits.size());
  const int kk = sci_exp + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= max_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_exp && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f64(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_float(std::string_view(buf, res.ptr), 16, -5);
}

std::string format_f64_plain(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_float(std::string_view(buf, res.ptr), std::numeric_limits<int>::max(),
                      std::numeric_limits<int>::min());
}

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_float(std::string_view(buf, res.ptr), 13, -6);
}

void JsonWriter::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (pretty_) newline_indent(counts_.size());
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  counts_.push_back(0);
}

void JsonWriter::end_object() {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline_indent(counts_.size());
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
}

void JsonWriter::end_array() {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline_indent(counts_.size());
  out_ += ']';
}

std::string recordable_text(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const auto ch = decode_utf8(text, pos)) {
      if (text[pos] == '\\') out += '\\';
      out.append(text, pos, ch->length);
      pos += ch->length;
    } else {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  return out;
}

std::optional<std::string> unrecorded_bytes(std::string_view recorded) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  bool escaped = false;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (recorded[i] != '\\' || i + 1 >= recorded.size()) {
      out += recorded[i];
    } else if (recorded[i + 1] == '\\') {
      out += '\\';
      ++i;
      escaped = true;
    } else if (recorded[i + 1] == 'x' && i + 3 < recorded.size() && hex(recorded[i + 2]) >= 0 &&
               hex(recorded[i + 3]) >= 0) {
      out += static_cast<char>(hex(recorded[i + 2]) * 16 + hex(recorded[i + 3]));
      i += 3;
      escaped = true;
    } else {
      out += recorded[i];
    }
  }
  if (!escaped) return std::nullopt;
  return out;
}

namespace {

void append_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) return append_quoted(out, text, QuoteStyle::Json);
  append_quoted(out, recordable_text(text), QuoteStyle::Json);
}

}  // namespace

void JsonWriter::key(std::string_view name) {
  before_value();
  append_text(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::u64(std::uint64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
}

void JsonWriter::i64(std::int64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
}

void JsonWriter::f64(double v) {
  before_value();
  out_ += format_f64(v);
}

void JsonWriter::f32(float v) {
  before_value();
  out_ += format_f32(v);
}

void JsonWriter::string(std::string_view v) {
  before_value();
  append_text(out_, v);
}

void JsonWriter::value(const nlohmann::json& v) {
  write_tree(v);
}

void JsonWriter::value(const nlohmann::ordered_json& v) {
  write_tree(v);
}

template <class Json>
void JsonWriter::write_tree(const Json& v) {
  using T = typename Json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      null();
      return;
    case T::boolean:
      boolean(v.template get<bool>());
      return;
    case T::number_unsigned:
      u64(v.template get<std::uint64_t>());
      return;
    case T::number_integer:
      i64(v.template get<std::int64_t>());
      return;
    case T::number_float:
      f64(v.template get<double>());
      return;
    case T::string:
      string(v.template get_ref<const std::string&>());
      return;
    case T::array:
      begin_array();
      for (const auto& item : v) write_tree(item);
      end_array();
      return;
    case T::object:
      // nlohmann::json keeps members in a std::map (byte order of name),
      // nlohmann::ordered_json in the order they were added.
      begin_object();
      for (const auto& [name, item] : v.items()) {
        key(name);
        write_tree(item);
      }
      end_object();
      return;
    case T::binary:
      begin_array();
      for (const auto b : v.get_binary()) u64(b);
      end_array();
      return;
  }
}

}  // namespace ardvex::records
