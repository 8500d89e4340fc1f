// render_chat on small templates: options, context, custom functions and
// filter, refusals and error texts.
#include <gtest/gtest.h>

#include <ctime>

#include "ardvex/protocol/chat_template.hpp"

namespace ardvex::protocol {
namespace {

struct Render {
  std::vector<ChatMessage> messages;
  std::vector<nlohmann::ordered_json> tools;
  std::optional<bool> enable_thinking;
  bool add_generation_prompt = false;

  Result<std::string, RenderErrc> operator()(std::string_view tmpl) const {
    return render_chat(ChatRenderInput{.template_source = tmpl,
                                       .messages = messages,
                                       .bos_token = "<B>",
                                       .eos_token = "<E>",
                                       .tools = tools,
                                       .enable_thinking = enable_thinking,
                                       .add_generation_prompt = add_generation_prompt});
  }
};

ChatMessage msg(std::string role, std::string content) {
  return ChatMessage{std::move(role), std::move(content), {}, {}};
}

std::string rendered(const Result<std::string, RenderErrc>& r) {
  return r ? *r : "ERROR: " + r.error().context;
}

TEST(ProtocolTemplate, EmptyOrBlankTemplateHasNoTemplate) {
  for (std::string_view tmpl : {"", "   \n\t \n", "\u3000\n"}) {
    auto r = Render{}(tmpl);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RenderErrc::NoTemplate);
    EXPECT_EQ(render_error_text(r.error()), "模型无内嵌 chat 模板");
  }
}

TEST(ProtocolTemplate, RendersTemplatesAsJinjaWithTrimmedBlocks) {
  struct Case {
    std::string tmpl;
    std::string expected;
  };
  const Case cases[] = {
      {"{% if false %}x{% endif %}", ""},
      // trim_blocks: the newline after a block tag goes; lstrip_blocks: indentation before it goes.
      {"{% for m in messages %}\n  {% if true %}\n[{{ m.role }}]\n  {% endif %}\n{% endfor %}",
       "[user]\n[assistant]\n"},
      // A single trailing newline of the template is dropped, a second one stays.
      {"a\n", "a"},
      {"a\n\n", "a\n"},
      {"{{ bos_token }}|{{ eos_token }}|{{ add_generation_prompt }}", "<B>|<E>|False"},
      {"{%- generation -%}x{% endgeneration %}", "x"},
      {"a {% generation %} b {%- endgeneration -%} c", "a  b  c"},
      {"{% for m in messages %}{{ m.content }}{% endfor %}", "hiho"},
      // Members of context objects come in ascending key order.
      {"{% for k in messages[0] %}{{ k }},{% endfor %}", "content,role,"},
      {"{% for k, v in messages[0].items() %}{{ k }}={{ v }};{% endfor %}", "content=hi;role=user;"},
      // Undefined values print as nothing, are false and iterate as empty.
      {"[{{ nothing }}]{{ 'y' if nothing else 'n' }}{% for x in nothing %}x{% endfor %}", "[]n"},
      {"{{ messages[0].missing is defined }}{{ messages[9] is defined }}", "FalseFalse"},
      {"{% set ns = namespace(a=1) %}{% set ns.a = ns.a + 1 %}{{ ns.a }}", "2"},
  };
  Render render{{msg("user", "hi"), msg("assistant", "ho")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(rendered(render(c.tmpl)), c.expected);
  }
}

// Without definitions "tools" is none, as the templates' own renderer passes
// it, so templates that test `tools is not none` write no tool preamble.
TEST(ProtocolTemplate, ToolsAndThinkingVariables) {
  const std::string tmpl =
      "{{ tools is defined }}/{{ tools is none }}/{{ 'y' if tools else 'n' }}/{{ (tools or []) | length }}/"
      "{{ enable_thinking is defined }}/{{ enable_thinking }}";
  struct Case {
    std::vector<nlohmann::ordered_json> tools;
    std::optional<bool> thinking;
    std::string expected;
  };
  const Case cases[] = {
      {{}, std::nullopt, "True/True/n/0/False/"},
      {{nlohmann::ordered_json{{"name", "f"}}}, true, "True/False/y/1/True/True"},
      {{}, false, "True/True/n/0/True/False"},
  };
  for (const auto& c : cases) {
    Render render;
    render.tools = c.tools;
    render.enable_thinking = c.thinking;
    EXPECT_EQ(rendered(render(tmpl)), c.expected);
  }
}

TEST(ProtocolTemplate, SystemMessagesAreMergedBeforeRendering) {
  const std::string tmpl = "{% for m in messages %}{{ m.role }}:{{ m.content }}|{% endfor %}";
  ChatMessage with_image = msg("system", "S");
  with_image.images.push_back("\x89PNG");
  struct Case {
    std::vector<ChatMessage> messages;
    std::string expected;
  };
  const Case cases[] = {
      {{msg("system", "A"), msg("user", "u"), msg("developer", "B")}, "system:A\nB|user:u|"},
      {{msg("user", "u"), msg("system", "S")}, "system:S|user:u|"},
      {{msg("system", "S"), msg("user", "u")}, "system:S|user:u|"},
      {{msg("developer", "D"), msg("user", "u")}, "system:D|user:u|"},
      {{msg("system", ""), msg("system", "A"), msg("user", "u")}, "system:A|user:u|"},
      {{msg("user", "u"), msg("developer", "")}, "user:u|"},
      {{msg("system", ""), msg("user", "u")}, "system:|user:u|"},
      {{msg("user", "u"), with_image, msg("developer", "B")}, "user:u|system:S|developer:B|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rendered(Render{c.messages}(tmpl)), c.expected);
  }
}

TEST(ProtocolTemplate, ToolCallsShowNameAndArgumentsObject) {
  const std::string tmpl =
      "{% for m in messages %}{{ m.tool_calls is defined }}"
      "{% for c in m.tool_calls or [] %}[{{ c.type }} {{ c.function.name }} {{ c.function.arguments | tojson "
      "}}"
      " {{ c.id is defined }}]{% endfor %};{% endfor %}";
  auto call = [](std::string args) {
    ChatMessage m = msg("assistant", "");
    m.tool_calls.push_back({"call_ardvex_0", "f", std::move(args)});
    return m;
  };
  struct Case {
    std::string arguments;
    std::string shown;
  };
  const Case cases[] = {
      // Members keep the order the caller wrote them in.
      {R"({"b":1,"a":2})", R"({"b": 1, "a": 2})"},
      {"[1,2]", "{}"},
      {"not json", "{}"},
      {R"({"s":"é<&'"})", R"({"s": "é<&'"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rendered(Render{{msg("user", "u"), call(c.arguments)}}(tmpl)),
              "False;True[function f " + c.shown + " False];");
  }
}

// tojson writes what Python's json.dumps writes with the options templates pass.
TEST(ProtocolTemplate, TojsonWritesJsonAsJsonDumpsDoes) {
  struct Case {
    std::string tmpl;
    std::string expected;
  };
  const Case cases[] = {
      {R"({{ {"x": [1, 2.5, none, true]} | tojson }})", R"({"x": [1, 2.5, null, true]})"},
      {R"({{ {"b": 1, "a": 2} | tojson }})", R"({"b": 1, "a": 2})"},
      {R"({{ {"b": 1, "a": {"d": 1, "c": 2}} | tojson(sort_keys=true) }})",
       R"({"a": {"c": 2, "d": 1}, "b": 1})"},
      {R"({{ {"x": "é<&'"} | tojson }})", R"({"x": "é<&'"})"},
      {R"({{ {"x": "é😀"} | tojson(ensure_ascii=true) }})", R"({"x": "\u00e9\ud83d\ude00"})"},
      {R"({{ "a\"b\\c\n" | tojson }})", R"("a\"b\\c\n")"},
      {R"({{ {"x": "é<"} | tojson(indent=2) }})", "{\n  \"x\": \"é<\"\n}"},
      {R"({{ [1, [], {}, [2]] | tojson(indent=1) }})", "[\n 1,\n [],\n {},\n [\n  2\n ]\n]"},
      {R"({{ {"a": 1} | tojson(indent="\t") }})", "{\n\t\"a\": 1\n}"},
      {R"({{ {"a": 1} | tojson(indent=0) }})", "{\n\"a\": 1\n}"},
      {R"({{ {"a": [1, 2]} | tojson(separators=(",", ":")) }})", R"({"a":[1,2]})"},
      {R"({{ {"a": 1} | tojson(false, 2) }})", "{\n  \"a\": 1\n}"},
      {R"({{ undefined_thing | tojson }})", "null"},
      {R"({{ tools | tojson }})", "null"},
      {R"({{ messages | tojson }})", R"([{"content": "hi", "role": "user"}])"},
  };
  Render render{{msg("user", "hi")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(rendered(render(c.tmpl)), c.expected);
  }
}

TEST(ProtocolTemplate, LoopControlsWork) {
  struct Case {
    std::string tmpl;
    std::string expected;
  };
  const Case cases[] = {
      {"{% for m in messages %}{% if loop.index > 1 %}{% break %}{% endif %}{{ m.content }};{% endfor %}",
       "hi;"},
      {"{% for m in messages %}{% if m.role == 'user' %}{% continue %}{% endif %}{{ m.content }};{% endfor "
       "%}",
       "ho;"},
      {"{% for m in messages %}{% for c in ['a', 'b', 'c'] %}{% if c == 'b' %}{% break %}{% endif %}{{ c }}"
       "{% endfor %}{{ m.role }};{% endfor %}",
       "auser;aassistant;"},
  };
  Render render{{msg("user", "hi"), msg("assistant", "ho")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(rendered(render(c.tmpl)), c.expected);
  }
}

// What a loop shows of itself, over lists, maps and nothing, and how a loop
// whose items do not unpack fails.
TEST(ProtocolTemplate, LoopVariablesEmptyLoopsAndUnpacking) {
  struct Case {
    std::string tmpl;
    std::string expected;
  };
  const Case cases[] = {
      {"{% for m in messages %}{{ loop.index }}{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}"
       "{{ loop.length }}|{% endfor %}",
       "11TrueFalse2|20FalseTrue2|"},
      {"{% for x in ['a', 'b', 'c'] %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}"
       "{{ loop.first }}{{ loop.last }}{{ loop.length }}{{ loop.previtem | default('-') }}"
       "{{ loop.nextitem | default('-') }}|{% endfor %}",
       "1032TrueFalse3-b|2121FalseFalse3ac|3210FalseTrue3b-|"},
      {"{% for x in [1, 2, 3] %}{{ loop.previtem is defined }}{{ loop.nextitem | default('-') }};{% endfor %}",
       "False2;True3;True-;"},
      {"{% for x in [] %}x{% else %}empty{% endfor %}", "empty"},
      {"{% for x in nothing %}x{% else %}none{% endfor %}", "none"},
      {"{% for k in {'a': 1, 'b': 2} %}{{ k }}{% endfor %}", "ab"},
      {"{% for k, v in {'a': 1, 'b': 2}.items() %}{{ k }}{{ v }}{% endfor %}", "a1b2"},
      {"{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }};{% endfor %}", "3;7;"},
      {"{% set ns = namespace(n=0) %}{% for m in messages %}{% set ns.n = ns.n + 1 %}{% endfor %}{{ ns.n }}",
       "2"},
      {"{% for m in messages %}{% set seen = m.role %}{% endfor %}{{ seen is defined }}", "False"},
      {"{% for a, b in [1] %}{% endfor %}", "ERROR: Cannot unpack non-iterable type"},
      {"{% for a, b in [[1, 2, 3]] %}{% endfor %}", "ERROR: Too many items to unpack"},
      {"{% for x in 5 %}{% endfor %}", "ERROR: Expected iterable or object type in for loop"},
  };
  Render render{{msg("user", "hi"), msg("assistant", "ho")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    const std::string got = rendered(render(c.tmpl));
    if (c.expected.starts_with("ERROR: ")) {
      EXPECT_TRUE(got.starts_with("ERROR: ")) << got;
      EXPECT_NE(got.find(c.expected.substr(7)), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The template's own raise_exception is a refusal of the conversation, told
// apart from a template that is broken.
TEST(ProtocolTemplate, RaiseExceptionIsARefusalWithItsMessage) {
  Render render{{msg("user", "hi")}};
  auto refused =
      render("{% if messages[0].role == 'user' %}{{ raise_exception('Roles must alternate') }}{% endif %}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, RenderErrc::Refused);
  EXPECT_EQ(refused.error().context, "Roles must alternate");
  EXPECT_EQ(render_error_text(refused.error()), "聊天模板渲染失败：Roles must alternate");

  // An engine failure inside a call is no refusal.
  for (std::string_view broken : {"{{ raise_exception() }}", "{{ 'x'.find() }}", "{{ 1 + none.x }}"}) {
    SCOPED_TRACE(broken);
    auto r = render(broken);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RenderErrc::TemplateError);
  }
}

TEST(ProtocolTemplate, FailuresAreTemplateErrors) {
  struct Case {
    std::string tmpl;
    std::string detail;  // part of the engine's description
  };
  const Case cases[] = {
      {"{% generation_extra %}x", "generation_extra"},
      {"{% if %}", ""},
      {"{{ messages | tojson(1, 2, 3, 4, 5) }}", "too many arguments"},
      {"{{ messages | tojson(colour=1) }}", "unexpected keyword argument 'colour'"},
      {"{{ messages | tojson(indent=[1]) }}", "indent must be"},
      {"{{ raise_exception | tojson }}", "is not JSON serializable"},
      // Reading from an undefined value is an error, as in Jinja2.
      {"{{ nothing.attr }}", "'nothing' is undefined"},
      {"{{ nothing['a'] }}", "'nothing' is undefined"},
      {"{{ messages[0].missing.deeper }}", "is undefined"},
      // Statements outside the engine's set fail to compile, naming themselves.
      {"{% trans %}x{% endtrans %}", "trans"},
      {"{% with a %}{{ a }}{% endwith %}", "'with' expects name = value"},
      {"{% with a = 1 %}{{ a }}", "'with' without 'endwith'"},
      {"{% autoescape mode %}x{% endautoescape %}", "autoescape takes true or false"},
  };
  Render render{{msg("user", "hi")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    auto r = render(c.tmpl);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RenderErrc::TemplateError);
    EXPECT_NE(r.error().context.find(c.detail), std::string::npos) << r.error().context;
    EXPECT_TRUE(render_error_text(r.error()).starts_with("聊天模板渲染失败："));
  }
}

TEST(ProtocolTemplate, StrftimeNowFormatsTheCurrentUtcDate) {
  auto utc_date = [](std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc);
    return std::string(buf);
  };
  // The render may straddle midnight, so either side of it is right.
  auto before = utc_date(std::time(nullptr));
  auto r = Render{}("{{ strftime_now('%Y-%m-%d') }}");
  auto after = utc_date(std::time(nullptr));
  ASSERT_TRUE(r.has_value()) << r.error().context;
  EXPECT_TRUE(*r == before || *r == after) << *r;
}

TEST(ProtocolTemplate, PythonStringMethods) {
  struct Case {
    std::string expr;
    std::string expected;
  };
  const Case cases[] = {
      {"'a,b,,c'.count(',')", "3"},
      {"'héllo'.find('l')", "2"},
      {"'héllo'.rfind('l')", "3"},
      {"'abc'.find('z')", "-1"},
      {"'-'.join(['a', 'b', 'c'])", "a-b-c"},
      {"'a\\nb\\r\\nc'.splitlines() | length", "3"},
      {"'a\\nb\\n'.splitlines()[1]", "b"},
      {"'abc'.islower()", "True"},
      {"'aBc'.islower()", "False"},
      {"'ABC1'.isupper()", "True"},
      {"' \\t'.isspace()", "True"},
      {"''.isspace()", "False"},
      {"'123'.isdigit()", "True"},
      {"'12a'.isnumeric()", "False"},
      {"'ab12'.isalnum()", "True"},
      {"'ab 12'.isalnum()", "False"},
      {"'abc'.isalpha()", "True"},
      {"'abc'.isascii()", "True"},
      {"'é'.isascii()", "False"},
      // The engine's own methods keep working on the same values.
      {"'  x '.strip() ~ 'Ab'.upper() ~ 'a b'.split() | length", "xAB2"},
      {"'abc'.startswith('ab') and 'abc'.endswith('bc')", "True"},
      {"messages[0].content.count('h')", "1"},
      {"{'count': 7}.count", "7"},
  };
  Render render{{msg("user", "hi")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(rendered(render("{{ " + c.expr + " }}")), c.expected);
  }
}

TEST(ProtocolTemplate, ImagesAreNeverShown) {
  ChatMessage m = msg("user", "look");
  m.images = {"\xff\xd8jpeg-bytes"};
  EXPECT_EQ(rendered(Render{{m}}("{% for k in messages[0] %}{{ k }} {% endfor %}")), "content role ");
}

}  // namespace
}  // namespace ardvex::protocol

namespace ardvex::protocol {
namespace {

// A null content reaches a template as none where it takes none, and as ""
// where rendering with none fails; what was learnt is kept and used as it
// stands for later conversations.
TEST(ProtocolTemplate, NullContentIsNoneWhereTheTemplateTakesIt) {
  ChatMessage call = msg("assistant", "");
  call.null_content = true;
  call.tool_calls.push_back({"c1", "f", R"({"a": 1})"});
  const std::vector<ChatMessage> messages = {msg("user", "q"), call, msg("assistant", "done")};
  const auto input_for = [&](std::string_view tmpl) {
    return ChatRenderInput{.template_source = tmpl, .messages = messages, .bos_token = "", .eos_token = ""};
  };
  struct Case {
    std::string tmpl;
    std::string expected;
    bool takes_none;
  };
  const Case cases[] = {
      // Tests for none: the call's content is none, the others are text.
      {"{% for m in messages %}[{{ 'none' if m.content is none else m.content }}]{% endfor %}",
       "[q][none][done]", true},
      // Cannot take none (a string method on it): "" instead.
      {"{% for m in messages %}[{{ m.content.strip() }}]{% endfor %}", "[q][][done]", false},
      {"{% for m in messages %}[{{ m.content + '.' }}]{% endfor %}", "[q.][.][done.]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    std::optional<bool> takes_none;
    const auto first = render_chat_learning_none(input_for(c.tmpl), takes_none);
    ASSERT_TRUE(first.has_value()) << first.error().context;
    EXPECT_EQ(first->text, c.expected);
    EXPECT_EQ(takes_none, std::optional<bool>(c.takes_none));
    const auto again = render_chat_learning_none(input_for(c.tmpl), takes_none);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->text, c.expected);
  }
  // Once learnt, the decision stands: a template said to take none gets none.
  std::optional<bool> learnt = true;
  const auto kept = render_chat_learning_none(
      input_for("{% for m in messages %}[{{ m.content.strip() }}]{% endfor %}"), learnt);
  EXPECT_FALSE(kept.has_value());
  // Without null contents nothing is learnt.
  std::optional<bool> untouched;
  const std::vector<ChatMessage> plain = {msg("user", "q")};
  auto plain_input = input_for("{{ messages[0].content }}");
  plain_input.messages = plain;
  ASSERT_TRUE(render_chat_learning_none(plain_input, untouched).has_value());
  EXPECT_FALSE(untouched.has_value());
}

}  // namespace
}  // namespace ardvex::protocol
