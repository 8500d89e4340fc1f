#include "punc/postprocess.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "regex/onig_regex.hpp"

namespace ardvex::onnx {

namespace {

bool is_latin_word_piece(std::string_view token) {
  for (unsigned char c : token) {
    if (c == '#' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

std::string_view label_of(std::size_t class_id, const std::vector<std::string>& labels) {
  return class_id < labels.size() ? std::string_view(labels[class_id]) : kNoMarkLabel;
}

// One left-to-right pass, so three spaces in a row become two.
std::string thin_double_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

struct Rule {
  OnigRegex regex;
  std::string replacement;  // "$a" and "$b" insert the named groups
};

// The rule set of the rewrite. The patterns are fixed, so a failure to
// compile one is a defect of this file, not of any input.
struct PostprocessRules {
  std::vector<Rule> rules;
  OnigRegex sentence_start;

  static const PostprocessRules& get() {
    static const PostprocessRules instance = build();
    return instance;
  }

 private:
  static OnigRegex must_compile(std::string_view pattern) {
    auto regex = OnigRegex::compile(pattern);
    if (!regex) throw std::logic_error(regex.error().context);
    return std::move(*regex);
  }

  static PostprocessRules build() {
    struct Mark {
      std::string_view full_width;
      std::string_view ascii;
    };
    static constexpr std::array<Mark, 4> kMarks{
        {{"\uFF0C", ","}, {"\u3002", "."}, {"\uFF1F", "?"}, {"\uFF01", "!"}}};
    std::vector<Rule> rules;
    for (const Mark& m : kMarks) {
      rules.push_back({must_compile(fmt::format("(?P<a>[a-z]){}(?P<b>[a-z])", m.full_width)),
                       fmt::format("$a{} $b", m.ascii)});
    }
    for (const Mark& m : kMarks) {
      rules.push_back(
          {must_compile(fmt::format("^(?P<a>[a-z]+){}", m.full_width)), fmt::format("$a{}", m.ascii)});
    }
    // "\Z" is the very end of the text; "$" would also match before a
    // final line break.
    for (const Mark& m : kMarks) {
      rules.push_back(
          {must_compile(fmt::format("(?P<a> [a-zA-Z']+){}\\Z", m.full_width)), fmt::format("$a{}", m.ascii)});
    }
    for (std::string_view word : {"i", "i'm", "i'd", "i've", "i'll"}) {
      rules.push_back({must_compile(fmt::format("^{} ", word)), fmt::format("I{} ", word.substr(1))});
    }
    for (std::string_view word : {"i", "i'm", "i'd", "i've", "i'll"}) {
      rules.push_back({must_compile(fmt::format(" {} ", word)), fmt::format(" I{} ", word.substr(1))});
    }
    return PostprocessRules{std::move(rules), must_compile("([.!?\u3002\uFF1F\uFF01])\\s+([a-z])")};
  }
};

std::string_view group_text(const RegexMatch& match, std::optional<int> number, std::string_view text) {
  if (!number || static_cast<std::size_t>(*number) >= match.groups.size() || !match.groups[*number])
    return {};
  const ByteSpan span = *match.groups[*number];
  return text.substr(span.begin, span.end - span.begin);
}

std::string expand(const Rule& rule, const RegexMatch& match, std::string_view text) {
  std::string out;
  const std::string& r = rule.replacement;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '$' && i + 1 < r.size() && (r[i + 1] == 'a' || r[i + 1] == 'b')) {
      out += group_text(match, rule.regex.group_number(std::string_view(&r[i + 1], 1)), text);
      ++i;
    } else {
      out.push_back(r[i]);
    }
  }
  return out;
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string assemble_punctuated_text(const std::vector<std::string>& tokens,
                                     std::span<const std::size_t> class_ids,
                                     const std::vector<std::string>& labels) {
  const auto label_at = [&](std::size_t i) {
    return i < class_ids.size() ? label_of(class_ids[i], labels) : kNoMarkLabel;
  };
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    const std::string_view label = label_at(i);
    if (token.starts_with("##")) {
      out.append(token, 2);
    } else if (i > 0 && is_latin_word_piece(token) && is_latin_word_piece(tokens[i - 1]) &&
               label_at(i - 1) == kNoMarkLabel) {
      out.push_back(' ');
      out += token;
    } else {
      out += token;
    }
    if (label != kNoMarkLabel) out += label;
  }
  return thin_double_spaces(out);
}

std::string postprocess_punctuation(std::string_view input, bool capitalise_first) {
  const PostprocessRules& rules = PostprocessRules::get();
  std::string text(input);
  for (const Rule& rule : rules.rules) {
    text = replace_all(rule.regex, text, [&](const RegexMatch& match, std::string_view whole) {
      return expand(rule, match, whole);
    });
  }
  if (capitalise_first && !text.empty()) text[0] = ascii_upper(text[0]);
  return replace_all(rules.sentence_start, text, [](const RegexMatch& match, std::string_view whole) {
    const ByteSpan mark = *match.groups[1];
    const ByteSpan letter = *match.groups[2];
    std::string out(whole.substr(mark.begin, mark.end - mark.begin));
    out.push_back(' ');
    out.push_back(ascii_upper(whole[letter.begin]));
    return out;
  });
}

}  // namespace ardvex::onnx
