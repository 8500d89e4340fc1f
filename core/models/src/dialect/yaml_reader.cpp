#include "yaml_reader.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

namespace ardvex::models::dialect {
namespace {

constexpr int kMaxDepth = 128;

std::string at_position(std::string_view message, int line, int column) {
  if (line <= 0) return std::string(message);
  return fmt::format("{} at line {} column {}", message, line, column);
}

class Recorder : public YAML::EventHandler {
 public:
  explicit Recorder(YamlDocument& doc) : doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(EventKind::null, mark, anchor, {}, {});
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Event ev = make(EventKind::alias, mark);
    ev.anchor = anchor;
    doc_.events.push_back(std::move(ev));
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    add(EventKind::scalar, mark, anchor, tag, value);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    add(EventKind::seq_start, mark, anchor, tag, {});
  }
  void OnSequenceEnd() override { doc_.events.push_back(Event{.kind = EventKind::seq_end}); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    add(EventKind::map_start, mark, anchor, tag, {});
  }
  void OnMapEnd() override { doc_.events.push_back(Event{.kind = EventKind::map_end}); }

 private:
  static Event make(EventKind kind, const YAML::Mark& mark) {
    Event ev;
    ev.kind = kind;
    ev.line = mark.line + 1;
    ev.column = mark.column + 1;
    ev.pos = mark.pos < 0 ? 0 : static_cast<std::size_t>(mark.pos);
    return ev;
  }
  void add(EventKind kind, const YAML::Mark& mark, YAML::anchor_t anchor, const std::string& tag,
           const std::string& value) {
    Event ev = make(kind, mark);
    ev.anchor = anchor;
    ev.text = value;
    // The parser tags plain scalars "?" and quoted or block ones "!".
    ev.plain = kind == EventKind::scalar && tag == "?";
    if (kind == EventKind::scalar && tag != "?" && tag != "!") ev.tag = tag;
    if (anchor != 0) doc_.anchors[anchor] = doc_.events.size();
    doc_.events.push_back(std::move(ev));
  }
  YamlDocument& doc_;
};

bool is_delimiter(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' || c == '#' ||
         c == ':';
}

// The event stream reports "~", "null" and an empty value alike. A written null
// is a token of its own that starts at the event's mark; an empty value borrows
// the mark of whatever follows, so either the text there is no null word or the
// next event starts at the same place.
void classify_nulls(YamlDocument& doc, std::string_view text) {
  auto& events = doc.events;
  for (std::size_t i = 0; i < events.size(); ++i) {
    Event& ev = events[i];
    if (ev.kind != EventKind::null) continue;
    std::string_view word;
    for (std::string_view w : {"~", "null", "Null", "NULL"}) {
      if (text.substr(std::min(ev.pos, text.size())).starts_with(w)) {
        const std::size_t end = ev.pos + w.size();
        if (end >= text.size() || is_delimiter(text[end])) word = w;
      }
    }
    bool shares_mark = false;
    for (std::size_t j = i + 1; j < events.size(); ++j) {
      if (events[j].kind == EventKind::seq_end || events[j].kind == EventKind::map_end) continue;
      shares_mark = events[j].pos == ev.pos;
      break;
    }
    ev.empty = word.empty() || shares_mark;
    ev.text = ev.empty ? std::string() : std::string(word);
  }
}

struct IntValue {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};

// Core-schema integers: decimal without a leading zero, or 0x/0o/0b; optional sign.
std::optional<IntValue> parse_int(std::string_view s) {
  IntValue v;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    v.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    if (v.magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) /
                          static_cast<std::uint64_t>(base)) {
      v.overflow = true;
    } else {
      v.magnitude = v.magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
  }
  return v;
}

bool is_decimal_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  // Digits alone are an integer or, with a leading zero, text.
  if (i == s.size() && frac_digits == 0 && s.find('.') == std::string_view::npos) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_float(std::string_view s) {
  for (std::string_view w : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    if (s == w) return std::numeric_limits<double>::infinity();
  }
  for (std::string_view w : {"-.inf", "-.Inf", "-.INF"}) {
    if (s == w) return -std::numeric_limits<double>::infinity();
  }
  for (std::string_view w : {".nan", ".NaN", ".NAN"}) {
    if (s == w) return std::numeric_limits<double>::quiet_NaN();
  }
  if (!is_decimal_float(s)) return std::nullopt;
  std::string copy(s.starts_with('+') ? s.substr(1) : s);
  double value = 0;
  auto [ptr, ec] = std::from_chars(copy.data(), copy.data() + copy.size(), value);
  if (ec != std::errc() || ptr != copy.data() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> parse_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// The value in decimal; the text as written when it does not fit 64 bits.
std::string int_text(const IntValue& v, std::string_view written) {
  if (v.overflow) return std::string(written);
  return (v.negative && v.magnitude != 0 ? "-" : "") + std::to_string(v.magnitude);
}

// The integer and the index of the event it was read from (past any alias).
YamlResult<std::pair<IntValue, std::size_t>> read_int_value(Reader& r, std::size_t& pos,
                                                            std::string_view type_name) {
  std::pair<IntValue, std::size_t> result;
  auto done = with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind == EventKind::scalar && ev.plain) {
      if (auto v = parse_int(ev.text)) {
        result = {*v, p};
        ++p;
        return {};
      }
    }
    return r.fail(ev, "invalid type: " + describe(ev) + ", expected " + std::string(type_name));
  });
  if (!done) return std::unexpected(done.error());
  return result;
}

template <class T>
YamlResult<void> read_integer(Reader& r, std::size_t& pos, T& out, std::string_view type_name) {
  auto read = read_int_value(r, pos, type_name);
  if (!read) return std::unexpected(read.error());
  const IntValue* v = &read->first;
  const Event& ev = r.at(read->second);
  auto out_of_range = [&] {
    return r.fail(
        ev, "invalid value: integer `" + int_text(*v, ev.text) + "`, expected " + std::string(type_name));
  };
  if (v->overflow) return out_of_range();
  if constexpr (std::is_signed_v<T>) {
    using U = std::make_unsigned_t<T>;
    const auto limit = static_cast<std::uint64_t>(static_cast<U>(std::numeric_limits<T>::max()));
    if (!v->negative && v->magnitude > limit) return out_of_range();
    if (v->negative && v->magnitude > limit + 1) return out_of_range();
    if (!v->negative) {
      out = static_cast<T>(v->magnitude);
    } else {
      out = v->magnitude == 0 ? T{0} : static_cast<T>(-static_cast<std::int64_t>(v->magnitude - 1) - 1);
    }
  } else {
    if (v->negative && v->magnitude != 0) return out_of_range();
    if (v->magnitude > std::numeric_limits<T>::max()) return out_of_range();
    out = static_cast<T>(v->magnitude);
  }
  return {};
}

YamlValue::Kind resolve_kind(const Event& ev) {
  if (!ev.plain) return YamlValue::Kind::string;
  if (parse_bool(ev.text)) return YamlValue::Kind::boolean;
  if (parse_int(ev.text)) return YamlValue::Kind::integer;
  if (parse_float(ev.text)) return YamlValue::Kind::real;
  return YamlValue::Kind::string;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

YamlResult<YamlDocument> read_yaml_document(std::string_view text) {
  YamlDocument doc;
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    Recorder recorder(doc);
    if (!parser.HandleNextDocument(recorder))
      return std::unexpected(std::string("EOF while parsing a value"));
    YamlDocument second;
    Recorder ignored(second);
    if (parser.HandleNextDocument(ignored)) {
      return std::unexpected(
          std::string("deserializing from YAML containing more than one document is not supported"));
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(at_position(e.msg, e.mark.line + 1, e.mark.column + 1));
  }
  if (doc.events.empty()) return std::unexpected(std::string("EOF while parsing a value"));
  classify_nulls(doc, text);
  return doc;
}

std::unexpected<std::string> Reader::fail(const Event& where, std::string_view message) const {
  std::string path;
  for (const auto& piece : path_) path += piece;
  std::string located = at_position(message, where.line, where.column);
  return std::unexpected(path.empty() ? located : path + ": " + located);
}

YamlResult<std::size_t> Reader::target(std::size_t pos) {
  const Event& ev = at(pos);
  if (++jumps_ > jump_limit_) return fail(ev, "repetition limit exceeded");
  const auto it = doc_.anchors.find(ev.anchor);
  if (it == doc_.anchors.end()) return fail(ev, "unknown anchor");
  return it->second;
}

YamlResult<void> Reader::enter(const Event& where) {
  if (++depth_ > kMaxDepth) return fail(where, "recursion limit exceeded");
  return {};
}

void Reader::push_field(std::string_view name) {
  path_.push_back(path_.empty() ? std::string(name) : "." + std::string(name));
}

void Reader::push_index(std::size_t index) {
  path_.push_back("[" + std::to_string(index) + "]");
}

std::string describe(const Event& ev) {
  switch (ev.kind) {
    case EventKind::null:
      return "unit value";
    case EventKind::seq_start:
      return "sequence";
    case EventKind::map_start:
      return "map";
    case EventKind::scalar:
      break;
    default:
      return "unexpected event";
  }
  if (ev.plain) {
    if (auto b = parse_bool(ev.text)) return std::string("boolean `") + (*b ? "true" : "false") + "`";
    if (auto i = parse_int(ev.text)) return "integer `" + int_text(*i, ev.text) + "`";
    if (auto f = parse_float(ev.text)) return fmt::format("floating point `{}`", *f);
  }
  return "string " + quote(ev.text);
}

std::string expected_one_of(std::span<const std::string_view> words) {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out += ", ";
    out += "`" + std::string(words[i]) + "`";
  }
  return out;
}

YamlResult<void> skip(Reader& r, std::size_t& pos) {
  const Event& ev = r.at(pos);
  if (ev.kind != EventKind::seq_start && ev.kind != EventKind::map_start) {
    ++pos;
    return {};
  }
  if (auto ok = r.enter(ev); !ok) return ok;
  const EventKind end = ev.kind == EventKind::seq_start ? EventKind::seq_end : EventKind::map_end;
  ++pos;
  while (r.at(pos).kind != end) {
    if (auto ok = skip(r, pos); !ok) return ok;
  }
  ++pos;
  r.leave();
  return {};
}

YamlResult<void> read_key(Reader& r, std::size_t& pos, std::string& key, std::size_t& key_event) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind != EventKind::scalar && ev.kind != EventKind::null) {
      return r.fail(ev, "invalid type: " + describe(ev) + ", expected a string key");
    }
    key = ev.text;
    key_event = p;
    ++p;
    return {};
  });
}

YamlResult<void> read_text(Reader& r, std::size_t& pos, std::string& out) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind != EventKind::scalar && ev.kind != EventKind::null) {
      return r.fail(ev, "invalid type: " + describe(ev) + ", expected a string");
    }
    out = ev.text;
    ++p;
    return {};
  });
}

YamlResult<void> read_bool(Reader& r, std::size_t& pos, bool& out) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind == EventKind::scalar && ev.plain) {
      if (auto b = parse_bool(ev.text)) {
        out = *b;
        ++p;
        return {};
      }
    }
    return r.fail(ev, "invalid type: " + describe(ev) + ", expected a boolean");
  });
}

YamlResult<void> read_u16(Reader& r, std::size_t& pos, std::uint16_t& out) {
  return read_integer(r, pos, out, "u16");
}
YamlResult<void> read_u32(Reader& r, std::size_t& pos, std::uint32_t& out) {
  return read_integer(r, pos, out, "u32");
}
YamlResult<void> read_u64(Reader& r, std::size_t& pos, std::uint64_t& out) {
  return read_integer(r, pos, out, "u64");
}
YamlResult<void> read_i32(Reader& r, std::size_t& pos, std::int32_t& out) {
  return read_integer(r, pos, out, "i32");
}
YamlResult<void> read_i64(Reader& r, std::size_t& pos, std::int64_t& out) {
  return read_integer(r, pos, out, "i64");
}

YamlResult<void> read_f32(Reader& r, std::size_t& pos, float& out) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind == EventKind::scalar && ev.plain) {
      std::optional<double> value = parse_float(ev.text);
      if (!value) {
        if (auto i = parse_int(ev.text); i && !i->overflow) {
          value = static_cast<double>(i->magnitude) * (i->negative ? -1.0 : 1.0);
        }
      }
      if (value) {
        out = static_cast<float>(*value);
        ++p;
        return {};
      }
    }
    return r.fail(ev, "invalid type: " + describe(ev) + ", expected f32");
  });
}

YamlResult<void> read_word(Reader& r, std::size_t& pos, std::span<const std::string_view> words,
                           std::size_t& out) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind != EventKind::scalar && ev.kind != EventKind::null) {
      return r.fail(ev, "invalid type: " + describe(ev) + ", expected enum");
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == ev.text) {
        out = i;
        ++p;
        return {};
      }
    }
    return r.fail(ev, "unknown variant `" + ev.text + "`, " + expected_one_of(words));
  });
}

YamlResult<void> read_bool_or_mixed(Reader& r, std::size_t& pos, std::optional<BoolOrMixed>& out) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind == EventKind::null) {
      out.reset();
      ++p;
      return {};
    }
    if (ev.kind == EventKind::scalar) {
      if (ev.plain) {
        if (auto b = parse_bool(ev.text)) {
          out = *b;
          ++p;
          return {};
        }
      }
      const auto kind = resolve_kind(ev);
      if (kind == YamlValue::Kind::string) {
        out = ev.text;
        ++p;
        return {};
      }
    }
    return r.fail(ev, "data did not match any variant of untagged enum BoolOrMixed");
  });
}

YamlResult<void> read_value(Reader& r, std::size_t& pos, YamlValue& out) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    out = YamlValue{};
    out.tag = ev.tag;
    switch (ev.kind) {
      case EventKind::null:
        out.kind = YamlValue::Kind::null;
        out.text = ev.text;
        ++p;
        return {};
      case EventKind::scalar:
        out.kind = resolve_kind(ev);
        out.text = ev.text;
        ++p;
        return {};
      case EventKind::seq_start:
      case EventKind::map_start: {
        const bool is_map = ev.kind == EventKind::map_start;
        out.kind = is_map ? YamlValue::Kind::mapping : YamlValue::Kind::sequence;
        if (auto ok = r.enter(ev); !ok) return ok;
        const EventKind end = is_map ? EventKind::map_end : EventKind::seq_end;
        ++p;
        while (r.at(p).kind != end) {
          const std::size_t item_event = p;
          YamlValue item;
          if (auto ok = read_value(r, p, item); !ok) return ok;
          if (is_map && out.items.size() % 2 == 0) {
            for (std::size_t k = 0; k < out.items.size(); k += 2) {
              if (out.items[k] == item)
                return r.fail(r.at(item_event), "duplicate entry with key " + quote(item.text));
            }
          }
          out.items.push_back(std::move(item));
        }
        ++p;
        r.leave();
        return {};
      }
      default:
        return r.fail(ev, "unexpected event");
    }
  });
}

}  // namespace ardvex::models::dialect
