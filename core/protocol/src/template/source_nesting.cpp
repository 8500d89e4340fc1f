#include "template/source_nesting.hpp"

#include <algorithm>
#include <string_view>

namespace ardvex::protocol::detail {
namespace {

using Token = jinja::token;

bool opens_block(std::string_view word) {
  static constexpr std::string_view kOpeners[] = {"if",   "for",   "macro",      "call", "filter",
                                                  "with", "block", "autoescape", "raw",  "generation"};
  return std::ranges::find(kOpeners, word) != std::end(kOpeners);
}

// `{% set x %}...{% endset %}` opens a block; `{% set x = ... %}` does not.
bool set_opens_block(const std::vector<Token>& tokens, std::size_t i) {
  for (; i < tokens.size() && tokens[i].t != Token::close_statement; ++i) {
    if (tokens[i].t == Token::equals) return false;
  }
  return true;
}

}  // namespace

SourceNesting source_nesting(const std::vector<Token>& tokens) {
  SourceNesting out;
  std::vector<std::size_t> blocks;  // per open block: 1, plus one per elif
  std::size_t blocks_depth = 0;
  bool in_tag = false;
  bool first_word = false;
  std::size_t tag_tokens = 0;
  std::size_t brackets = 0;
  std::size_t chained = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& tok = tokens[i];
    switch (tok.t) {
      case Token::open_statement:
      case Token::open_expression:
        in_tag = true;
        first_word = tok.t == Token::open_statement;
        tag_tokens = brackets = chained = 0;
        continue;
      case Token::close_statement:
      case Token::close_expression:
        in_tag = false;
        continue;
      default:
        break;
    }
    if (!in_tag) continue;
    ++tag_tokens;
    out.longest_tag = std::max(out.longest_tag, tag_tokens);
    if (tok.t == Token::identifier && first_word) {
      first_word = false;
      const std::string_view word = tok.value;
      if (opens_block(word) || (word == "set" && set_opens_block(tokens, i))) {
        blocks.push_back(1);
        ++blocks_depth;
      } else if (word == "elif" && !blocks.empty()) {
        ++blocks.back();
        ++blocks_depth;
      } else if (word.starts_with("end") && !blocks.empty()) {
        blocks_depth -= blocks.back();
        blocks.pop_back();
      }
      continue;
    }
    first_word = false;
    switch (tok.t) {
      case Token::open_paren:
      case Token::open_square_bracket:
      case Token::open_curly_bracket:
        ++brackets;
        // A call on a call's result nests again: f()() and a.b().c().
        if (tok.t == Token::open_paren && i >= 1 &&
            (tokens[i - 1].t == Token::close_paren ||
             (i >= 3 && tokens[i - 2].t == Token::dot && tokens[i - 3].t == Token::close_paren)))
          ++chained;
        break;
      case Token::close_paren:
      case Token::close_square_bracket:
      case Token::close_curly_bracket:
        if (brackets > 0) --brackets;
        break;
      case Token::unary_operator:
        ++chained;
        break;
      case Token::identifier:
        if (tok.value == "not" || tok.value == "if" || tok.value == "else") ++chained;
        break;
      default:
        break;
    }
    out.depth = std::max(out.depth, blocks_depth + brackets + chained);
  }
  out.depth = std::max(out.depth, blocks_depth);
  return out;
}

}  // namespace ardvex::protocol::detail
