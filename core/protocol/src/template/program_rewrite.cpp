#include "template/program_rewrite.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "template/bounded_methods.hpp"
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
  bool into_prompt;  // what it prints goes straight into the prompt
  guarded_statement(jinja::statement_ptr&& node, RenderBudget& b, bool prints_into_prompt)
      : inner(std::move(node)), budget(&b), into_prompt(prints_into_prompt) {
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
    if (into_prompt) budget->add_prompt_piece(v->val_str);
    return v;
  }
};

// The `loop` object of each pass of a lean loop. Its keys, its length, its
// flags and the numbers it shares with the pass before are made once, since
// values are never changed in place: over a long conversation making them
// again for every pass was a large share of the render.
class LoopValues {
 public:
  explicit LoopValues(std::size_t length)
      : length_(length),
        keys_{key("index"), key("index0"), key("revindex"), key("revindex0"), key("first"),
              key("last"), key("length"), key("previtem"), key("nextitem")},
        length_value_(jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(length))),
        yes_(jinja::mk_val<jinja::value_bool>(true)),
        no_(jinja::mk_val<jinja::value_bool>(false)),
        no_previous_(jinja::mk_val<jinja::value_undefined>("previtem")),
        no_next_(jinja::mk_val<jinja::value_undefined>("nextitem")),
        last_index_(number(0)),
        last_revindex0_(number(length)) {}

  jinja::value_object object_for(std::size_t i, const std::vector<jinja::value>& shown) {
    // This pass's index0 is the last pass's index, its revindex the last pass's revindex0.
    const jinja::value index0 = last_index_;
    const jinja::value revindex = last_revindex0_;
    last_index_ = number(i + 1);
    last_revindex0_ = number(length_ - i - 1);
    jinja::value_object loop = jinja::mk_val<jinja::value_object>();
    loop->has_builtins = false;
    const jinja::value values[] = {last_index_,
                                   index0,
                                   revindex,
                                   last_revindex0_,
                                   i == 0 ? yes_ : no_,
                                   i == length_ - 1 ? yes_ : no_,
                                   length_value_,
                                   i > 0 ? shown[i - 1] : no_previous_,
                                   i < length_ - 1 ? shown[i + 1] : no_next_};
    for (std::size_t k = 0; k < std::size(values); ++k) loop->insert(keys_[k], values[k]);
    return loop;
  }

 private:
  static jinja::value key(const char* name) { return jinja::mk_val<jinja::value_string>(std::string(name)); }
  static jinja::value number(std::size_t n) { return jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(n)); }

  std::size_t length_;
  jinja::value keys_[9];
  jinja::value length_value_, yes_, no_, no_previous_, no_next_;
  jinja::value last_index_, last_revindex0_;
};

// A loop without a filter, run as the engine runs it but without the copy of
// the whole scope the engine makes for every item before the first pass
// (only a filter needs one): over a long conversation that copy was most of
// the render. The errors and their order stay the engine's.
struct lean_for : public jinja::statement {
  std::unique_ptr<jinja::for_statement> loop;
  explicit lean_for(std::unique_ptr<jinja::for_statement> node) : loop(std::move(node)) { pos = loop->pos; }
  std::string type() const override { return loop->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    jinja::context scope(ctx);
    jinja::value iterable = loop->iterable->execute(scope);
    if (iterable->is_undefined()) iterable = jinja::mk_val<jinja::value_array>();
    const bool over_object = jinja::is_val<jinja::value_object>(iterable);
    if (!over_object && !jinja::is_val<jinja::value_array>(iterable))
      throw std::runtime_error("Expected iterable or object type in for loop: got " + iterable->type());
    std::vector<jinja::value> items;
    if (over_object) {
      for (auto& member : iterable->as_ordered_object()) items.push_back(jinja::mk_val<jinja::value_tuple>(member));
    } else {
      items = iterable->as_array();
    }
    const auto* name = jinja::cast_stmt<jinja::identifier>(loop->loopvar);
    const auto* names = jinja::cast_stmt<jinja::tuple_literal>(loop->loopvar);
    // What the loop shows as each item (a map's key when one name takes it).
    std::vector<jinja::value> shown;
    shown.reserve(items.size());
    for (const auto& item : items) {
      if (name) {
        shown.push_back(over_object ? item->as_array()[0] : item);
      } else if (names) {
        if (!jinja::is_val<jinja::value_array>(item))
          throw std::runtime_error("Cannot unpack non-iterable type: " + item->type());
        const std::size_t count = item->as_array().size();
        if (names->val.size() != count)
          throw std::runtime_error(std::string("Too ") + (names->val.size() > count ? "few" : "many") +
                                   " items to unpack");
        shown.push_back(item);
      } else {
        throw std::runtime_error("Invalid loop variable(s): " + loop->loopvar->type());
      }
    }

    auto result = jinja::mk_val<jinja::value_array>();
    bool no_iteration = true;
    const std::size_t n = shown.size();
    LoopValues shared(n);
    for (std::size_t i = 0; i < n; ++i) {
      jinja::value_object loop_obj = shared.object_for(i, shown);
      scope.set_val("loop", loop_obj);
      if (name) {
        scope.set_val(name->val, shown[i]);
      } else {
        const auto& parts = items[i]->as_array();
        for (std::size_t j = 0; j < names->val.size(); ++j) {
          const auto* part_name = jinja::cast_stmt<jinja::identifier>(names->val[j]);
          if (!part_name)
            throw std::runtime_error("Cannot unpack non-identifier type: " + names->val[j]->type());
          scope.set_val(part_name->val, parts[j]);
        }
      }
      try {
        for (auto& stmt : loop->body) result->push_back(stmt->execute(scope));
      } catch (const jinja::continue_statement::signal&) {
        continue;
      } catch (const jinja::break_statement::signal&) {
        break;
      }
      no_iteration = false;
    }
    if (no_iteration) {
      for (auto& stmt : loop->default_block) result->push_back(stmt->execute(ctx));
    }
    jinja::value_string text = jinja::mk_val<jinja::value_string>();
    jinja::gather_string_parts_recursive(result, text);
    return text;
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
      budget->check_text(budget->product(text->val_str.length(), times));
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

  // `prints` when the body's text goes straight into the prompt: the main
  // program's, and that of its ifs and loops. An if or a loop prints through
  // its own body's statements; a block's body (set, macro, call, filter)
  // goes to its statement, which prints it.
  void body(jinja::statements& stmts, std::size_t depth, bool prints) {
    for (auto& stmt : stmts) {
      const bool control = jinja::is_stmt<jinja::if_statement>(stmt) || jinja::is_stmt<jinja::for_statement>(stmt);
      prints_ = prints;
      if (dynamic_cast<jinja::expression*>(stmt.get())) {
        expr(stmt, depth + 1);  // `{{ ... }}`
      } else {
        children(*stmt, depth + 1);
      }
      if (auto* loop = jinja::cast_stmt<jinja::for_statement>(stmt);
          loop && !jinja::is_stmt<jinja::select_expression>(loop->iterable)) {
        std::unique_ptr<jinja::for_statement> owned(static_cast<jinja::for_statement*>(stmt.release()));
        stmt = std::make_unique<lean_for>(std::move(owned));
      }
      if (auto* set = jinja::cast_stmt<jinja::set_statement>(stmt);
          set && set->val && jinja::is_stmt<jinja::member_expression>(set->assignee)) {
        std::unique_ptr<jinja::set_statement> owned(static_cast<jinja::set_statement*>(stmt.release()));
        stmt = std::make_unique<nesting_member_set>(std::move(owned), budget_);
      }
      stmt = std::make_unique<guarded_statement>(std::move(stmt), budget_, prints && !control);
    }
  }

 private:
  RenderBudget& budget_;
  bool prints_ = false;  // of the body whose statement is being walked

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
    const bool prints = prints_;
    if (auto* n = dynamic_cast<jinja::if_statement*>(&node)) {
      expr(n->test, depth);
      body(n->body, depth, prints);
      body(n->alternate, depth, prints);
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
      body(n->body, depth, prints);
      body(n->default_block, depth, prints);
      return;
    }
    if (auto* n = dynamic_cast<jinja::set_statement*>(&node)) {
      if (auto* member = jinja::cast_stmt<jinja::member_expression>(n->assignee))
        expr(member->object, depth + 1);
      expr(n->val, depth);
      body(n->body, depth, false);
      return;
    }
    if (auto* n = dynamic_cast<jinja::macro_statement*>(&node)) {
      parameters(n->args, depth);
      body(n->body, depth, false);
      return;
    }
    if (auto* n = dynamic_cast<jinja::call_statement*>(&node)) {
      if (auto* call = jinja::cast_stmt<jinja::call_expression>(n->call)) {
        expr(call->callee, depth + 1);
        exprs(call->args, depth + 1);
      }
      parameters(n->caller_args, depth);
      body(n->body, depth, false);
      return;
    }
    if (auto* n = dynamic_cast<jinja::filter_statement*>(&node)) {
      call_args(n->filter, depth);
      body(n->body, depth, false);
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
        if (const auto name = filter_name(n->filter); name && is_bounded_filter(*name))
          n->operand = bounded_filter_operand(std::move(n->operand), *name, budget_);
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
    if (!n.computed && prop && is_bounded_method(prop->val))
      n.object = bounded_method_receiver(std::move(n.object), prop->val, budget_);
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

void prepare_program(jinja::program& program, RenderBudget& budget, bool prints_into_prompt) {
  Rewriter(budget).body(program.body, 0, prints_into_prompt);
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
        b->add_range_items(length);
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
