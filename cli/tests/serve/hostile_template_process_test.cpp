// A model file's chat template is outside input. Through `ardvex serve` (run
// under a 4 GB address-space cap, so a regression cannot take the machine),
// on tiny models whose templates the test writes: a template that would
// use up the memory answers 400 with the runner still small, endless
// recursion and deep nesting answer 400 with the runner alive, and a render
// that would hold the worker for minutes lets go of it when its client
// leaves, so the next chat is served. Each test sets the render deadline
// (which the runner and its render process inherit): far off where another
// limit is under test, so that limit decides however slow the machine;
// short where the deadline is, on templates that never end.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/sandbox/sandbox_limits.hpp"
#include "serve/runner/secret.hpp"
#include "serve/worker/state.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::peak_resident_bytes;
using testing::ServeProcess;

// The engine runs under a 4 GB address-space cap (a little below 4 GiB, so
// the suite also runs inside a shell capped at 4 GB).
constexpr std::uint64_t kServeAddressSpace = 4'000'000'000;
constexpr const char* kFarDeadlineMs = "600000";
constexpr const char* kShortDeadlineMs = "3000";

std::string repeated_text(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// One template, its branch chosen by the first message: each hostile case,
// and an ordinary chat otherwise.
std::string hostile_template() {
  return
    "{%- set q = messages[0].content -%}"
    "{%- if q == 'range' -%}{% for i in range(1000000000) %}{% endfor %}"
    "{%- elif q == 'repeat' -%}{{ 'a' * 100000000000 }}"
    "{%- elif q == 'double' -%}{% set ns = namespace(s='ab') %}{% for i in range(64) %}"
    "{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s }}"
    "{%- elif q == 'recurse' -%}{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}"
    "{%- elif q == 'spin' -%}{% set l = range(20000) | list %}{% for a in range(90000) %}"
    "{% set _ = l | sort %}{% endfor %}"
    // Builders whose every step stays within its own bound.
    "{%- elif q == 'percent' -%}{{ ('%(a)8000000s' * 2000) % {'a': 'x'} }}"
    "{%- elif q == 'join' -%}{{ ('x' * 8000000).join(('a,' * 1999).split(',')) }}"
    "{%- elif q == 'ranges' -%}{% set l = [range(999999), range(999999), "
    "range(999999), range(999999), range(999999), range(999999), range(999999), range(999999), "
    "range(999999), range(999999), range(999999), range(999999)] %}{{ l | length }}"
    "{%- elif q == 'hoard' -%}{% set r = range(999999) %}{% set l = [" +
    repeated_text("r | list, ", 39) + "r | list] %}{{ l | length }}"
    // Single steps that take hours: walks of 2^60 paths through shared
    // sub-lists, and searches that compare every offset at length.
    "{%- elif q in ['print', 'tojson'] -%}{% set ns = namespace(t=[1]) %}{% for i in range(60) %}"
    "{% set ns.t = [ns.t, ns.t] %}{% endfor %}{% if q == 'print' %}{{ ns.t }}{% else %}{{ ns.t | tojson }}"
    "{% endif %}"
    "{%- elif q in ['find', 'in'] -%}{% set s = 'a' * 4000000 %}{% set w = 'a' * 2000000 ~ 'b' %}"
    "{% if q == 'find' %}{{ s.find(w) }}{% else %}{{ w in s }}{% endif %}"
    "{%- else -%}{% for m in messages %}<|im_start|>{{ m.role }}\n{{ m.content }}<|im_end|>\n{% endfor %}"
    "<|im_start|>assistant\n{%- endif -%}";
}

std::string nested_parentheses(std::size_t depth) {
  return "{{ " + std::string(depth, '(') + "1" + std::string(depth, ')') + " }}";
}

class ServeHostileTemplateProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    ASSERT_TRUE(save_config(config).has_value());
    const auto dir = home_.path() / "hostile-models";
    std::filesystem::create_directories(dir);
    write_model(dir / "hostile.gguf", hostile_template());
    write_model(dir / "parens.gguf", nested_parentheses(100000));
    using ardvex::testing::LibraryModel;
    const std::vector<LibraryModel> library = {
        {"hostile", "v1", {}, models::Category::chat, {{dir / "hostile.gguf"}}},
        {"parens", "v1", {}, models::Category::chat, {{dir / "parens.gguf"}}},
    };
    auto installed = ardvex::testing::install_model_library(library);
    ASSERT_TRUE(installed.has_value()) << installed.error();
  }

  // `ardvex serve` with every render's deadline at `deadline_ms`.
  void start_serve(const char* deadline_ms) {
    const ardvex::testing::EnvSetting deadline(cli::sandbox::kRenderDeadlineEnv, deadline_ms);
    serve_ = std::make_unique<ServeProcess>(home_.path(), 0, std::nullopt, kServeAddressSpace);
    ASSERT_TRUE(serve_->wait_serving()) << serve_->stderr_text();
  }
  void TearDown() override {
    if (!serve_) return;
    ::kill(serve_->pid(), SIGINT);
    EXPECT_EQ(serve_->child().wait(), 0) << serve_->stderr_text();
  }

  static void write_model(const std::filesystem::path& out, const std::string& tmpl) {
    ardvex::testing::TinyModelSpec spec;
    spec.vocab = std::filesystem::path(ARDVEX_LLAMA_MODELS_DIR) / "ggml-vocab-qwen2.gguf";
    spec.always_token = "a";  // answers go on until max_tokens
    spec.chat_template = tmpl;
    ASSERT_EQ(ardvex::testing::write_tiny_model(spec, out), "");
  }

  httplib::Result chat(const std::string& model, const std::string& question, int max_tokens = 4,
                       std::chrono::seconds read_timeout = std::chrono::seconds(120)) {
    httplib::Client client("127.0.0.1", serve_->port());
    client.set_read_timeout(read_timeout);
    const nlohmann::json body = {{"model", model},
                                 {"max_tokens", max_tokens},
                                 {"messages", {{{"role", "user"}, {"content", question}}}}};
    return client.Post("/v1/chat/completions",
                       {{"Authorization", "Bearer " + std::string(fallback_api_key())}}, body.dump(),
                       "application/json");
  }

  std::vector<pid_t> runners() const { return serve_->children(); }

  // Whether the worker has taken a chat job sent at `sent_at_ms` or later
  // (the job before it may still show for a moment after its answer).
  bool worker_took_chat_sent_since(std::uint64_t sent_at_ms) const {
    auto sched = httplib::Client("127.0.0.1", serve_->port())
                     .Get("/admin/sched", httplib::Headers{{"x-admin-token", serve_->info().token}});
    if (!sched || sched->status != 200) return false;
    const auto state = nlohmann::json::parse(sched->body, nullptr, false);
    if (!state.is_object() || !state["current"].is_object()) return false;
    const auto& current = state["current"];
    return current["ability"] == "chat" && current["since_ms"].is_number_unsigned() &&
           current["since_ms"].get<std::uint64_t>() >= sent_at_ms;
  }

  static void expect_limit_refusal(const httplib::Result& res, std::string_view limit_text) {
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 400) << res->body;
    const auto body = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    const auto message = body["error"]["message"].get<std::string>();
    EXPECT_NE(message.find("超出渲染限制"), std::string::npos) << message;
    EXPECT_NE(message.find(limit_text), std::string::npos) << message;
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<ServeProcess> serve_;
};

TEST_F(ServeHostileTemplateProcess, TemplatesThatWouldUseUpTheMemoryAreRefusedAndTheRunnerStaysSmall) {
  ASSERT_NO_FATAL_FAILURE(start_serve(kFarDeadlineMs));
  auto first = chat("hostile:v1", "hello");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body << serve_->stderr_text();
  const auto before = runners();
  ASSERT_EQ(before.size(), 1u);
  const auto loaded_peak = peak_resident_bytes(before.front());
  ASSERT_GT(loaded_peak, 0u);

  // The limit each case passes first: the renderer's own bounds where
  // they decide, the render process's memory where they do not.
  const std::pair<const char*, const char*> cases[] = {
      {"range", "列表长度"},         {"repeat", "字符串长度"},
      {"double", "字符串长度"},      {"percent", "字符串长度"},
      {"join", "字符串长度"},        {"ranges", "range 生成的列表合计"},
      {"hoard", "渲染内存超过"}};
  for (const auto& [question, limit_text] : cases) {
    SCOPED_TRACE(question);
    expect_limit_refusal(chat("hostile:v1", question), limit_text);
  }
  EXPECT_EQ(runners(), before) << serve_->stderr_text();
  // The model and its context take what they took for the first chat; the
  // refused renders add no more than a few strings at the limit.
  const auto peak = peak_resident_bytes(before.front());
  std::cout << "runner peak resident memory: " << (loaded_peak >> 20) << " MB after the first chat, "
            << (peak >> 20) << " MB after the hostile ones\n";
  EXPECT_LT(peak, loaded_peak + (std::uint64_t{128} << 20))
      << "peak resident memory " << (peak >> 20) << " MB, after the first chat " << (loaded_peak >> 20)
      << " MB";
}

TEST_F(ServeHostileTemplateProcess, RecursionAndDeepNestingAnswer400AndTheRunnerStaysAlive) {
  ASSERT_NO_FATAL_FAILURE(start_serve(kFarDeadlineMs));
  auto first = chat("hostile:v1", "hello");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body << serve_->stderr_text();
  const auto before = runners();
  ASSERT_FALSE(before.empty());

  // A chat in flight while the hostile ones come in completes.
  httplib::Result in_flight;
  std::thread other([&] { in_flight = chat("hostile:v1", "keep talking", 16); });
  expect_limit_refusal(chat("hostile:v1", "recurse"), "求值嵌套");
  expect_limit_refusal(chat("parens:v1", "hello"), "模板源码嵌套");
  other.join();
  ASSERT_TRUE(in_flight);
  EXPECT_EQ(in_flight->status, 200) << in_flight->body;

  auto after = chat("hostile:v1", "hello again");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200) << after->body;
  EXPECT_EQ(runners(), before) << serve_->stderr_text();
}

TEST_F(ServeHostileTemplateProcess, ARenderWhoseClientLeftLetsGoOfTheWorker) {
  // Only the client's leaving can end this render before the test does.
  ASSERT_NO_FATAL_FAILURE(start_serve(kFarDeadlineMs));
  auto first = chat("hostile:v1", "hello");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body << serve_->stderr_text();

  // The render would take many minutes; its client gives up once the worker
  // has taken the job (before that, the job would be skipped unrendered),
  // and the render stops for that, not for its deadline.
  httplib::Client client("127.0.0.1", serve_->port());
  client.set_read_timeout(std::chrono::seconds(120));
  const nlohmann::json body = {
      {"model", "hostile:v1"}, {"max_tokens", 4}, {"messages", {{{"role", "user"}, {"content", "spin"}}}}};
  httplib::Result left;
  // The first chat's job may still show for a moment after its answer.
  const std::uint64_t sent_at_ms = now_unix_millis();
  std::thread leaving([&] {
    left = client.Post("/v1/chat/completions", {{"Authorization", "Bearer " + std::string(fallback_api_key())}},
                       body.dump(), "application/json");
  });
  const bool taken =
      testing::eventually([&] { return worker_took_chat_sent_since(sent_at_ms); }, std::chrono::seconds(60));
  client.stop();
  leaving.join();
  ASSERT_TRUE(taken) << serve_->stderr_text();
  EXPECT_FALSE(left) << "the render answered: " << left->status << " " << left->body;
  EXPECT_TRUE(
      testing::eventually([&] { return serve_->stderr_text().find("渲染已取消") != std::string::npos; },
                          std::chrono::seconds(60)))
      << serve_->stderr_text();

  // The next chat is served long before the abandoned render could end.
  auto next = chat("hostile:v1", "hello", 4, std::chrono::seconds(60));
  ASSERT_TRUE(next) << "the worker is still held";
  EXPECT_EQ(next->status, 200) << next->body;
}

TEST_F(ServeHostileTemplateProcess, ASingleStepPastTheDeadlineFreesTheWorker) {
  ASSERT_NO_FATAL_FAILURE(start_serve(kShortDeadlineMs));
  auto first = chat("hostile:v1", "hello");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body << serve_->stderr_text();
  const auto before = runners();
  ASSERT_EQ(before.size(), 1u);

  for (const char* question : {"print", "tojson", "find", "in"}) {
    SCOPED_TRACE(question);
    // The client waits long past the render deadline, so only the deadline
    // can end the render; the next chat waits for the worker that holds it.
    const std::uint64_t sent_at_ms = now_unix_millis();
    httplib::Result slow;
    std::thread held([&] { slow = chat("hostile:v1", question, 4, std::chrono::seconds(90)); });
    const bool taken = testing::eventually([&] { return worker_took_chat_sent_since(sent_at_ms); },
                                           std::chrono::seconds(60));
    EXPECT_TRUE(taken) << "the worker never took the chat";
    auto next = chat("hostile:v1", "hello", 1, std::chrono::seconds(90));
    held.join();
    ASSERT_TRUE(next) << "the worker is still held";
    EXPECT_EQ(next->status, 200) << next->body;
    expect_limit_refusal(slow, "渲染用时超过 3000 毫秒");
  }
  EXPECT_EQ(runners(), before) << serve_->stderr_text();
  // The render process that replaced the last one killed renders under the
  // same deadline as the runner that waits for it.
  std::vector<std::string> render_process_deadlines;
  for (const pid_t pid : testing::child_processes(before.front())) {
    const auto args = ServeProcess::command_line(pid);
    if (std::ranges::find(args, "__template-sandbox") == args.end()) continue;
    render_process_deadlines.push_back(
        ServeProcess::start_environment_value(pid, cli::sandbox::kRenderDeadlineEnv).value_or("unset"));
  }
  EXPECT_EQ(render_process_deadlines, std::vector<std::string>{kShortDeadlineMs});
}

}  // namespace
}  // namespace ardvex::serve
