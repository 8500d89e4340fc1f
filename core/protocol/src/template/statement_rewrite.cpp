#include "template/statement_rewrite.hpp"

#include <algorithm>
#include <stdexcept>

#include "template/python_text.hpp"
#include "template/source_nesting.hpp"

namespace ardvex::protocol::detail {
namespace {

using Tokens = std::vector<jinja::token>;

constexpr std::string_view kDiscardName = "__ardvex_do";
constexpr std::string_view kEscapeName = "__ardvex_escape";
constexpr std::string_view kScopePrefix = "__ardvex_scope_";

bool is_statement(const Tokens& tokens, std::size_t at, std::string_view name) {
  return at + 1 < tokens.size() && tokens[at].t == jinja::token::open_statement &&
         tokens[at + 1].t == jinja::token::identifier && tokens[at + 1].value == name;
}

// The index of the "%}" that closes the tag opened at `at`.
std::size_t tag_end(const Tokens& tokens, std::size_t at, std::string_view name) {
  for (std::size_t i = at; i < tokens.size(); ++i) {
    if (tokens[i].t == jinja::token::close_statement) return i;
  }
  throw std::runtime_error("syntax error: unclosed '" + std::string(name) + "' tag");
}

// The index of the `{% end<name> %}` that matches the tag opened at `at`.
std::size_t matching_end(const Tokens& tokens, std::size_t at, const std::string& name) {
  const std::string end_name = "end" + name;
  int depth = 0;
  for (std::size_t i = at; i < tokens.size(); ++i) {
    if (is_statement(tokens, i, name)) ++depth;
    if (is_statement(tokens, i, end_name) && --depth == 0) return i;
  }
  throw std::runtime_error("syntax error: '" + name + "' without '" + end_name + "'");
}

// Splits the tokens of a tag's arguments at the commas outside brackets.
std::vector<Tokens> split_at_commas(const Tokens& tokens) {
  std::vector<Tokens> parts;
  if (tokens.empty()) return parts;
  parts.emplace_back();
  int depth = 0;
  for (const auto& t : tokens) {
    switch (t.t) {
      case jinja::token::open_paren:
      case jinja::token::open_square_bracket:
      case jinja::token::open_curly_bracket:
        ++depth;
        break;
      case jinja::token::close_paren:
      case jinja::token::close_square_bracket:
      case jinja::token::close_curly_bracket:
        --depth;
        break;
      case jinja::token::comma:
        if (depth == 0) {
          parts.emplace_back();
          continue;
        }
        break;
      default:
        break;
    }
    parts.back().push_back(t);
  }
  return parts;
}

jinja::token make_token(jinja::token::type type, std::string value, std::size_t pos) {
  return jinja::token{type, std::move(value), pos};
}

// `{{ x }}` becomes `{{ __ardvex_escape(x) }}` unless x ends in `| safe`.
Tokens escape_expressions(const Tokens& tokens) {
  Tokens out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].t != jinja::token::open_expression) {
      out.push_back(tokens[i]);
      continue;
    }
    std::size_t close = i + 1;
    while (close < tokens.size() && tokens[close].t != jinja::token::close_expression) ++close;
    if (close >= tokens.size()) throw std::runtime_error("syntax error: unclosed expression");
    const bool safe = close >= i + 3 && tokens[close - 2].t == jinja::token::pipe &&
                      tokens[close - 1].t == jinja::token::identifier && tokens[close - 1].value == "safe";
    out.push_back(tokens[i]);
    const auto pos = tokens[i].pos;
    if (!safe) {
      out.push_back(make_token(jinja::token::identifier, std::string(kEscapeName), pos));
      out.push_back(make_token(jinja::token::open_paren, "(", pos));
    }
    out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1,
               tokens.begin() + static_cast<std::ptrdiff_t>(close));
    if (!safe) out.push_back(make_token(jinja::token::close_paren, ")", pos));
    out.push_back(tokens[close]);
    i = close;
  }
  return out;
}

bool autoescape_value(const Tokens& args) {
  if (args.size() == 1 && args[0].t == jinja::token::identifier) {
    const auto& v = args[0].value;
    if (v == "true" || v == "True") return true;
    if (v == "false" || v == "False") return false;
  }
  throw std::runtime_error("syntax error: autoescape takes true or false here");
}

class Rewriter {
 public:
  Rewriter(const std::string& source, ParsedTemplate& parsed) : source_(source), parsed_(parsed) {}

  Tokens rewrite(const Tokens& tokens) {
    Tokens out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (is_statement(tokens, i, "do")) {
        const auto close = tag_end(tokens, i, "do");
        const auto pos = tokens[i].pos;
        out.push_back(tokens[i]);
        out.push_back(make_token(jinja::token::identifier, "set", pos));
        out.push_back(make_token(jinja::token::identifier, std::string(kDiscardName), pos));
        out.push_back(make_token(jinja::token::equals, "=", pos));
        out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                   tokens.begin() + static_cast<std::ptrdiff_t>(close) + 1);
        i = close;
        continue;
      }
      const auto kind = scoped_kind(tokens, i);
      if (!kind) {
        out.push_back(tokens[i]);
        continue;
      }
      const auto close = tag_end(tokens, i, *kind);
      const auto end = matching_end(tokens, i, *kind);
      const auto end_close = tag_end(tokens, end, "end" + *kind);
      const Tokens args(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        tokens.begin() + static_cast<std::ptrdiff_t>(close));
      Tokens body(tokens.begin() + static_cast<std::ptrdiff_t>(close) + 1,
                  tokens.begin() + static_cast<std::ptrdiff_t>(end));
      auto scoped = std::make_unique<ScopedBody>();
      std::vector<Tokens> values;
      if (*kind == "with") {
        for (auto& target : split_at_commas(args)) {
          if (target.size() < 3 || target[0].t != jinja::token::identifier ||
              target[1].t != jinja::token::equals)
            throw std::runtime_error("syntax error: 'with' expects name = value");
          scoped->names.push_back(target[0].value);
          values.emplace_back(target.begin() + 2, target.end());
        }
      } else if (*kind == "block") {
        if (args.empty() || args[0].t != jinja::token::identifier)
          throw std::runtime_error("syntax error: 'block' expects a name");
        scoped->sees_only_top_level = std::ranges::none_of(args, [](const jinja::token& t) {
          return t.t == jinja::token::identifier && t.value == "scoped";
        });
      } else if (autoescape_value(args)) {
        body = escape_expressions(body);
      }
      scoped->function_name = std::string(kScopePrefix) + std::to_string(parsed_.bodies.size());
      const std::string name = scoped->function_name;
      auto* kept = scoped.get();
      parsed_.bodies.push_back(std::move(scoped));
      kept->program = jinja::parse_from_tokens(jinja::lexer_result{rewrite(body), source_});

      const auto pos = tokens[i].pos;
      out.push_back(make_token(jinja::token::open_expression, "{{", pos));
      out.push_back(make_token(jinja::token::identifier, name, pos));
      out.push_back(make_token(jinja::token::open_paren, "(", pos));
      for (std::size_t v = 0; v < values.size(); ++v) {
        if (v > 0) out.push_back(make_token(jinja::token::comma, ",", pos));
        out.insert(out.end(), values[v].begin(), values[v].end());
      }
      out.push_back(make_token(jinja::token::close_paren, ")", pos));
      out.push_back(make_token(jinja::token::close_expression, "}}", pos));
      i = end_close;
    }
    return out;
  }

 private:
  static std::optional<std::string> scoped_kind(const Tokens& tokens, std::size_t at) {
    for (const char* kind : {"with", "block", "autoescape"}) {
      if (is_statement(tokens, at, kind)) return kind;
    }
    return std::nullopt;
  }

  const std::string& source_;
  ParsedTemplate& parsed_;
};

jinja::value escape_html(const jinja::func_args& args) {
  auto v = args.get_pos(0);
  if (v->is_undefined()) return v;
  v = printed(v);  // escaped as Jinja2 prints it
  jinja::string out;
  for (const auto& part : v->as_string().parts) {
    std::string escaped;
    for (char c : part.val) {
      switch (c) {
        case '&':
          escaped += "&amp;";
          break;
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '"':
          escaped += "&#34;";
          break;
        case '\'':
          escaped += "&#39;";
          break;
        default:
          escaped += c;
      }
    }
    out.append(jinja::string(escaped, part.is_input));
  }
  return jinja::mk_val<jinja::value_string>(out);
}

}  // namespace

ParsedTemplate parse_template(const std::string& source, RenderBudget& budget) {
  ParsedTemplate parsed;
  jinja::lexer lexer;
  auto lexed = lexer.tokenize(source);
  const auto nesting = source_nesting(lexed.tokens);
  budget.check_nesting(nesting.depth, nesting.longest_tag);
  Rewriter rewriter(lexed.source, parsed);
  lexed.tokens = rewriter.rewrite(lexed.tokens);
  parsed.program = jinja::parse_from_tokens(lexed);
  return parsed;
}

std::vector<jinja::program*> all_programs(ParsedTemplate& parsed) {
  std::vector<jinja::program*> out{&parsed.program};
  for (auto& body : parsed.bodies) out.push_back(&body->program);
  return out;
}

void define_scoped_bodies(const ParsedTemplate& parsed, jinja::context& root) {
  if (parsed.bodies.empty()) return;
  root.set_val(std::string(kEscapeName),
               jinja::mk_val<jinja::value_func>(std::string(kEscapeName), escape_html));
  for (const auto& body : parsed.bodies) {
    const ScopedBody* scoped = body.get();
    auto run = [scoped, &root](const jinja::func_args& args) -> jinja::value {
      jinja::context scope(scoped->sees_only_top_level ? root : args.ctx);
      for (std::size_t i = 0; i < scoped->names.size(); ++i) scope.set_val(scoped->names[i], args.get_pos(i));
      auto results = jinja::mk_val<jinja::value_array>();
      for (const auto& stmt : scoped->program.body) results->push_back(stmt->execute(scope));
      return jinja::runtime::gather_string_parts(results);
    };
    root.set_val(scoped->function_name, jinja::mk_val<jinja::value_func>(scoped->function_name, run));
  }
}

}  // namespace ardvex::protocol::detail
