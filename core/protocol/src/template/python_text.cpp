#include "template/python_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "template/template_values.hpp"

namespace ardvex::protocol::detail {
namespace {

// Python's repr of a float: the shortest digits that read back the same,
// in positional form for exponents from -4 to 15 and in exponent form
// otherwise; an integral value keeps ".0".
std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto done = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, done.ptr);  // e.g. "-1.2345e+17", "5e-05"
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (exponent < -4 || exponent >= 16) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return sign + mantissa + fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

// Python's repr of a str: single quotes unless the text holds one and no
// double quote; control characters escaped.
std::string string_repr(const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const char quote = has_single && s.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (const unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
  return out;
}

// Lists and maps being written, outermost first: one that holds itself is
// written "[...]" or "{...}", as Python does.
using Active = std::vector<const jinja::value_t*>;
constexpr std::size_t kMaxReprDepth = 1000;

std::string repr_of(const jinja::value& v, Active& active);

std::string items_repr(const std::vector<jinja::value>& items, const char* open, const char* close,
                       bool tuple, Active& active) {
  std::string out = open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += repr_of(items[i], active);
  }
  if (tuple && items.size() == 1) out += ",";
  return out + close;
}

std::string container_repr(const jinja::value& v, Active& active) {
  const bool is_list = jinja::is_val<jinja::value_array>(v);
  if (std::ranges::find(active, v.get()) != active.end()) return is_list ? "[...]" : "{...}";
  if (active.size() >= kMaxReprDepth) throw std::runtime_error("a list or map nested more than 1000 deep");
  active.push_back(v.get());
  std::string out;
  if (jinja::is_val<jinja::value_tuple>(v)) {
    out = items_repr(v->as_array(), "(", ")", true, active);
  } else if (is_list) {
    out = items_repr(v->as_array(), "[", "]", false, active);
  } else {
    out = "{";
    bool first = true;
    for (const auto& [key, item] : v->as_ordered_object()) {
      if (!first) out += ", ";
      out += repr_of(key, active) + ": " + repr_of(item, active);
      first = false;
    }
    out += "}";
  }
  active.pop_back();
  return out;
}

std::string repr_of(const jinja::value& v, Active& active) {
  if (jinja::is_val<jinja::value_string>(v)) return string_repr(v->as_string().str());
  if (jinja::is_val<jinja::value_array>(v) || jinja::is_val<jinja::value_object>(v))
    return container_repr(v, active);
  if (v->is_undefined()) return "Undefined";
  return python_str(v);
}

// One conversion of a `%` format: flags, width, precision and type.
struct Conversion {
  std::string flags;
  std::optional<std::size_t> width;
  std::optional<std::size_t> precision;
  char type = 's';
};

double number_of(const jinja::value& v, char type) {
  if (jinja::is_val<jinja::value_int>(v) || jinja::is_val<jinja::value_float>(v) ||
      jinja::is_val<jinja::value_bool>(v))
    return v->as_float();
  throw std::runtime_error(fmt::format("%{} format: a real number is required, not {}", type, v->type()));
}

std::string convert(const Conversion& c, const jinja::value& arg) {
  std::string body;
  switch (c.type) {
    case 's':
      body = python_str(arg);
      break;
    case 'r':
    case 'a':
      body = python_repr(arg);
      break;
    case 'd':
    case 'i':
    case 'u':
      body = fmt::format("{}", static_cast<std::int64_t>(number_of(arg, c.type)));
      break;
    case 'x':
    case 'X':
    case 'o': {
      if (!jinja::is_val<jinja::value_int>(arg) && !jinja::is_val<jinja::value_bool>(arg))
        throw std::runtime_error(
            fmt::format("%{} format: an integer is required, not {}", c.type, arg->type()));
      const auto n = arg->as_int();
      const auto magnitude = static_cast<std::uint64_t>(n < 0 ? -n : n);
      body = (n < 0 ? "-" : "") + (c.type == 'o'   ? fmt::format("{:o}", magnitude)
                                   : c.type == 'x' ? fmt::format("{:x}", magnitude)
                                                   : fmt::format("{:X}", magnitude));
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      const std::string spec = fmt::format("%.{}{}", c.precision.value_or(6), c.type);
      char buf[512];
      std::snprintf(buf, sizeof buf, spec.c_str(), number_of(arg, c.type));
      body = buf;
      break;
    }
    case 'c':
      body = jinja::is_val<jinja::value_string>(arg) ? arg->as_string().str()
                                                     : std::string(1, char(arg->as_int()));
      break;
    default:
      throw std::runtime_error(fmt::format("unsupported format character '{}'", c.type));
  }
  if (c.precision && (c.type == 's' || c.type == 'r' || c.type == 'a') && body.size() > *c.precision)
    body.resize(*c.precision);
  const bool is_number = std::string_view("diuxXofFeEgG").find(c.type) != std::string_view::npos;
  if (is_number && c.flags.find('+') != std::string::npos && !body.starts_with('-')) body = "+" + body;
  if (c.width && body.size() < *c.width) {
    const auto pad = *c.width - body.size();
    if (c.flags.find('-') != std::string::npos) {
      body += std::string(pad, ' ');
    } else if (is_number && c.flags.find('0') != std::string::npos) {
      const std::size_t sign = body.starts_with('-') || body.starts_with('+') ? 1 : 0;
      body.insert(sign, std::string(pad, '0'));
    } else {
      body.insert(0, std::string(pad, ' '));
    }
  }
  return body;
}

}  // namespace

std::string python_str(const jinja::value& value) {
  if (value->is_undefined()) return "";
  if (value->is_none()) return "None";
  if (jinja::is_val<jinja::value_string>(value)) return value->as_string().str();
  if (jinja::is_val<jinja::value_bool>(value)) return value->as_bool() ? "True" : "False";
  if (jinja::is_val<jinja::value_int>(value)) return std::to_string(value->as_int());
  if (jinja::is_val<jinja::value_float>(value)) return float_text(value->as_float());
  if (jinja::is_val<jinja::value_array>(value) || jinja::is_val<jinja::value_object>(value))
    return python_repr(value);
  return value->as_repr();
}

std::string python_repr(const jinja::value& value) {
  Active active;
  return repr_of(value, active);
}

jinja::value printed(const jinja::value& value) {
  if (jinja::is_val<jinja::value_string>(value)) return value;
  return jinja::mk_val<jinja::value_string>(jinja::string(python_str(value), holds_conversation_text(value)));
}

jinja::value percent_format(const jinja::value& format, const jinja::value& args, RenderBudget& budget) {
  const std::size_t max_width = budget.limits().max_text_bytes;
  const std::string fmt_text = format->as_string().str();
  const bool by_name = jinja::is_val<jinja::value_object>(args);
  std::vector<jinja::value> positional;
  if (jinja::is_val<jinja::value_tuple>(args)) {
    positional = args->as_array();
  } else if (!by_name) {
    positional = {args};
  }
  std::size_t next = 0;
  std::string out;
  for (std::size_t i = 0; i < fmt_text.size(); ++i) {
    if (fmt_text[i] != '%') {
      out += fmt_text[i];
      continue;
    }
    if (++i >= fmt_text.size()) throw std::runtime_error("incomplete format");
    if (fmt_text[i] == '%') {
      out += '%';
      continue;
    }
    jinja::value arg;
    if (fmt_text[i] == '(') {
      const auto close = fmt_text.find(')', i);
      if (close == std::string::npos) throw std::runtime_error("incomplete format key");
      if (!by_name) throw std::runtime_error("format requires a mapping");
      const auto key = fmt_text.substr(i + 1, close - i - 1);
      jinja::value missing = jinja::mk_val<jinja::value_undefined>(key);
      arg = args->at(key, missing);
      if (arg->is_undefined()) throw std::runtime_error("format: no key '" + key + "'");
      i = close + 1;
    }
    Conversion c;
    while (i < fmt_text.size() && std::string_view("-+ #0").find(fmt_text[i]) != std::string_view::npos)
      c.flags += fmt_text[i++];
    // The whole number is read before it is checked, so the refusal names
    // the width the template asked for.
    auto number = [&]() -> std::optional<std::size_t> {
      constexpr std::size_t kSaturated = std::numeric_limits<std::size_t>::max();
      std::size_t n = 0;
      bool any = false;
      while (i < fmt_text.size() && fmt_text[i] >= '0' && fmt_text[i] <= '9') {
        const auto digit = static_cast<std::size_t>(fmt_text[i++] - '0');
        n = n > (kSaturated - digit) / 10 ? kSaturated : n * 10 + digit;
        any = true;
      }
      if (n > max_width) budget.check_text(n);
      return any ? std::optional(n) : std::nullopt;
    };
    c.width = number();
    if (i < fmt_text.size() && fmt_text[i] == '.') {
      ++i;
      c.precision = number().value_or(0);
    }
    while (i < fmt_text.size() && std::string_view("hlL").find(fmt_text[i]) != std::string_view::npos) ++i;
    if (i >= fmt_text.size()) throw std::runtime_error("incomplete format");
    c.type = fmt_text[i];
    if (!arg && by_name) {
      arg = args;  // a map given to a format without keys is the one argument
    } else if (!arg) {
      if (next >= positional.size()) throw std::runtime_error("not enough arguments for format string");
      arg = positional[next++];
    }
    // Many conversions can each stay within the width limit and still
    // build a string past it: the output is checked before it grows.
    const auto piece = convert(c, arg);
    budget.check_length(out.size() + piece.size());
    out += piece;
  }
  if (!by_name && next < positional.size())
    throw std::runtime_error("not all arguments converted during string formatting");
  const bool from_conversation = holds_conversation_text(format) || holds_conversation_text(args);
  return jinja::mk_val<jinja::value_string>(jinja::string(std::move(out), from_conversation));
}

}  // namespace ardvex::protocol::detail
