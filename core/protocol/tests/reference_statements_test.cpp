// The statements the engine's parser lacks (do, with, block, autoescape)
// render as Jinja2 renders them, white space and scoping included; values of
// every kind print, join and format as Jinja2 prints them, and lists change
// in place through their methods.
#include <gtest/gtest.h>

#include "ardvex/protocol/chat_template.hpp"
#include "ardvex/testing/reference_renderer.hpp"

namespace ardvex::protocol {
namespace {

struct Case {
  std::string tmpl;
  bool mutable_values = false;
};

// Renders every case here and in Jinja2; each must agree character for character.
void expect_as_jinja2(const std::vector<Case>& cases) {
  const std::vector<ChatMessage> messages = {{"user", "hi", {}, {}, {}}, {"assistant", "ho", {}, {}, {}}};
  std::vector<ChatRenderInput> inputs;
  std::vector<testing::reference::Case> reference_cases;
  for (const auto& c : cases) {
    inputs.push_back(ChatRenderInput{.template_source = c.tmpl,
                                     .messages = messages,
                                     .bos_token = "<s>",
                                     .eos_token = "</s>",
                                     .tools = {},
                                     .enable_thinking = std::nullopt,
                                     .add_generation_prompt = false,
                                     .now_unix_seconds = testing::reference::kFixedNow});
    // Message members in the order the renderer here shows them.
    auto context = testing::reference::client_context(inputs.back(), {});
    for (auto& m : context["messages"]) m = {{"content", m["content"]}, {"role", m["role"]}};
    reference_cases.push_back({c.tmpl, std::move(context), c.mutable_values});
  }
  const auto expected = testing::reference::render(reference_cases);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(cases[i].tmpl);
    ASSERT_TRUE(expected[i].text.has_value()) << expected[i].error;
    const auto ours = render_chat(inputs[i]);
    ASSERT_TRUE(ours.has_value()) << ours.error().context;
    EXPECT_EQ(*ours, *expected[i].text);
  }
}

TEST(ProtocolTemplateReference, StatementsRenderAsJinja2Does) {
  const std::vector<Case> cases = {
      {"{% set items = [] %}{% do items.append(1) %}{% do items.append(2) %}{{ items | tojson }}", true},
      {"{% set seen = [] %}{% for m in messages %}\n  {% do seen.append(m.role) %}\n{% endfor %}{{ seen | "
       "join(',') }}",
       true},
      // Targets are computed outside the new scope; names set inside stay inside.
      {"{% set a = 1 %}{% with a = 2, b = a %}{{ a }}{{ b }}{% set c = 5 %}{% endwith %}{{ a }}{{ c }}"},
      {"{% with %}{% set a = 1 %}{{ a }}{% endwith %}[{{ a }}]"},
      {"{% for m in messages %}\n  {% with r = m.role, n = loop.index %}\n[{{ n }} {{ r }}]\n  {% endwith "
       "%}\n"
       "{% endfor %}"},
      {"{% for m in messages %}{% with c = m.content %}{% if loop.index > 1 %}{% break %}{% endif %}{{ c }}"
       "{% endwith %}{% endfor %}"},
      {"{% set ns = namespace(n=0) %}{% with k = 3 %}{% set ns.n = k %}{% endwith %}{{ ns.n }}"},
      {"ab  {%- with x = 1 -%}  {{ x }}  {%- endwith -%}  b"},
      {"{% with outer = 1 %}{% with inner = outer + 1 %}{{ outer }}{{ inner }}{% endwith %}{% endwith %}"},
      // A block renders in place in a scope of its own; unless scoped it sees
      // only the template's top-level names.
      {"{% set x = 1 %}{% block b %}{% set x = 2 %}{{ x }}{% endblock %}{{ x }}"},
      {"{% for i in [1, 2] %}{% block b %}[{{ i }}]{% endblock %}{% endfor %}"},
      {"{% for i in [1, 2] %}{% block b scoped %}[{{ i }}]{% endblock b %}{% endfor %}"},
      {"{% set top = 'T' %}{% macro m() %}{% block inner %}{{ top }}{% endblock %}{% endmacro %}{{ m() }}"},
      {"{% block outer %}\n  {% block inner %}\nx\n  {% endblock %}\n{% endblock %}"},
      // autoescape true escapes what expressions print, except safe values.
      {"{% autoescape true %}{{ \"<a href='x'>&\" }}{{ \"<b>\" | safe }}t<{% endautoescape %}{{ \"<c>\" }}"},
      {"{% autoescape false %}{{ \"<a>\" }}{% set y = 1 %}{% endautoescape %}[{{ y }}]"},
      {"{% autoescape true %}{% with s = '<i>' %}{{ s }}{% endwith %}{% endautoescape %}"},
  };
  expect_as_jinja2(cases);
}

TEST(ProtocolTemplateReference, ValuesPrintAsJinja2PrintsThem) {
  const std::vector<Case> cases = {
      {"{{ ['a', 'b'] }}|{{ {'k': 1, 'v': [true, none]} }}|{{ none }}|{{ true }}|{{ false }}|{{ (1, 'x') }}"},
      {"{{ 1.0 }} {{ 0.1 }} {{ 10000000000000000.0 }} {{ 0.00001 }} {{ 2.5 }} {{ -3 }} {{ 10 / 4 }} {{ "
       "1000000000000000.0 }} {{ 123456.789 }}"},
      {"{{ \"it's\" }}|{{ [\"it's\", 'say \"hi\"', 'a\\b', 'tab\\there'] }}|{{ ['é', '中文'] }}"},
      {"{{ 'n=' ~ 3 ~ ' ' ~ [1, 2] ~ ' ' ~ {'a': none} ~ ' ' ~ none ~ ' ' ~ true ~ 2.0 }}"},
      {"{{ [1, 'a', none] | string }}|{{ 5 | string }}|{{ none | string }}|{{ {'x': 1.5} | string }}"},
      {"{{ [1, 2.5, none, true, 'x', [3]] | join(', ') }}|{{ [{'n': 1}, {'n': [2]}] | join('-', "
       "attribute='n') }}"},
      {"{% for k, v in {'list': ['a', 'b'], 'map': {'k': 1}, 'flag': false, 'nothing': none, 'n': 3}.items() "
       "%}"
       "<{{ k }}={{ v }}>{% endfor %}"},
      {"{{ messages[0] }}"},
  };
  expect_as_jinja2(cases);
}

TEST(ProtocolTemplateReference, FormattingAndListMethodsWorkAsInJinja2) {
  const std::vector<Case> cases = {
      {"{{ '%s and %s' | format('a', 1) }}|{{ '%d%%' | format(42) }}|{{ '%(x)s-%(y)r' | format(x=1, y='b') "
       "}}"},
      {"{{ '%5s|%-5s|%05d|%.2f|%x|%r' | format('ab', 'cd', 42, 3.14159, 255, [1, 'a']) }}"},
      {"{{ '%s' % 'one' }}|{{ '%s-%s' % (1, 2) }}|{{ '%s' % [1, 2] }}|{{ '%(k)s' % {'k': 'v'} }}|{{ 7 % 3 "
       "}}"},
      {"{% set l = [1] %}{% do l.append(2) %}{% do l.extend([3, 4]) %}{% do l.insert(0, 0) %}"
       "{% set last = l.pop() %}{% set first = l.pop(0) %}{{ l }} {{ last }} {{ first }}",
       true},
      {"{% set ns = namespace(items=[]) %}{% for m in messages %}{% do ns.items.append(m.role) %}{% endfor %}"
       "{{ ns.items | join(',') }}",
       true},
      {"{% set l = [] %}{% set _ = l.append('x') %}{{ l }}{{ l.append('y') }}{{ l }}", true},
      // A list holding itself prints as Python prints it.
      {"{% set l = [1] %}{% do l.append(l) %}{{ l }}", true},
  };
  expect_as_jinja2(cases);
}

}  // namespace
}  // namespace ardvex::protocol
