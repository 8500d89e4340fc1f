#include "template/program_rewrite.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "template/python_text.hpp"
#include "template/template_values.hpp"

namespace ardvex::protocol::detail {
namespace {

// A statement tree deeper than this is refused before it runs; the source
// check of nesting keeps real templates far below it.
constexpr std::size_t kMaxTreeDepth = 20'000;

// ---------------------------------------------------------------------------
// Guards around the engine's nodes.

// An expression evaluated under the budget: one step, one level, and the
// size of what it gave.
struct guarded_expression : public jinja::expression {
  jinja::statement_ptr inner;
  RenderBudget* budget;
  guarded_expression(jinja::statement_ptr&& node, RenderBudget& b) : inner(std::move(node)), budget(&b) {
    pos = inner->pos;
  }
  std::string type() const override { return inner->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    budget->step();
    BudgetLevel level(*budget);
    auto v = inner->execute(ctx);
    budget->check_value(v);
    return v;
  }
};

// A statement of a body: what it prints is Jinja2's text of its value, and
// counts against the text the render may build.
struct guarded_statement : public jinja::statement {
  jinja::statement_ptr inner;
  RenderBudget* budget;
  guarded_statement(jinja::statement_ptr&& node, RenderBudget& b) : inner(std::move(node)), budget(&b) {
    pos = inner->pos;
  }
  std::string type() const override { return inner->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    budget->step();
    BudgetLevel level(*budget);
    auto v = inner->execute(ctx);
    if (v->is_undefined()) return v;
    v = printed(v);
    budget->add_printed(v->val_str.length());
    return v;
  }
};

// What a loop iterates over: its length counts against the iterations.
struct counted_iterable : public jinja::expression {
  jinja::statement_ptr inner;
  RenderBudget* budget;
  counted_iterable(jinja::statement_ptr&& node, RenderBudget& b) : inner(std::move(node)), budget(&b) {
    pos = inner->pos;
  }
  std::string type() const override { return inner->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    auto v = inner->execute(ctx);
    if (jinja::is_val<jinja::value_array>(v)) {
      budget->add_iterations(v->as_array().size());
    } else if (jinja::is_val<jinja::value_object>(v)) {
      budget->add_iterations(v->as_ordered_object().size());
    }
    return v;
  }
};

// A value computed beforehand, handed to an engine node as its operand.
struct preset_value : public jinja::expression {
  jinja::value* slot;
  explicit preset_value(jinja::value* s) : slot(s) {}
  std::string type() const override { return "Value"; }
  jinja::value execute_impl(jinja::context&) override { return *slot; }
};

std::size_t checked_product(std::size_t a, std::int64_t n, RenderBudget& budget) {
  if (n <= 0 || a == 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  if (a > std::numeric_limits<std::size_t>::max() / count)
    budget.check_text(std::numeric_limits<std::size_t>::max());
  return a * count;
}

// Appends `from` to `to`, merging neighbouring parts of the same origin, so
// that a string built by repeated concatenation stays a few parts.
void append_merged(jinja::string& to, const jinja::string& from) {
  for (const auto& part : from.parts) {
    if (part.val.empty()) continue;
    if (!to.parts.empty() && to.parts.back().is_input == part.is_input) {
      to.parts.back().val += part.val;
    } else {
      to.parts.push_back(part);
    }
  }
}

jinja::string joined(const jinja::value& left, const jinja::value& right) {
  jinja::string out;
  append_merged(out, printed(left)->val_str);
  append_merged(out, printed(right)->val_str);
  return out;
}

// `~`, `+`, `*` and `%`: the sizes of what they build are checked before it
// is built; `~` and `%` on strings give Jinja2's text.
struct bounded_binary : public jinja::expression {
  std::unique_ptr<jinja::binary_expression> inner;
  jinja::statement_ptr left;
  jinja::statement_ptr right;
  jinja::value left_val;
  jinja::value right_val;
  RenderBudget* budget;

  bounded_binary(std::unique_ptr<jinja::binary_expression> node, RenderBudget& b)
      : inner(std::move(node)), budget(&b) {
    pos = inner->pos;
    left = std::move(inner->left);
    right = std::move(inner->right);
    inner->left = std::make_unique<preset_value>(&left_val);
    inner->right = std::make_unique<preset_value>(&right_val);
  }
  std::string type() const override { return inner->type(); }

  jinja::value execute_impl(jinja::context& ctx) override {
    auto l = left->execute(ctx);
    auto r = right->execute(ctx);
    const auto& op = inner->op.value;
    const bool l_str = jinja::is_val<jinja::value_string>(l);
    const bool r_str = jinja::is_val<jinja::value_string>(r);
    if (op == "~") {
      budget->check_text(printed(l)->val_str.length() + printed(r)->val_str.length());
      return jinja::mk_val<jinja::value_string>(joined(l, r));
    }
    if (op == "*" && (l_str || r_str) &&
        (jinja::is_val<jinja::value_int>(l) || jinja::is_val<jinja::value_int>(r))) {
      const auto& text = l_str ? l : r;
      const auto times = (l_str ? r : l)->as_int();
      budget->check_text(checked_product(text->val_str.length(), times, *budget));
      const auto piece = text->as_string().str();
      std::string out;
      out.reserve(piece.size() * static_cast<std::size_t>(std::max<std::int64_t>(0, times)));
      for (std::int64_t i = 0; i < times; ++i) out += piece;
      return jinja::mk_val<jinja::value_string>(jinja::string(std::move(out), holds_conversation_text(text)));
    }
    if (op == "%" && l_str) {
      auto out = percent_format(l, r, *budget);
      budget->check_text(out->val_str.length());
      return out;
    }
    // As in Python, `+` joins a string only to a string.
    if (op == "+" && l_str != r_str) {
      const auto& other = l_str ? r : l;
      throw std::runtime_error("can only concatenate str (not \"" + other->type() + "\") to str");
    }
    if (op == "+" && l_str && r_str) {
      budget->check_text(l->val_str.length() + r->val_str.length());
      return jinja::mk_val<jinja::value_string>(joined(l, r));
    }
    if (op == "+" && jinja::is_val<jinja::value_array>(l) && jinja::is_val<jinja::value_array>(r))
      budget->check_items(l->as_array().size() + r->as_array().size());
    left_val = std::move(l);
    right_val = std::move(r);
    return inner->execute(ctx);
  }
};

// A list, tuple or map literal: how deeply it nests what it holds is noted.
struct nesting_literal : public jinja::expression {
  jinja::statement_ptr inner;
  RenderBudget* budget;
  nesting_literal(jinja::statement_ptr&& node, RenderBudget& b) : inner(std::move(node)), budget(&b) {
    pos = inner->pos;
  }
  std::string type() const override { return inner->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    auto v = inner->execute(ctx);
    if (jinja::is_val<jinja::value_array>(v)) {
      for (const auto& item : v->as_array()) budget->note_nesting(v, item);
    } else if (jinja::is_val<jinja::value_object>(v)) {
      for (const auto& [key, item] : v->as_ordered_object()) budget->note_nesting(v, item);
    }
    return v;
  }
};

// `{% set obj.attr = value %}`: the object and the value are computed here,
// so the nesting the assignment makes is noted, and handed to the engine's
// assignment.
struct nesting_member_set : public jinja::statement {
  std::unique_ptr<jinja::set_statement> inner;
  jinja::statement_ptr object;
  jinja::statement_ptr value;
  jinja::value object_val;
  jinja::value value_val;
  RenderBudget* budget;
  nesting_member_set(std::unique_ptr<jinja::set_statement> node, RenderBudget& b)
      : inner(std::move(node)), budget(&b) {
    pos = inner->pos;
    auto* member = jinja::cast_stmt<jinja::member_expression>(inner->assignee);
    object = std::move(member->object);
    member->object = std::make_unique<preset_value>(&object_val);
    value = std::move(inner->val);
    inner->val = std::make_unique<preset_value>(&value_val);
  }
  std::string type() const override { return inner->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    value_val = value->execute(ctx);
    object_val = object->execute(ctx);
    budget->note_nesting(object_val, value_val);
    return inner->execute(ctx);
  }
};

// ---------------------------------------------------------------------------
// Receivers and filter operands that bring methods and filters of our own.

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
      self->budget->check_text(text.size() + checked_product(new_text.size() - old_text.size(),
                                                             static_cast<std::int64_t>(n), *self->budget));
    }
  }
  return engine.at("replace")(args);
}

const jinja::func_builtins& bounded_string_t::get_builtins() const {
  static const jinja::func_builtins merged = [] {
    jinja::func_builtins all = jinja::mk_val<jinja::value_string>()->get_builtins();
    all["replace"] = bounded_replace;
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
  } catch (const std::length_error&) {
    budget.check_text(std::numeric_limits<std::size_t>::max());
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
    self.budget->check_text(text.size() +
                            checked_product(per_line, static_cast<std::int64_t>(lines), *self.budget));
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

bool is_routed_filter(const std::string& name) {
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
    if (jinja::is_val<jinja::value_string>(v) && method == "replace")
      return std::make_shared<bounded_string_t>(v->val_str, *budget);
    if (is_added_string_method(method)) return with_python_methods(v);
    return v;
  }
};

// Reading an attribute or item of an undefined value is an error, as in
// Jinja2; the engine alone would quietly give another undefined value.
struct defined_object : public jinja::expression {
  jinja::statement_ptr object;
  explicit defined_object(jinja::statement_ptr&& obj) : object(std::move(obj)) { pos = object->pos; }
  std::string type() const override { return object->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    auto v = object->execute(ctx);
    if (v->is_undefined()) {
      const auto* undefined = jinja::cast_val<jinja::value_undefined>(v);
      std::string name = undefined && !undefined->hint.empty() ? "'" + undefined->hint + "'" : "value";
      throw std::runtime_error("undefined value: " + name + " is undefined, its attributes cannot be read");
    }
    return v;
  }
};

std::optional<std::string> filter_name(const jinja::statement_ptr& filter) {
  if (auto id = jinja::cast_stmt<jinja::identifier>(filter)) return id->val;
  if (auto call = jinja::cast_stmt<jinja::call_expression>(filter)) {
    if (auto id = jinja::cast_stmt<jinja::identifier>(call->callee)) return id->val;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The walk over the tree.

class Rewriter {
 public:
  explicit Rewriter(RenderBudget& budget) : budget_(budget) {}

  void body(jinja::statements& stmts, std::size_t depth) {
    for (auto& stmt : stmts) {
      if (dynamic_cast<jinja::expression*>(stmt.get())) {
        expr(stmt, depth + 1);  // `{{ ... }}`
      } else {
        children(*stmt, depth + 1);
      }
      if (auto* set = jinja::cast_stmt<jinja::set_statement>(stmt);
          set && set->val && jinja::is_stmt<jinja::member_expression>(set->assignee)) {
        std::unique_ptr<jinja::set_statement> owned(static_cast<jinja::set_statement*>(stmt.release()));
        stmt = std::make_unique<nesting_member_set>(std::move(owned), budget_);
      }
      stmt = std::make_unique<guarded_statement>(std::move(stmt), budget_);
    }
  }

 private:
  RenderBudget& budget_;

  // An expression slot: its own tree first, then the node itself.
  void expr(jinja::statement_ptr& slot, std::size_t depth) {
    if (!slot) return;
    children(*slot, depth + 1);
    if (jinja::is_stmt<jinja::array_literal>(slot) || jinja::is_stmt<jinja::tuple_literal>(slot) ||
        jinja::is_stmt<jinja::object_literal>(slot)) {
      slot = std::make_unique<nesting_literal>(std::move(slot), budget_);
    } else if (auto* bin = jinja::cast_stmt<jinja::binary_expression>(slot)) {
      const auto& op = bin->op.value;
      if (op == "~" || op == "+" || op == "*" || op == "%") {
        std::unique_ptr<jinja::binary_expression> owned(
            static_cast<jinja::binary_expression*>(slot.release()));
        slot = std::make_unique<bounded_binary>(std::move(owned), budget_);
      }
    }
    slot = std::make_unique<guarded_expression>(std::move(slot), budget_);
  }

  void exprs(jinja::statements& list, std::size_t depth) {
    for (auto& e : list) expr(e, depth);
  }

  // The arguments of a call the engine takes apart itself (a filter's or a
  // test's): its callee stays as it is.
  void call_args(jinja::statement_ptr& node, std::size_t depth) {
    if (auto* call = jinja::cast_stmt<jinja::call_expression>(node)) exprs(call->args, depth + 1);
  }

  // Parameters whose defaults are expressions; the names stay as they are.
  void parameters(jinja::statements& params, std::size_t depth) {
    for (auto& p : params) {
      if (auto* kwarg = jinja::cast_stmt<jinja::keyword_argument_expression>(p)) expr(kwarg->val, depth + 1);
    }
  }

  void children(jinja::statement& node, std::size_t depth) {
    if (depth > kMaxTreeDepth) budget_.fail(fmt::format("模板嵌套超过 {} 层", kMaxTreeDepth));
    if (auto* n = dynamic_cast<jinja::if_statement*>(&node)) {
      expr(n->test, depth);
      body(n->body, depth);
      body(n->alternate, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::for_statement*>(&node)) {
      // The engine tells a filtered loop by the iterable's type.
      if (auto* select = jinja::cast_stmt<jinja::select_expression>(n->iterable)) {
        expr(select->lhs, depth + 1);
        select->lhs = std::make_unique<counted_iterable>(std::move(select->lhs), budget_);
        expr(select->test, depth + 1);
      } else {
        expr(n->iterable, depth);
        n->iterable = std::make_unique<counted_iterable>(std::move(n->iterable), budget_);
      }
      body(n->body, depth);
      body(n->default_block, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::set_statement*>(&node)) {
      if (auto* member = jinja::cast_stmt<jinja::member_expression>(n->assignee))
        expr(member->object, depth + 1);
      expr(n->val, depth);
      body(n->body, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::macro_statement*>(&node)) {
      parameters(n->args, depth);
      body(n->body, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::call_statement*>(&node)) {
      if (auto* call = jinja::cast_stmt<jinja::call_expression>(n->call)) {
        expr(call->callee, depth + 1);
        exprs(call->args, depth + 1);
      }
      parameters(n->caller_args, depth);
      body(n->body, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::filter_statement*>(&node)) {
      call_args(n->filter, depth);
      body(n->body, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::member_expression*>(&node)) {
      member(*n, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::call_expression*>(&node)) {
      expr(n->callee, depth);
      exprs(n->args, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::binary_expression*>(&node)) {
      expr(n->left, depth);
      expr(n->right, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::filter_expression*>(&node)) {
      expr(n->operand, depth);
      call_args(n->filter, depth);
      if (n->operand) {
        if (const auto name = filter_name(n->filter); name && (is_routed_filter(*name) || *name == "replace"))
          n->operand = std::make_unique<filter_operand>(std::move(n->operand), *name == "replace", budget_);
      }
      return;
    }
    if (auto* n = dynamic_cast<jinja::select_expression*>(&node)) {
      expr(n->lhs, depth);
      expr(n->test, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::test_expression*>(&node)) {
      expr(n->operand, depth);
      call_args(n->test, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::unary_expression*>(&node)) {
      expr(n->argument, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::keyword_argument_expression*>(&node)) {
      expr(n->val, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::spread_expression*>(&node)) {
      expr(n->argument, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::ternary_expression*>(&node)) {
      expr(n->condition, depth);
      expr(n->true_expr, depth);
      expr(n->false_expr, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::array_literal*>(&node)) {
      exprs(n->val, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::tuple_literal*>(&node)) {
      exprs(n->val, depth);
      return;
    }
    if (auto* n = dynamic_cast<jinja::object_literal*>(&node)) {
      for (auto& [key, value] : n->val) {
        expr(key, depth);
        expr(value, depth);
      }
    }
  }

  void member(jinja::member_expression& n, std::size_t depth) {
    expr(n.object, depth);
    if (n.computed) {
      if (auto* slice = jinja::cast_stmt<jinja::slice_expression>(n.property)) {
        expr(slice->start_expr, depth + 1);
        expr(slice->stop_expr, depth + 1);
        expr(slice->step_expr, depth + 1);
      } else {
        expr(n.property, depth);
      }
    }
    n.object = std::make_unique<defined_object>(std::move(n.object));
    auto* prop = jinja::cast_stmt<jinja::identifier>(n.property);
    if (!n.computed && prop &&
        (is_added_string_method(prop->val) || is_list_method(prop->val) || prop->val == "replace")) {
      n.object = std::make_unique<method_receiver>(std::move(n.object), prop->val, budget_);
    }
  }
};

// The number of items of range(start, stop, step), whatever the operands.
__extension__ using Wide = __int128;

std::size_t range_length(std::int64_t start, std::int64_t stop, std::int64_t step) {
  const Wide a = start, b = stop, s = step;
  Wide n = 0;
  if (s > 0 && a < b) n = (b - a - 1) / s + 1;
  if (s < 0 && a > b) n = (a - b - 1) / -s + 1;
  return n > static_cast<Wide>(std::numeric_limits<std::size_t>::max())
             ? std::numeric_limits<std::size_t>::max()
             : static_cast<std::size_t>(n);
}

}  // namespace

void prepare_program(jinja::program& program, RenderBudget& budget) {
  Rewriter(budget).body(program.body, 0);
}

void define_bounded_globals(jinja::context& ctx, RenderBudget& budget) {
  RenderBudget* b = &budget;
  ctx.set_val(
      "range", jinja::mk_val<jinja::value_func>("range", [b](const jinja::func_args& args) -> jinja::value {
        args.ensure_count(1, 3);
        args.ensure_vals<jinja::value_int, jinja::value_int, jinja::value_int>(true, false, false);
        std::int64_t start = 0;
        std::int64_t stop = args.get_pos(0)->as_int();
        std::int64_t step = 1;
        if (args.count() >= 2) {
          start = stop;
          stop = args.get_pos(1)->as_int();
        }
        if (args.count() == 3) step = args.get_pos(2)->as_int();
        if (step == 0) throw std::runtime_error("range() arg 3 must not be zero");
        const auto length = range_length(start, stop, step);
        b->check_items(length);
        auto out = jinja::mk_val<jinja::value_array>();
        out->val_arr.reserve(length);
        for (std::size_t i = 0; i < length; ++i)
          out->push_back(jinja::mk_val<jinja::value_int>(start + static_cast<std::int64_t>(i) * step));
        return out;
      }));
  ctx.set_val("namespace", jinja::mk_val<jinja::value_func>(
                               "namespace", [b](const jinja::func_args& args) -> jinja::value {
                                 auto out = jinja::mk_val<jinja::value_object>();
                                 out->has_builtins = false;
                                 const jinja::value made = out;
                                 for (const auto& arg : args.get_args()) {
                                   const auto* kwarg = jinja::cast_val<jinja::value_kwarg>(arg);
                                   if (!kwarg)
                                     throw std::runtime_error("namespace() takes keyword arguments only");
                                   b->note_nesting(made, kwarg->val);
                                   out->insert(kwarg->key, kwarg->val);
                                 }
                                 return out;
                               }));
}

}  // namespace ardvex::protocol::detail
