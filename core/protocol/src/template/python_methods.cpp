// Python string methods that chat templates call and the engine does not
// provide. Offsets returned to templates count characters, as in Python.
#include <set>
#include <stdexcept>

#include "template/template_values.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol::detail {
namespace {

std::string self_text(const jinja::func_args& args) {
  return args.get_pos(0)->as_string().str();
}

std::string text_arg(const jinja::func_args& args, std::size_t pos) {
  auto v = args.get_pos(pos);
  if (!jinja::is_val<jinja::value_string>(v)) {
    throw std::runtime_error("Function '" + args.func_name + "' expected a string argument, got " +
                             v->type());
  }
  return v->as_string().str();
}

std::size_t char_count(std::string_view s, std::size_t bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes && i < s.size(); ++i) {
    if (text::is_char_boundary(s, i)) ++n;
  }
  return n;
}

// Byte offset of character `index` (negative counts from the end, as in Python).
std::size_t byte_offset(std::string_view s, std::int64_t index) {
  auto total = static_cast<std::int64_t>(char_count(s, s.size()));
  if (index < 0) index = std::max<std::int64_t>(0, total + index);
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!text::is_char_boundary(s, i)) continue;
    if (seen == index) return i;
    ++seen;
  }
  return s.size();
}

// Every character passes `pred`, and there is at least one.
template <class Pred>
jinja::value all_chars(const jinja::func_args& args, Pred pred) {
  args.ensure_count(1, 1);
  auto s = self_text(args);
  if (s.empty()) return jinja::mk_val<jinja::value_bool>(false);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    while (i + len < s.size() && !text::is_char_boundary(s, i + len)) ++len;
    if (!pred(std::string_view(s).substr(i, len))) return jinja::mk_val<jinja::value_bool>(false);
    i += len;
  }
  return jinja::mk_val<jinja::value_bool>(true);
}

bool ascii_digit(std::string_view c) {
  return c.size() == 1 && c[0] >= '0' && c[0] <= '9';
}
bool ascii_letter(std::string_view c) {
  return c.size() == 1 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}
// Characters beyond ASCII count as letters unless they are white space.
bool letter(std::string_view c) {
  return ascii_letter(c) || (c.size() > 1 && text::whitespace_at(c, 0) == 0);
}

// Cased test for ASCII letters: no letter of the other case, at least one of this one.
jinja::value cased(const jinja::func_args& args, bool upper) {
  args.ensure_count(1, 1);
  bool any = false;
  for (char c : self_text(args)) {
    bool lo = c >= 'a' && c <= 'z';
    bool up = c >= 'A' && c <= 'Z';
    if ((upper && lo) || (!upper && up)) return jinja::mk_val<jinja::value_bool>(false);
    any = any || (upper ? up : lo);
  }
  return jinja::mk_val<jinja::value_bool>(any);
}

jinja::value find(const jinja::func_args& args, bool reverse) {
  args.ensure_count(2, 3);
  auto s = self_text(args);
  auto sub = text_arg(args, 1);
  std::size_t start = args.count() > 2 ? byte_offset(s, args.get_pos(2)->as_int()) : 0;
  std::size_t at = reverse ? s.rfind(sub) : s.find(sub, start);
  if (at == std::string::npos || at < start) return jinja::mk_val<jinja::value_int>(-1);
  return jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(char_count(s, at)));
}

jinja::value count(const jinja::func_args& args) {
  args.ensure_count(2, 2);
  auto s = self_text(args);
  auto sub = text_arg(args, 1);
  if (sub.empty())
    return jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(char_count(s, s.size()) + 1));
  std::int64_t n = 0;
  for (auto at = s.find(sub); at != std::string::npos; at = s.find(sub, at + sub.size())) ++n;
  return jinja::mk_val<jinja::value_int>(n);
}

jinja::value join(const jinja::func_args& args) {
  args.ensure_count(2, 2);
  auto sep = self_text(args);
  auto items = args.get_pos(1);
  if (!jinja::is_val<jinja::value_array>(items)) {
    throw std::runtime_error("join: argument must be a list, got " + items->type());
  }
  // The pieces keep their origin, so joined conversation text stays marked.
  jinja::string out;
  bool first = true;
  for (const auto& item : items->as_array()) {
    if (!jinja::is_val<jinja::value_string>(item)) {
      throw std::runtime_error("join: sequence item must be a string, got " + item->type());
    }
    if (!first) out.append(args.get_pos(0)->as_string());
    out.append(item->as_string());
    first = false;
  }
  return jinja::mk_val<jinja::value_string>(out);
}

// Pieces cut out of conversation text are conversation text: the engine's own
// split marks only the last piece.
jinja::value marked_split(const jinja::func_args& args, const char* name) {
  const auto& engine = jinja::mk_val<jinja::value_string>()->get_builtins();
  auto result = engine.at(name)(args);
  if (args.count() == 0 || !holds_conversation_text(args.get_pos(0))) return result;
  auto marked = jinja::mk_val<jinja::value_array>();
  for (const auto& piece : result->as_array()) {
    auto copy = piece->as_string();
    copy.mark_input();
    marked->push_back(jinja::mk_val<jinja::value_string>(copy));
  }
  return marked;
}

jinja::value splitlines(const jinja::func_args& args) {
  args.ensure_count(1, 2);
  auto s = self_text(args);
  const bool from_conversation = holds_conversation_text(args.get_pos(0));
  auto line = [from_conversation](std::string text) {
    return jinja::mk_val<jinja::value_string>(jinja::string(std::move(text), from_conversation));
  };
  bool keepends = args.count() > 1 && args.get_pos(1)->as_bool();
  static const std::string_view kBreaks[] = {
      "\r\n", "\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
  auto out = jinja::mk_val<jinja::value_array>();
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    for (auto br : kBreaks) {
      if (std::string_view(s).substr(i, br.size()) == br) {
        len = br.size();
        break;
      }
    }
    if (len == 0) {
      ++i;
      continue;
    }
    out->push_back(line(s.substr(line_start, i - line_start + (keepends ? len : 0))));
    i += len;
    line_start = i;
  }
  if (line_start < s.size()) out->push_back(line(s.substr(line_start)));
  return out;
}

const jinja::func_builtins& added_methods() {
  static const jinja::func_builtins methods = {
      {"count", count},
      {"find", [](const jinja::func_args& a) { return find(a, false); }},
      {"rfind", [](const jinja::func_args& a) { return find(a, true); }},
      {"join", join},
      {"splitlines", splitlines},
      {"split", [](const jinja::func_args& a) { return marked_split(a, "split"); }},
      {"rsplit", [](const jinja::func_args& a) { return marked_split(a, "rsplit"); }},
      {"islower", [](const jinja::func_args& a) { return cased(a, false); }},
      {"isupper", [](const jinja::func_args& a) { return cased(a, true); }},
      {"isspace",
       [](const jinja::func_args& a) {
         return all_chars(a, [](std::string_view c) { return text::whitespace_at(c, 0) == c.size(); });
       }},
      {"isdigit", [](const jinja::func_args& a) { return all_chars(a, ascii_digit); }},
      {"isnumeric", [](const jinja::func_args& a) { return all_chars(a, ascii_digit); }},
      {"isalpha", [](const jinja::func_args& a) { return all_chars(a, letter); }},
      {"isalnum",
       [](const jinja::func_args& a) {
         return all_chars(a, [](std::string_view c) { return letter(c) || ascii_digit(c); });
       }},
      {"isascii",
       [](const jinja::func_args& a) {
         a.ensure_count(1, 1);
         for (char c : self_text(a)) {
           if (static_cast<unsigned char>(c) >= 0x80) return jinja::mk_val<jinja::value_bool>(false);
         }
         return jinja::mk_val<jinja::value_bool>(true);
       }},
  };
  return methods;
}

// A string that answers the added methods besides the engine's own.
struct python_string_t : public jinja::value_string_t {
  explicit python_string_t(const jinja::string& v) : jinja::value_string_t(v) {}
  const jinja::func_builtins& get_builtins() const override {
    static const jinja::func_builtins merged = [] {
      jinja::func_builtins all = added_methods();
      for (const auto& [name, fn] : jinja::mk_val<jinja::value_string>()->get_builtins())
        all.emplace(name, fn);
      return all;
    }();
    return merged;
  }
};

}  // namespace

bool is_added_string_method(const std::string& name) {
  return added_methods().contains(name);
}

jinja::value with_python_methods(const jinja::value& value) {
  if (!jinja::is_val<jinja::value_string>(value)) return value;
  return std::make_shared<python_string_t>(value->val_str);
}

}  // namespace ardvex::protocol::detail
