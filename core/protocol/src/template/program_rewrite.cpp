#include "template/program_rewrite.hpp"

#include <memory>
#include <stdexcept>

#include "template/template_values.hpp"

namespace ardvex::protocol::detail {
namespace {

// The value handed to a tojson filter, carrying the real operand: the engine
// looks filters up on the value's type, so this type supplies our tojson.
struct tojson_input_t : public jinja::value_t {
  jinja::value inner;
  explicit tojson_input_t(jinja::value v) : inner(std::move(v)) {}
  std::string type() const override { return inner->type(); }
  const jinja::func_builtins& get_builtins() const override {
    static const jinja::func_builtins builtins = {
        {"tojson",
         [](const jinja::func_args& args) -> jinja::value {
           jinja::func_args unwrapped(args.ctx);
           unwrapped.func_name = args.func_name;
           const auto& all = args.get_args();
           unwrapped.push_back(static_cast<const tojson_input_t&>(*all.front()).inner);
           for (std::size_t i = 1; i < all.size(); ++i) unwrapped.push_back(all[i]);
           return tojson_filter(unwrapped);
         }},
    };
    return builtins;
  }
  jinja::hasher unique_hash() const noexcept override { return inner->unique_hash(); }

 protected:
  bool equivalent(const jinja::value_t& other) const override { return *inner == other; }
};

struct tojson_operand : public jinja::expression {
  jinja::statement_ptr operand;
  explicit tojson_operand(jinja::statement_ptr&& op) : operand(std::move(op)) { pos = operand->pos; }
  std::string type() const override { return operand->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    return std::make_shared<tojson_input_t>(operand->execute(ctx));
  }
};

struct python_receiver : public jinja::expression {
  jinja::statement_ptr object;
  explicit python_receiver(jinja::statement_ptr&& obj) : object(std::move(obj)) { pos = object->pos; }
  std::string type() const override { return object->type(); }
  jinja::value execute_impl(jinja::context& ctx) override {
    return with_python_methods(object->execute(ctx));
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

}  // namespace

void prepare_program(jinja::program& program) {
  jinja::context walk_ctx;
  walk_ctx.visitor = [&](bool is_leaf, jinja::statement* node, std::vector<jinja::visitor_pair> children) {
    if (!is_leaf) {
      for (auto& [label, nodes] : children) {
        for (auto* child : nodes) {
          if (child) child->visit(walk_ctx);
        }
      }
    }
    if (auto* filter = dynamic_cast<jinja::filter_expression*>(node)) {
      if (filter->operand && filter_name(filter->filter) == "tojson") {
        filter->operand = std::make_unique<tojson_operand>(std::move(filter->operand));
      }
    } else if (auto* member = dynamic_cast<jinja::member_expression*>(node)) {
      member->object = std::make_unique<defined_object>(std::move(member->object));
      auto* prop = jinja::cast_stmt<jinja::identifier>(member->property);
      if (!member->computed && prop && is_added_string_method(prop->val)) {
        member->object = std::make_unique<python_receiver>(std::move(member->object));
      }
    }
  };
  for (auto& stmt : program.body) stmt->visit(walk_ctx);
}

}  // namespace ardvex::protocol::detail
