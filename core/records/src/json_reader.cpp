#include "ardvex/records/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "ardvex/common/quoted.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/records/json_writer.hpp"
#include "read_messages.hpp"

namespace ardvex::records {

namespace {

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal order of magnitude of a number token, enough to tell an overflow
// from an underflow when the float conversion reports a range error.
long long decimal_order(std::string_view tok) {
  long long order = 0;
  bool seen_nonzero = false;
  bool after_point = false;
  long long digits_before_point = 0;
  long long zeros_after_point = 0;
  std::size_t i = 0;
  if (i < tok.size() && tok[i] == '-') ++i;
  for (; i < tok.size() && tok[i] != 'e' && tok[i] != 'E'; ++i) {
    const char c = tok[i];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (!after_point) {
      if (c != '0' || seen_nonzero) {
        seen_nonzero = true;
        ++digits_before_point;
      }
    } else if (!seen_nonzero) {
      if (c == '0') {
        ++zeros_after_point;
      } else {
        seen_nonzero = true;
      }
    }
  }
  order = digits_before_point > 0 ? digits_before_point : -zeros_after_point;
  if (i < tok.size()) {
    ++i;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
    long long e = 0;
    for (; i < tok.size(); ++i) {
      e = std::min<long long>(e * 10 + (tok[i] - '0'), 1'000'000'000LL);
    }
    order += neg ? -e : e;
  }
  return order;
}

// The kind of value a client was asked for, in the client's terms.
std::string client_kind(std::string_view expected) {
  if (expected == "u16" || expected == "u32" || expected == "u64" || expected == "usize") {
    return "a non-negative integer";
  }
  if (expected == "i64") return "an integer";
  if (expected == "f32" || expected == "f64") return "a number";
  if (expected == "a sequence") return "an array";
  if (expected == "a map" || expected.starts_with("struct ")) return "an object";
  if (expected.starts_with("internally tagged enum ")) return "an object with a `type`";
  if (expected == "variant identifier") return "a string";
  return std::string(expected);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return ardvex::is_valid_utf8(text);
}

std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      return fmt::format("integer `{}`", n.u);
    case JsonNumber::Kind::I64:
      return fmt::format("integer `{}`", n.i);
    case JsonNumber::Kind::F64:
      break;
  }
  return fmt::format("floating point `{}`", format_f64_plain(n.f));
}

std::string describe_string(std::string_view s) {
  return "string " + quoted(s, QuoteStyle::Debug);
}

JsonReader::JsonReader(std::string_view text, std::size_t start, int depth_budget)
    : src_(text), pos_(start), depth_(depth_budget) {}

JsonReader JsonReader::trial_reader(std::size_t start) const {
  JsonReader r(src_, start, depth_);
  r.trial_ = true;
  r.for_clients_ = for_clients_;
  return r;
}

std::optional<unsigned char> JsonReader::skip_ws() {
  while (pos_ < src_.size()) {
    const auto c = static_cast<unsigned char>(src_[pos_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

std::optional<unsigned char> JsonReader::peek_value() {
  const auto c = skip_ws();
  if (!c) fail_peek(RecordErrc::Eof, std::string(msg::kEofValue));
  return c;
}

void JsonReader::position_of(std::size_t index, std::size_t& line, std::size_t& column) const {
  const std::string_view before = src_.substr(0, index);
  const std::size_t nl = before.rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  column = index - start_of_line;
}

std::string JsonReader::path_text() const {
  std::string out;
  for (const Segment& seg : path_) {
    if (seg.is_key) {
      if (!out.empty()) out += '.';
      out.append(seg.key);
    } else {
      out += fmt::format("[{}]", seg.index);
    }
  }
  return out;
}

void JsonReader::set_error(RecordErrc kind, std::string message, std::optional<std::size_t> at) {
  if (error_) return;
  if (trial_) {
    error_.emplace();
    return;
  }
  ReadError e;
  e.kind = kind;
  e.message = std::move(message);
  e.path = path_text();
  if (at) {
    e.positioned = true;
    position_of(*at, e.line, e.column);
  }
  error_ = std::move(e);
}

bool JsonReader::fail_here(RecordErrc kind, std::string message) {
  set_error(kind, std::move(message), pos_);
  return false;
}

bool JsonReader::fail_peek(RecordErrc kind, std::string message) {
  set_error(kind, std::move(message), std::min(src_.size(), pos_ + 1));
  return false;
}

bool JsonReader::fail_custom(std::string message) {
  set_error(RecordErrc::Data, std::move(message), std::nullopt);
  return false;
}

bool JsonReader::fail_invalid_type(std::string_view found, std::string_view expected) {
  const std::string kind = for_clients_ ? client_kind(expected) : std::string(expected);
  return fail_here(RecordErrc::Data, fmt::format("invalid type: {}, expected {}", found, kind));
}

bool JsonReader::fail_invalid_value(std::string_view found, std::string_view expected) {
  const std::string kind = for_clients_ ? client_kind(expected) : std::string(expected);
  return fail_here(RecordErrc::Data, fmt::format("invalid value: {}, expected {}", found, kind));
}

void JsonReader::fix_position() {
  if (error_ && !error_->positioned && !trial_) {
    error_->positioned = true;
    position_of(pos_, error_->line, error_->column);
  }
}

bool JsonReader::enter() {
  if (--depth_ == 0) return fail_peek(RecordErrc::Syntax, std::string(msg::kRecursionLimit));
  return true;
}

bool JsonReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ == src_.size()) return fail_here(RecordErrc::Eof, std::string(msg::kEofValue));
    if (src_[pos_++] != expected) return fail_here(RecordErrc::Syntax, std::string(msg::kExpectedIdent));
  }
  return true;
}

bool JsonReader::parse_number(JsonNumber& out) {
  const std::size_t n = src_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
  const std::size_t start = pos_;
  const bool negative = s[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == n) return fail_here(RecordErrc::Eof, std::string(msg::kEofValue));
  const unsigned char first = s[pos_++];
  std::uint64_t mantissa = 0;
  bool overflow = false;
  bool is_float = false;
  if (first == '0') {
    if (pos_ < n && is_digit(s[pos_])) return fail_peek(RecordErrc::Syntax, std::string(msg::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    mantissa = first - '0';
    while (pos_ < n && is_digit(s[pos_])) {
      const unsigned d = s[pos_] - '0';
      if (mantissa > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) mantissa = mantissa * 10 + d;
      ++pos_;
    }
  } else {
    return fail_here(RecordErrc::Syntax, std::string(msg::kInvalidNumber));
  }
  if (pos_ < n && s[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ < n && is_digit(s[pos_])) {
      while (pos_ < n && is_digit(s[pos_])) ++pos_;
    } else if (pos_ < n) {
      return fail_peek(RecordErrc::Syntax, std::string(msg::kInvalidNumber));
    } else {
      return fail_peek(RecordErrc::Eof, std::string(msg::kEofValue));
    }
  }
  if (pos_ < n && (s[pos_] == 'e' || s[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (s[pos_] == '+' || s[pos_] == '-')) ++pos_;
    if (pos_ == n) return fail_here(RecordErrc::Eof, std::string(msg::kEofValue));
    if (!is_digit(s[pos_++])) return fail_here(RecordErrc::Syntax, std::string(msg::kInvalidNumber));
    while (pos_ < n && is_digit(s[pos_])) ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = JsonNumber::Kind::U64;
      out.u = mantissa;
      return true;
    }
    if (mantissa != 0 && mantissa <= (std::uint64_t{1} << 63)) {
      out.kind = JsonNumber::Kind::I64;
      out.i = static_cast<std::int64_t>(0 - mantissa);
      return true;
    }
  }
  const std::string_view tok = src_.substr(start, pos_ - start);
  double value = 0.0;
  const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), value);
  if (res.ec == std::errc::result_out_of_range || (res.ec == std::errc() && std::isinf(value))) {
    if (decimal_order(tok) > 0) return fail_here(RecordErrc::Syntax, std::string(msg::kNumberOutOfRange));
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return fail_here(RecordErrc::Syntax, std::string(msg::kInvalidNumber));
  }
  out.kind = JsonNumber::Kind::F64;
  out.f = value;
  return true;
}

bool JsonReader::decode_hex(std::uint16_t& out) {
  if (src_.size() - pos_ < 4) {
    pos_ = src_.size();
    return fail_here(RecordErrc::Eof, std::string(msg::kEofString));
  }
  unsigned v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(static_cast<unsigned char>(src_[pos_ + i]));
    if (h < 0) ok = false;
    v = v * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return fail_here(RecordErrc::Syntax, std::string(msg::kInvalidEscape));
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool JsonReader::parse_escape(std::string& scratch) {
  if (pos_ == src_.size()) return fail_here(RecordErrc::Eof, std::string(msg::kEofString));
  const char c = src_[pos_++];
  switch (c) {
    case '"':
      scratch += '"';
      return true;
    case '\\':
      scratch += '\\';
      return true;
    case '/':
      scratch += '/';
      return true;
    case 'b':
      scratch += '\b';
      return true;
    case 'f':
      scratch += '\f';
      return true;
    case 'n':
      scratch += '\n';
      return true;
    case 'r':
      scratch += '\r';
      return true;
    case 't':
      scratch += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_here(RecordErrc::Syntax, std::string(msg::kInvalidEscape));
  }
  std::uint16_t hi = 0;
  if (!decode_hex(hi)) return false;
  if (hi >= 0xDC00 && hi <= 0xDFFF) return fail_here(RecordErrc::Syntax, std::string(msg::kLoneSurrogate));
  if (hi < 0xD800 || hi > 0xDBFF) {
    append_utf8(scratch, hi);
    return true;
  }
  for (const char expected : {'\\', 'u'}) {
    if (pos_ == src_.size()) return fail_here(RecordErrc::Eof, std::string(msg::kEofString));
    if (src_[pos_++] != expected) return fail_here(RecordErrc::Syntax, std::string(msg::kUnexpectedEndOfHex));
  }
  std::uint16_t lo = 0;
  if (!decode_hex(lo)) return false;
  if (lo < 0xDC00 || lo > 0xDFFF) return fail_here(RecordErrc::Syntax, std::string(msg::kLoneSurrogate));
  append_utf8(scratch, 0x10000 + ((static_cast<std::uint32_t>(hi - 0xD800) << 10) | (lo - 0xDC00)));
  return true;
}

bool JsonReader::parse_string(std::string_view& out, std::string& scratch) {
  const std::size_t n = src_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
  ++pos_;  // the opening quote
  std::size_t start = pos_;
  bool escaped = false;
  bool bad_utf8 = false;
  for (;;) {
    while (pos_ < n) {
      const unsigned char c = s[pos_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      const auto ch = decode_utf8(src_, pos_);
      if (!ch) {
        // Reported once the string is complete, so that an earlier syntax
        // error in the same string still wins.
        bad_utf8 = true;
        ++pos_;
      } else {
        pos_ += ch->length;
      }
    }
    if (pos_ == n) return fail_here(RecordErrc::Eof, std::string(msg::kEofString));
    const unsigned char c = s[pos_];
    if (c == '"') {
      if (escaped) {
        scratch.append(src_.substr(start, pos_ - start));
        out = scratch;
      } else {
        out = src_.substr(start, pos_ - start);
      }
      ++pos_;
      if (bad_utf8) return fail_here(RecordErrc::Syntax, std::string(msg::kInvalidUnicode));
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch.clear();
        escaped = true;
      }
      scratch.append(src_.substr(start, pos_ - start));
      ++pos_;
      if (!parse_escape(scratch)) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail_here(RecordErrc::Syntax, std::string(msg::kControlCharacter));
  }
}

bool JsonReader::parse_string(std::string& out) {
  std::string scratch;
  std::string_view view;
  if (!parse_string(view, scratch)) return false;
  if (view.data() == scratch.data()) {
    out = std::move(scratch);
  } else {
    out.assign(view);
  }
  return true;
}

bool JsonReader::parse_colon() {
  const auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofObject));
  if (*c != ':') return fail_peek(RecordErrc::Syntax, std::string(msg::kExpectedColon));
  eat();
  return true;
}

int JsonReader::next_element(bool& first) {
  auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofList)), -1;
  if (*c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (*c != ',') return fail_peek(RecordErrc::Syntax, std::string(msg::kExpectedListCommaOrEnd)), -1;
  eat();
  c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofValue)), -1;
  if (*c == ']') return fail_peek(RecordErrc::Syntax, std::string(msg::kTrailingComma)), -1;
  return 1;
}

int JsonReader::next_key(bool& first, std::string_view& key, std::string& scratch) {
  auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofObject)), -1;
  if (*c == '}') return 0;
  if (first) {
    first = false;
  } else {
    if (*c != ',') return fail_peek(RecordErrc::Syntax, std::string(msg::kExpectedObjectCommaOrEnd)), -1;
    eat();
    c = skip_ws();
    if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofValue)), -1;
  }
  if (*c == '"') return parse_string(key, scratch) ? 1 : -1;
  if (*c == '}') return fail_peek(RecordErrc::Syntax, std::string(msg::kTrailingComma)), -1;
  return fail_peek(RecordErrc::Syntax, std::string(msg::kKeyMustBeString)), -1;
}

bool JsonReader::end_seq() {
  const auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofList));
  if (*c == ']') {
    eat();
    return true;
  }
  if (*c == ',') {
    eat();
    const auto d = skip_ws();
    if (d && *d == ']') return fail_peek(RecordErrc::Syntax, std::string(msg::kTrailingComma));
  }
  return fail_peek(RecordErrc::Syntax, std::string(msg::kTrailingCharacters));
}

bool JsonReader::end_map() {
  const auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofObject));
  if (*c == '}') {
    eat();
    return true;
  }
  if (*c == ',') return fail_peek(RecordErrc::Syntax, std::string(msg::kTrailingComma));
  return fail_peek(RecordErrc::Syntax, std::string(msg::kTrailingCharacters));
}

bool JsonReader::end_document() {
  if (skip_ws()) return fail_peek(RecordErrc::Syntax, std::string(msg::kTrailingCharacters));
  return true;
}

bool JsonReader::ignore_value() {
  const auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofValue));
  switch (*c) {
    case 'n':
      eat();
      return parse_ident("ull");
    case 't':
      eat();
      return parse_ident("rue");
    case 'f':
      eat();
      return parse_ident("alse");
    case '"': {
      std::string scratch;
      std::string_view v;
      return parse_string(v, scratch);
    }
    case '[': {
      if (!enter()) return false;
      eat();
      bool first = true;
      bool ok = true;
      for (;;) {
        const int k = next_element(first);
        if (k < 0) ok = false;
        if (k <= 0) break;
        if (!ignore_value()) {
          ok = false;
          break;
        }
      }
      leave();
      const bool end_ok = end_seq();
      ok = ok && end_ok;
      if (!ok) fix_position();
      return ok;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      bool first = true;
      bool ok = true;
      std::string scratch;
      std::string_view key;
      for (;;) {
        const int k = next_key(first, key, scratch);
        if (k < 0) ok = false;
        if (k <= 0) break;
        if (!parse_colon() || !ignore_value()) {
          ok = false;
          break;
        }
      }
      leave();
      const bool end_ok = end_map();
      ok = ok && end_ok;
      if (!ok) fix_position();
      return ok;
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        JsonNumber num;
        return parse_number(num);
      }
      return fail_peek(RecordErrc::Syntax, std::string(msg::kExpectedValue));
  }
}

bool JsonReader::parse_value(nlohmann::json& out) {
  return parse_tree(out);
}

bool JsonReader::parse_value(nlohmann::ordered_json& out) {
  return parse_tree(out);
}

template <class Json>
bool JsonReader::parse_tree(Json& out) {
  const auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Eof, std::string(msg::kEofValue));
  switch (*c) {
    case 'n':
      eat();
      out = nullptr;
      return parse_ident("ull");
    case 't':
      eat();
      out = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out = false;
      return parse_ident("alse");
    case '"': {
      std::string s;
      if (!parse_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      out = Json::array();
      bool first = true;
      bool ok = true;
      for (;;) {
        const int k = next_element(first);
        if (k < 0) ok = false;
        if (k <= 0) break;
        Json item;
        if (!parse_tree(item)) {
          ok = false;
          break;
        }
        out.push_back(std::move(item));
      }
      leave();
      const bool end_ok = end_seq();
      ok = ok && end_ok;
      if (!ok) fix_position();
      return ok;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      out = Json::object();
      bool first = true;
      bool ok = true;
      std::string scratch;
      std::string_view key;
      for (;;) {
        const int k = next_key(first, key, scratch);
        if (k < 0) ok = false;
        if (k <= 0) break;
        Json item;
        std::string name(key);
        if (refuse_repeated_names_ && out.contains(name)) {
          ok = fail_custom(fmt::format("duplicate field `{}`", name));
          break;
        }
        if (!parse_colon() || !parse_tree(item)) {
          ok = false;
          break;
        }
        out[std::move(name)] = std::move(item);
      }
      leave();
      const bool end_ok = end_map();
      ok = ok && end_ok;
      if (!ok) fix_position();
      return ok;
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        JsonNumber num;
        if (!parse_number(num)) return false;
        switch (num.kind) {
          case JsonNumber::Kind::U64:
            out = num.u;
            break;
          case JsonNumber::Kind::I64:
            out = num.i;
            break;
          case JsonNumber::Kind::F64:
            out = num.f;
            break;
        }
        return true;
      }
      return fail_peek(RecordErrc::Syntax, std::string(msg::kExpectedValue));
  }
}

bool JsonReader::peek_invalid_type(std::string_view expected) {
  const auto c = skip_ws();
  if (!c) return fail_peek(RecordErrc::Syntax, std::string(msg::kExpectedValue));
  switch (*c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      return fail_invalid_type("null", expected);
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      return fail_invalid_type("boolean `true`", expected);
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      return fail_invalid_type("boolean `false`", expected);
    case '"': {
      std::string scratch;
      std::string_view v;
      if (!parse_string(v, scratch)) return false;
      return fail_invalid_type(describe_string(v), expected);
    }
    case '[':
      return fail_invalid_type("sequence", expected);
    case '{':
      return fail_invalid_type("map", expected);
    default:
      if (*c == '-' || is_digit(*c)) {
        JsonNumber num;
        if (!parse_number(num)) return false;
        return fail_invalid_type(describe_number(num), expected);
      }
      return fail_peek(RecordErrc::Syntax, std::string(msg::kExpectedValue));
  }
}

}  // namespace ardvex::records
