// Hostile templates end with the limit they pass named, never by using up
// the machine's memory, the stack or the worker's time. Each render runs in
// a child process capped at 2 GB of address space, so a regression fails
// the test instead of taking the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ardvex/protocol/chat_template.hpp"

namespace ardvex::protocol {
namespace {

constexpr rlim_t kChildAddressSpace = rlim_t{2} << 30;

struct ChildOutcome {
  bool exited = false;  // false: killed by a signal (a crash)
  int code = -1;        // 0 rendered, 1 limit passed, 2 another failure
  std::string text;     // the rendered text or the failure's text
};

// Renders `input` in a forked child under an address-space cap.
ChildOutcome render_in_capped_child(const ChatRenderInput& input) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const rlimit cap{kChildAddressSpace, kChildAddressSpace};
    ::setrlimit(RLIMIT_AS, &cap);
    const auto rendered = render_chat(input);
    const std::string text = rendered ? rendered->substr(0, 4096) : rendered.error().context;
    const int code = rendered ? 0 : rendered.error().kind == RenderErrc::LimitExceeded ? 1 : 2;
    std::size_t written = 0;
    while (written < text.size()) {
      const auto n = ::write(fds[1], text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildOutcome out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.exited = WIFEXITED(status);
  out.code = out.exited ? WEXITSTATUS(status) : -1;
  return out;
}

const std::vector<ChatMessage>& chat() {
  static const std::vector<ChatMessage> messages = {{"user", "hi", {}, {}, {}}};
  return messages;
}

ChatRenderInput input_for(const std::string& tmpl) {
  return ChatRenderInput{.template_source = tmpl,
                         .messages = chat(),
                         .bos_token = "<s>",
                         .eos_token = "</s>",
                         .tools = {},
                         .enable_thinking = std::nullopt,
                         .add_generation_prompt = true};
}

// The limits for `input`, with a deadline so far off that on however slow or
// busy a machine the limit a case is about is passed first: a case that
// reached the deadline would say nothing about its own limit.
ChatRenderInput without_deadline(ChatRenderInput input) {
  auto limits = render_limits_for(input);
  limits.deadline = std::chrono::hours(1);
  input.limits = limits;
  return input;
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ProtocolRenderLimits, HostileTemplatesEndWithTheLimitNamed) {
  struct Hostile {
    std::string name;
    std::string tmpl;
    std::string limit_text;
  };
  const std::vector<Hostile> cases = {
      {"a billion-long range", "{% for i in range(1000000000) %}{% endfor %}", "列表长度"},
      {"a huge repetition", "{{ 'a' * 100000000000 }}", "字符串长度"},
      {"repeated doubling",
       "{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ "
       "ns.s }}",
       "字符串长度"},
      {"doubling with +",
       "{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = ns.s + ns.s %}{% endfor %}{{ "
       "ns.s }}",
       "字符串长度"},
      {"endless recursion", "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}", "求值嵌套"},
      {"100,000 nested parentheses", "{{ " + repeated("(", 100000) + "1" + repeated(")", 100000) + " }}",
       "模板源码嵌套"},
      {"100,000 nested blocks", repeated("{% if true %}", 100000) + "x" + repeated("{% endif %}", 100000),
       "模板源码嵌套"},
      {"a chain of 100,000 nots", "{{ " + repeated("not ", 100000) + "true }}", "模板源码嵌套"},
      {"a 100,000-term sum", "{{ " + repeated("1 + ", 100000) + "1 }}", "个记号"},
      {"nested long loops",
       "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}", "循环总次数"},
      {"a list that doubles",
       "{% set l = [1] %}{% for i in range(64) %}{% do l.extend(l) %}{% endfor %}{{ l | length }}",
       "列表长度"},
      {"a list that doubles by +",
       "{% set ns = namespace(l=[1]) %}{% for i in range(64) %}{% set ns.l = ns.l + ns.l %}{% endfor %}",
       "列表长度"},
      {"a growing replace", "{% set s = 'a' * 1000000 %}{{ s | replace('a', s) }}", "字符串长度"},
      {"a growing replace method", "{% set s = 'a' * 1000000 %}{{ s.replace('a', s) }}", "字符串长度"},
      {"a format width", "{{ '%999999999999s' | format('x') }}", "字符串长度"},
      {"a % width", "{{ '%999999999999d' % 1 }}", "字符串长度"},
      {"printing a megabyte 999 times",
       "{% set s = 'a' * 1000000 %}{% for i in range(999) %}{{ s }}{% endfor %}", "生成的文本合计"},
      {"a list of a long string's characters", "{% set s = 'a' * 8000000 %}{{ s | list | length }}",
       "列表长度"},
      {"eight million lines split", "{% set s = 'a\n' * 4000000 %}{{ s.splitlines() | length }}", "列表长度"},
      {"eight million pieces split", "{% set s = 'a,' * 4000000 %}{{ s.split(',') | length }}", "列表长度"},
      {"a wide indent", "{% set s = 'a\n' * 1000000 %}{{ s | indent(1000) }}", "字符串长度"},
      {"a wide tojson indent", "{{ messages | tojson(indent=100000000000) }}", "tojson 的缩进 100000000000 格"},
      {"a tojson indent of a billion", "{{ messages | tojson(indent=1000000000) }}", "tojson 的缩进 1000000000 格"},
      {"a % width named as asked", "{{ '%999999999s' % 'x' }}", "字符串长度 999999999 字节"},
      {"a % width named as asked by key", "{{ '%(a)999999999s' % {'a': 'x'} }}", "字符串长度 999999999 字节"},
      {"a list of ranges", "{% set l = [range(999999), range(999999), range(999999)] %}{{ l | length }}",
       "range 生成的列表合计"},
      {"a list nested 100,000 deep",
       "{% set ns = namespace(l=[]) %}{% for i in range(99999) %}{% set ns.l = [ns.l] %}{% endfor %}{{ ns.l "
       "}}",
       "嵌套超过"},
      {"namespaces chained 100,000 deep",
       "{% set ns = namespace(a=none) %}{% for i in range(99999) %}{% set b = namespace() %}{% set b.n = "
       "ns.a %}"
       "{% set ns.a = b %}{% endfor %}{{ ns.a }}",
       "嵌套超过"},
      {"a list appended into itself over and over",
       "{% set l = [] %}{% for i in range(99999) %}{% set m = [] %}{% do m.append(l) %}{% set l = m %}{% "
       "endfor %}",
       "嵌套超过"},
      {"many distinct strings",
       "{% set l = [] %}{% for i in range(9999) %}{% do l.append('a' * 1000000 ~ i) %}{% endfor %}",
       "生成的文本合计"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = render_in_capped_child(without_deadline(input_for(c.tmpl)));
    ASSERT_TRUE(outcome.exited) << "the render crashed";
    EXPECT_EQ(outcome.code, 1) << outcome.text;
    EXPECT_NE(outcome.text.find("超出渲染限制"), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.text.find(c.limit_text), std::string::npos) << outcome.text;
  }
}

// A render that would take hours stops at its deadline, and at once when
// its client leaves.
TEST(ProtocolRenderLimits, ASlowRenderStopsAtItsDeadlineOrWhenItsClientLeaves) {
  const std::string slow =
      "{% set l = range(20000) | list %}{% for a in range(90000) %}{% set _ = l | sort %}{% endfor %}";
  auto input = input_for(slow);
  auto limits = render_limits_for(input);
  limits.deadline = std::chrono::milliseconds(300);
  input.limits = limits;
  const auto timed_out = render_chat(input);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, RenderErrc::LimitExceeded);
  EXPECT_NE(timed_out.error().context.find("渲染用时超过 300 毫秒"), std::string::npos)
      << timed_out.error().context;

  // The client leaves long before any deadline.
  input = without_deadline(input_for(slow));
  std::atomic<int> looks{0};
  input.cancelled = [&looks] { return ++looks > 3; };
  const auto cancelled = render_chat(input);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, RenderErrc::LimitExceeded);
  EXPECT_NE(cancelled.error().context.find("渲染已取消"), std::string::npos) << cancelled.error().context;
}

// The limits grow with the conversation: a long conversation is never
// refused for its length.
TEST(ProtocolRenderLimits, ALongConversationRendersWithinTheLimitsForItsSize) {
  std::vector<ChatMessage> messages;
  for (int i = 0; i < 20000; ++i)
    messages.push_back(
        {i % 2 ? "assistant" : "user", std::string(600, static_cast<char>('a' + i % 26)), {}, {}, {}});
  const std::string tmpl =
      "{% for m in messages | reverse %}{% if loop.first %}[{{ m.role }}]{% endif %}{% endfor %}"
      "{% for m in messages %}{{ '<|' ~ m.role ~ '|>' ~ m.content }}{% if not loop.last %}\n{% endif %}{% "
      "endfor %}";
  auto input = input_for(tmpl);
  input.messages = messages;
  const auto rendered = render_chat(input);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().context;
  EXPECT_GT(rendered->size(), 20000u * 600u);
}

}  // namespace
}  // namespace ardvex::protocol
