#include "template/bounded_methods.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "template/python_text.hpp"
#include "template/template_values.hpp"

namespace ardvex::protocol::detail {
namespace {

// A value standing in for another as the receiver of a method or the input
// of a filter: the engine looks both up on the value's type.
struct stand_in_t : public jinja::value_t {
  jinja::value inner;
  RenderBudget* budget;
  stand_in_t(jinja::value v, RenderBudget& b) : inner(std::move(v)), budget(&b) {}
  std::string type() const override { return inner->type(); }
  jinja::hasher unique_hash() const noexcept override { return inner->unique_hash(); }

 protected:
  bool equivalent(const jinja::value_t& other) const override { return *inner == other; }
};

const stand_in_t& stand_in(const jinja::func_args& args) {
  return static_cast<const stand_in_t&>(*args.get_args().front());
}

// The call's arguments with the stand-in replaced by the value it stands for.
jinja::func_args unwrapped(const jinja::func_args& args) {
  jinja::func_args out(args.ctx);
  out.func_name = args.func_name;
  const auto& all = args.get_args();
  out.push_back(stand_in(args).inner);
  for (std::size_t i = 1; i < all.size(); ++i) out.push_back(all[i]);
  return out;
}

jinja::value engine_builtin(const jinja::value& receiver, const std::string& name,
                            const jinja::func_args& args) {
  const auto& builtins = receiver->get_builtins();
  const auto it = builtins.find(name);
  if (it == builtins.end())
    throw std::runtime_error("Unknown (built-in) filter '" + name + "' for type " + receiver->type());
  return it->second(args);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  if (what.empty()) return text.size() + 1;
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A string whose replace checks the size of its result before building it.
struct bounded_string_t : public jinja::value_string_t {
  RenderBudget* budget;
  bounded_string_t(const jinja::string& v, RenderBudget& b) : jinja::value_string_t(v), budget(&b) {}
  const jinja::func_builtins& get_builtins() const override;
};

jinja::value bounded_replace(const jinja::func_args& args) {
  const auto& engine = jinja::mk_val<jinja::value_string>()->get_builtins();
  const auto* self = dynamic_cast<const bounded_string_t*>(args.get_pos(0).get());
  if (self && args.count() >= 3) {
    const auto text = args.get_pos(0)->as_string().str();
    const auto old_text = args.get_pos(1)->as_string().str();
    const auto new_text = args.get_pos(2)->as_string().str();
    std::size_t n = occurrences(text, old_text);
    if (args.count() >= 4 && jinja::is_val<jinja::value_int>(args.get_pos(3)) &&
        args.get_pos(3)->as_int() >= 0)
      n = std::min<std::size_t>(n, static_cast<std::size_t>(args.get_pos(3)->as_int()));
    if (new_text.size() > old_text.size()) {
      self->budget->check_text(text.size() + self->budget->product(new_text.size() - old_text.size(),
                                                                   static_cast<std::int64_t>(n)));
    }
  }
  return engine.at("replace")(args);
}

// Python's str.join: the joined size is known from the pieces, so it is
// checked before anything is built.
jinja::value bounded_join(const jinja::func_args& args) {
  const auto* self = dynamic_cast<const bounded_string_t*>(args.get_pos(0).get());
  if (self && args.count() == 2 && jinja::is_val<jinja::value_array>(args.get_pos(1))) {
    const auto& items = args.get_pos(1)->as_array();
    const std::size_t separator = args.get_pos(0)->val_str.length();
    std::size_t size = items.empty() ? 0 : self->budget->product(separator, static_cast<std::int64_t>(items.size() - 1));
    for (const auto& item : items) {
      if (jinja::is_val<jinja::value_string>(item)) size += item->val_str.length();
    }
    self->budget->check_text(size);
  }
  const auto plain = jinja::mk_val<jinja::value_string>(args.get_pos(0)->val_str);
  return with_python_methods(plain)->get_builtins().at("join")(args);
}

const jinja::func_builtins& bounded_string_t::get_builtins() const {
  static const jinja::func_builtins merged = [] {
    jinja::func_builtins all = jinja::mk_val<jinja::value_string>()->get_builtins();
    all["replace"] = bounded_replace;
    all["join"] = bounded_join;
    return all;
  }();
  return merged;
}

// Jinja2's join filter: items (or their `attribute`) as Python prints them.
jinja::value python_join(const jinja::func_args& args) {
  auto& budget = *stand_in(args).budget;
  auto plain = unwrapped(args);
  const auto items = plain.get_pos(0);
  const auto delim = plain.get_kwarg_or_pos("d", 1);
  const auto attribute = plain.get_kwarg_or_pos("attribute", 2);
  std::vector<jinja::value> seq;
  if (jinja::is_val<jinja::value_array>(items)) {
    seq = items->as_array();
  } else if (jinja::is_val<jinja::value_string>(items)) {
    return engine_builtin(items, "join", plain);
  } else if (jinja::is_val<jinja::value_object>(items)) {
    for (const auto& [key, v] : items->as_ordered_object()) seq.push_back(key);
  } else {
    throw std::runtime_error("join: cannot join " + items->type());
  }
  const jinja::string separator = delim->is_undefined() ? jinja::string() : printed(delim)->val_str;
  jinja::string out;
  std::size_t size = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    auto item = seq[i];
    if (!attribute->is_undefined()) {
      jinja::value missing = jinja::mk_val<jinja::value_undefined>();
      if (jinja::is_val<jinja::value_int>(attribute) && jinja::is_val<jinja::value_array>(item)) {
        item = item->at(attribute->as_int(), missing);
      } else if (jinja::is_val<jinja::value_object>(item)) {
        item = item->at(attribute, missing);
      }
    }
    const auto piece = printed(item)->val_str;
    size += piece.length() + (i ? separator.length() : 0);
    if (size > budget.limits().max_text_bytes) budget.check_text(size);
    if (i) out.append(separator);
    out.append(piece);
  }
  budget.check_text(size);
  return jinja::mk_val<jinja::value_string>(out);
}

// Jinja2's format filter: `value % args` (keywords make a map).
jinja::value format_filter(const jinja::func_args& args) {
  auto& budget = *stand_in(args).budget;
  auto plain = unwrapped(args);
  const auto format = plain.get_pos(0);
  if (!jinja::is_val<jinja::value_string>(format))
    throw std::runtime_error("format: the format must be a string, not " + format->type());
  std::vector<jinja::value> positional;
  auto named = jinja::mk_val<jinja::value_object>();
  bool any_named = false;
  for (std::size_t i = 1; i < plain.count(); ++i) {
    const auto& a = plain.get_args()[i];
    if (const auto* kwarg = jinja::cast_val<jinja::value_kwarg>(a)) {
      named->insert(kwarg->key, kwarg->val);
      any_named = true;
    } else {
      positional.push_back(a);
    }
  }
  if (any_named && !positional.empty())
    throw std::runtime_error("format: positional and keyword arguments cannot be mixed");
  const jinja::value operands = any_named
                                    ? jinja::value(named)
                                    : jinja::value(jinja::mk_val<jinja::value_tuple>(std::move(positional)));
  auto out = percent_format(format, operands, budget);
  budget.check_text(out->val_str.length());
  return out;
}

jinja::value string_filter(const jinja::func_args& args) {
  auto out = printed(stand_in(args).inner);
  stand_in(args).budget->check_text(out->val_str.length());
  return out;
}

jinja::value tojson_routed(const jinja::func_args& args) {
  auto& budget = *stand_in(args).budget;
  jinja::value out;
  try {
    out = tojson_filter(unwrapped(args), budget.limits().max_text_bytes);
  } catch (const std::length_error& passed) {
    budget.fail(passed.what());
  }
  stand_in(args).budget->check_text(out->val_str.length());
  return out;
}

// list of a string is a list of its characters: checked before it is built.
jinja::value bounded_list(const jinja::func_args& args) {
  const auto& self = stand_in(args);
  if (jinja::is_val<jinja::value_string>(self.inner)) self.budget->check_items(self.inner->val_str.length());
  return engine_builtin(self.inner, "list", unwrapped(args));
}

// indent adds its width to every line: the result is checked before it is built.
jinja::value bounded_indent(const jinja::func_args& args) {
  const auto& self = stand_in(args);
  auto plain = unwrapped(args);
  if (jinja::is_val<jinja::value_string>(self.inner)) {
    const auto width = plain.get_kwarg_or_pos("width", 1);
    std::size_t per_line = 4;
    if (jinja::is_val<jinja::value_int>(width))
      per_line = static_cast<std::size_t>(std::max<std::int64_t>(0, width->as_int()));
    if (jinja::is_val<jinja::value_string>(width)) per_line = width->val_str.length();
    const auto text = self.inner->as_string().str();
    const auto lines = static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
    self.budget->check_text(text.size() + self.budget->product(per_line, static_cast<std::int64_t>(lines)));
  }
  return engine_builtin(self.inner, "indent", plain);
}

struct filter_input_t : public stand_in_t {
  using stand_in_t::stand_in_t;
  const jinja::func_builtins& get_builtins() const override {
    static const jinja::func_builtins builtins = {
        {"tojson", tojson_routed}, {"string", string_filter}, {"join", python_join},
        {"format", format_filter}, {"list", bounded_list},    {"indent", bounded_indent},
    };
    return builtins;
  }
};

bool is_stand_in_filter(const std::string& name) {
  return name == "tojson" || name == "string" || name == "join" || name == "format" || name == "list" ||
         name == "indent";
}

jinja::value_array_t& target_list(const jinja::func_args& args) {
  return const_cast<jinja::value_array_t&>(*jinja::cast_val<jinja::value_array>(stand_in(args).inner));
}

std::int64_t list_index(std::int64_t index, std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  if (index < 0) index = std::max<std::int64_t>(0, index + n);
  return std::min(index, n);
}

// Python's list methods on the list itself (the engine's values are shared).
struct list_receiver_t : public stand_in_t {
  using stand_in_t::stand_in_t;
  const jinja::func_builtins& get_builtins() const override {
    static const jinja::func_builtins builtins = {
        {"append",
         [](const jinja::func_args& args) -> jinja::value {
           args.ensure_count(2, 2);
           auto& list = target_list(args);
           stand_in(args).budget->check_items(list.val_arr.size() + 1);
           stand_in(args).budget->note_nesting(stand_in(args).inner, args.get_pos(1));
           list.val_arr.push_back(args.get_pos(1));
           return jinja::mk_val<jinja::value_none>();
         }},
        {"extend",
         [](const jinja::func_args& args) -> jinja::value {
           args.ensure_count(2, 2);
           auto& list = target_list(args);
           const auto more = args.get_pos(1);
           if (!jinja::is_val<jinja::value_array>(more))
             throw std::runtime_error("extend: argument must be a list, not " + more->type());
           const auto items = more->as_array();  // a copy: the list may extend itself
           stand_in(args).budget->check_items(list.val_arr.size() + items.size());
           for (const auto& item : items) stand_in(args).budget->note_nesting(stand_in(args).inner, item);
           list.val_arr.insert(list.val_arr.end(), items.begin(), items.end());
           return jinja::mk_val<jinja::value_none>();
         }},
        {"insert",
         [](const jinja::func_args& args) -> jinja::value {
           args.ensure_count(3, 3);
           auto& list = target_list(args);
           if (!jinja::is_val<jinja::value_int>(args.get_pos(1)))
             throw std::runtime_error("insert: the index must be an integer");
           stand_in(args).budget->check_items(list.val_arr.size() + 1);
           stand_in(args).budget->note_nesting(stand_in(args).inner, args.get_pos(2));
           const auto at = list_index(args.get_pos(1)->as_int(), list.val_arr.size());
           list.val_arr.insert(list.val_arr.begin() + at, args.get_pos(2));
           return jinja::mk_val<jinja::value_none>();
         }},
        {"pop",
         [](const jinja::func_args& args) -> jinja::value {
           args.ensure_count(1, 2);
           auto& list = target_list(args);
           if (list.val_arr.empty()) throw std::runtime_error("pop from empty list");
           std::int64_t index = args.count() == 2 ? args.get_pos(1)->as_int() : -1;
           return list.pop_at(index);
         }},
    };
    return builtins;
  }
};

bool is_list_method(const std::string& name) {
  return name == "append" || name == "extend" || name == "insert" || name == "pop";
}

// The operand of a filter we provide, or of replace (whose operand the
// engine turns into a string first).
struct filter_operand : public jinja::expression {
  jinja::statement_ptr operand;
  bool replace;
  RenderBudget* budget;
  filter_operand(jinja::statement_ptr&& op, bool is_replace, RenderBudget& b)
      : operand(std::move(op)), replace(is_replace), budget(&b) {
    pos = operand->pos;
  }
  std::string type() const override { return operand->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    auto v = operand->execute(ctx);
    if (replace)
      return v->is_undefined() ? v : std::make_shared<bounded_string_t>(printed(v)->val_str, *budget);
    return std::make_shared<filter_input_t>(std::move(v), *budget);
  }
};

// The receiver of a method call: Python string methods the engine lacks,
// list methods on the list itself, and replace within the budget.
struct method_receiver : public jinja::expression {
  jinja::statement_ptr object;
  std::string method;
  RenderBudget* budget;
  method_receiver(jinja::statement_ptr&& obj, std::string name, RenderBudget& b)
      : object(std::move(obj)), method(std::move(name)), budget(&b) {
    pos = object->pos;
  }
  std::string type() const override { return object->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    auto v = object->execute(ctx);
    if (jinja::is_val<jinja::value_array>(v) && is_list_method(method))
      return std::make_shared<list_receiver_t>(v, *budget);
    if (jinja::is_val<jinja::value_string>(v) && (method == "replace" || method == "join"))
      return std::make_shared<bounded_string_t>(v->val_str, *budget);
    // A split gives at most a piece per character and one more.
    if (jinja::is_val<jinja::value_string>(v) &&
        (method == "split" || method == "rsplit" || method == "splitlines"))
      budget->check_items(v->val_str.length() + 1);
    if (is_added_string_method(method)) return with_python_methods(v);
    return v;
  }
};

}  // namespace

bool is_bounded_filter(const std::string& name) {
  return is_stand_in_filter(name) || name == "replace";
}

jinja::statement_ptr bounded_filter_operand(jinja::statement_ptr&& operand, const std::string& filter,
                                            RenderBudget& budget) {
  return std::make_unique<filter_operand>(std::move(operand), filter == "replace", budget);
}

bool is_bounded_method(const std::string& name) {
  return is_added_string_method(name) || is_list_method(name) || name == "replace";
}

jinja::statement_ptr bounded_method_receiver(jinja::statement_ptr&& object, const std::string& method,
                                             RenderBudget& budget) {
  return std::make_unique<method_receiver>(std::move(object), method, budget);
}

}  // namespace ardvex::protocol::detail
