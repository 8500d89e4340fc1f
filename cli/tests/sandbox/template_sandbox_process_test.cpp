// The template sandbox with its real child (the ardvex built beside the
// tests): every chat template llama.cpp ships renders there as it renders in
// the calling process, well within the child's memory; a render that would
// use up the memory, one that runs past its deadline and one whose client
// leaves end with the limit named, and the next render is served by a new
// child; a child that died between renders is replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ardvex/protocol/chat_template.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/sandbox/render_frames.hpp"
#include "engine/sandbox/sandbox_limits.hpp"
#include "engine/sandbox/template_sandbox.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli::sandbox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using serve::testing::peak_resident_bytes;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path sandbox_program() {
  return TemplateSandbox::default_program();
}

// Whether process `pid` (our child's, not reaped) has ended: a zombie.
bool ended_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
    std::this_thread::yield();
  }
  return false;
}

std::vector<protocol::ChatMessage> conversation_with_a_tool_call() {
  protocol::ChatMessage call{"assistant", "", {}, {{"c1", "get_weather", R"({"location":"Lisboa"})"}}, {}};
  call.null_content = true;
  protocol::ChatMessage result{"tool", R"({"temperature": 24})", {}, {}, "c1"};
  return {{"system", "You are a helpful assistant.", {}, {}, {}},
          {"user", "Weather in Lisboa?", {}, {}, {}},
          call,
          result,
          {"assistant", "It is 24 °C and sunny.", {}, {}, {}},
          {"user", "Thanks!", {}, {}, {}}};
}

const std::vector<nlohmann::ordered_json>& weather_tools() {
  static const std::vector<nlohmann::ordered_json> tools = {nlohmann::ordered_json::parse(R"({
    "type": "function",
    "function": {"name": "get_weather", "description": "Weather of a place",
                 "parameters": {"type": "object", "properties": {"location": {"type": "string"}},
                                "required": ["location"]}}})")};
  return tools;
}

// One request to render, owning what the engine's request borrows.
struct Render {
  std::string chat_template;
  std::vector<llamacpp::ChatMessage> messages;
  std::vector<nlohmann::ordered_json> tools;
  std::optional<bool> takes_none;
  llamacpp::CancelCheck cancelled;

  llamacpp::RenderRequest request() {
    return llamacpp::RenderRequest{.chat_template = chat_template,
                                   .messages = messages,
                                   .bos_token = "<s>",
                                   .eos_token = "</s>",
                                   .tools = tools,
                                   .enable_thinking = std::nullopt,
                                   .add_generation_prompt = true,
                                   .template_takes_none = &takes_none,
                                   .cancelled = cancelled};
  }
};

Render plain_render(std::string tmpl) {
  return Render{std::move(tmpl), to_engine_messages({{"user", "hello", {}, {}, {}}}), {}, std::nullopt, {}};
}

// A render deadline so far off that on however slow a machine the limit a
// case is about decides first.
constexpr const char* kFarDeadlineMs = "600000";
// Short, for the cases about the deadline, whose templates never end.
constexpr const char* kShortDeadlineMs = "2000";

constexpr const char* kPlainTemplate =
    "{% for m in messages %}<|{{ m.role }}|>{{ m.content }}{% endfor %}<|assistant|>";

void expect_plain_render_works(TemplateSandbox& sandbox) {
  auto plain = plain_render(kPlainTemplate);
  const auto rendered = sandbox.render(plain.request());
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(rendered->text, "<|user|>hello<|assistant|>");
}

TEST(CliTemplateSandboxProcess, EveryShippedTemplateRendersAsInTheCallingProcess) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(ARDVEX_LLAMA_MODELS_DIR) / "templates")) {
    if (entry.path().extension() == ".jinja") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  ASSERT_GE(files.size(), 60u);

  TemplateSandbox sandbox(sandbox_program());
  const auto protocol_messages = conversation_with_a_tool_call();
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    Render render{file_text(file), to_engine_messages(protocol_messages), weather_tools(), std::nullopt, {}};
    const auto through_child = sandbox.render(render.request());

    protocol::ChatRenderInput input{.template_source = render.chat_template,
                                    .messages = protocol_messages,
                                    .bos_token = "<s>",
                                    .eos_token = "</s>",
                                    .tools = weather_tools(),
                                    .enable_thinking = std::nullopt,
                                    .add_generation_prompt = true};
    std::optional<bool> takes_none;
    const auto here = protocol::render_chat_learning_none(input, takes_none);
    ASSERT_EQ(through_child.has_value(), here.has_value())
        << (through_child ? std::string("rendered in the child only") : through_child.error().message);
    if (here) {
      EXPECT_EQ(through_child->text, here->text);
      ASSERT_EQ(through_child->conversation_spans.size(), here->conversation_spans.size());
      for (std::size_t i = 0; i < here->conversation_spans.size(); ++i) {
        EXPECT_EQ(through_child->conversation_spans[i].offset, here->conversation_spans[i].offset);
        EXPECT_EQ(through_child->conversation_spans[i].length, here->conversation_spans[i].length);
      }
      EXPECT_EQ(render.takes_none, takes_none);
    } else {
      // A template that refuses this conversation refuses it in both places.
      EXPECT_EQ(through_child.error().message, protocol::render_error_text(here.error()));
      EXPECT_EQ(here.error().kind == protocol::RenderErrc::Refused, through_child.error().refused);
    }
  }
  // One child rendered them all, with most of its memory to spare.
  const auto pid = sandbox.child_pid();
  ASSERT_TRUE(pid);
  const auto limits = sandbox_limits_for(protocol::RenderLimits{}, 0);
  EXPECT_LT(peak_resident_bytes(*pid) * 4, limits.memory_bytes);
}

TEST(CliTemplateSandboxProcess, ARenderPastALimitEndsWithTheLimitNamedAndANewChildServesTheNext) {
  struct Case {
    const char* name;
    std::string tmpl;
    std::chrono::milliseconds client_leaves_after;  // 0: the client stays
    const char* deadline_ms;                        // the render deadline, for parent and child
    std::string limit_text;
  };
  const auto slow_walk =
      std::string("{% set ns = namespace(t=[1]) %}{% for i in range(60) %}{% set ns.t = [ns.t, ns.t] %}"
                  "{% endfor %}{{ ns.t }}");
  std::string hoard = "{% set r = range(999999) %}{% set l = [";
  for (int i = 0; i < 40; ++i) hoard += "r | list, ";
  hoard += "1] %}{{ l | length }}";
  const std::vector<Case> cases = {
      {"lists of a million items each, many of them", hoard, {}, kFarDeadlineMs, "渲染内存超过"},
      {"a walk of 2^60 paths", slow_walk, {}, kShortDeadlineMs, "渲染用时超过 2000 毫秒"},
      {"a walk of 2^60 paths whose client leaves", slow_walk, std::chrono::milliseconds(300), kFarDeadlineMs,
       "渲染已取消"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The child inherits the deadline when it starts, so each case has its own.
    const ardvex::testing::EnvSetting deadline(kRenderDeadlineEnv, c.deadline_ms);
    TemplateSandbox sandbox(sandbox_program());
    expect_plain_render_works(sandbox);
    const auto before = sandbox.child_pid();
    ASSERT_TRUE(before);
    auto render = plain_render(c.tmpl);
    const auto started = Clock::now();
    if (c.client_leaves_after.count() > 0)
      render.cancelled = [&] { return Clock::now() - started > c.client_leaves_after; };
    const auto rendered = sandbox.render(render.request());
    ASSERT_FALSE(rendered);
    EXPECT_TRUE(rendered.error().refused) << "a limit is the request's fault";
    EXPECT_NE(rendered.error().message.find(protocol::kRenderLimitPrefix), std::string::npos)
        << rendered.error().message;
    EXPECT_NE(rendered.error().message.find(c.limit_text), std::string::npos) << rendered.error().message;
    // The old child is gone and a new one renders.
    EXPECT_NE(sandbox.child_pid(), before);
    EXPECT_NE(::kill(*before, 0), 0) << "the child that passed its limit still runs";
    expect_plain_render_works(sandbox);
  }
}

// Resident memory of process `pid` from /proc; none once it has ended.
std::optional<std::uint64_t> resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

// A render of large lists that stays within its limits leaves the child
// holding about what a fresh one holds, not the lists' pages.
TEST(CliTemplateSandboxProcess, AfterABigRenderThatPassedTheIdleChildGivesItsMemoryBack) {
  const ardvex::testing::EnvSetting deadline(kRenderDeadlineEnv, kFarDeadlineMs);
  TemplateSandbox sandbox(sandbox_program());
  auto big = plain_render("{% set r = range(999999) %}{% set l = [r | list, r | list] %}{{ l | length }}");
  const auto rendered = sandbox.render(big.request());
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(rendered->text, "2");
  const auto pid = sandbox.child_pid();
  ASSERT_TRUE(pid);
  EXPECT_GT(peak_resident_bytes(*pid), 200ull << 20) << "the render no longer holds big lists";
  // Given back by the child as it goes idle, or by its end.
  constexpr std::uint64_t kIdleBound = 100ull << 20;
  const auto until = Clock::now() + std::chrono::seconds(60);
  std::optional<std::uint64_t> resident = resident_bytes(*pid);
  while (resident && *resident >= kIdleBound && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    resident = resident_bytes(*pid);
  }
  if (resident) {
    EXPECT_LT(*resident, kIdleBound);
  }
  expect_plain_render_works(sandbox);
  if (const auto now = sandbox.child_pid(); now && now == pid) {
    const auto after = resident_bytes(*now);
    ASSERT_TRUE(after);
    EXPECT_LT(*after, kIdleBound);
  }
}

// The soft processor-time limit of process `pid`, in seconds, from /proc.
std::optional<long> processor_time_limit_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max cpu time")) continue;
    const auto first = line.find_first_of("0123456789");
    if (first == std::string::npos) return std::nullopt;  // unlimited
    return std::stol(line.substr(first));
  }
  return std::nullopt;
}

// The child sets its processor-time limit from its own render deadline at
// every render: a child that missed the deadline its parent waits for would
// show the limit of the default deadline.
TEST(CliTemplateSandboxProcess, TheChildRendersUnderTheDeadlineTheParentWaitsFor) {
  struct Case {
    std::optional<const char*> deadline_ms;
    long at_least_seconds;
    long below_seconds;
  };
  // The deadline plus 2 s, beyond the processor time spent so far.
  const std::vector<Case> cases = {{std::nullopt, 12, 60}, {kFarDeadlineMs, 602, 660}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deadline_ms.value_or("unset"));
    std::optional<ardvex::testing::EnvSetting> deadline;
    if (c.deadline_ms) {
      deadline.emplace(kRenderDeadlineEnv, *c.deadline_ms);
    } else {
      ASSERT_EQ(std::getenv(kRenderDeadlineEnv), nullptr);
    }
    TemplateSandbox sandbox(sandbox_program());
    expect_plain_render_works(sandbox);
    const auto pid = sandbox.child_pid();
    ASSERT_TRUE(pid);
    const auto limit = processor_time_limit_seconds(*pid);
    ASSERT_TRUE(limit) << "the child renders without a processor-time limit";
    EXPECT_GE(*limit, c.at_least_seconds);
    EXPECT_LT(*limit, c.below_seconds);
  }
}

TEST(CliTemplateSandbox, TheDeadlineSettingReplacesOnlyTheRenderDeadline) {
  const std::vector<protocol::ChatMessage> messages = {{"user", "hello", {}, {}, {}}};
  const protocol::ChatRenderInput input{.template_source = kPlainTemplate, .messages = messages};
  ASSERT_EQ(std::getenv(kRenderDeadlineEnv), nullptr);
  const auto unset = render_limits_of(input);
  // Without the setting, the deadline a short chat has always had.
  EXPECT_EQ(unset.deadline, std::chrono::milliseconds(10000));
  struct Case {
    const char* setting;
    std::chrono::milliseconds deadline;
  };
  const std::vector<Case> cases = {
      {"250", std::chrono::milliseconds(250)},
      {"600000", std::chrono::milliseconds(600000)},
      {"1", std::chrono::milliseconds(1)},
      {"0", unset.deadline},
      {"", unset.deadline},
      {"soon", unset.deadline},
      {"-5", unset.deadline},
      {"250ms", unset.deadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const ardvex::testing::EnvSetting setting(kRenderDeadlineEnv, c.setting);
    const auto limits = render_limits_of(input);
    EXPECT_EQ(limits.deadline, c.deadline);
    EXPECT_EQ(limits.max_text_bytes, unset.max_text_bytes);
    EXPECT_EQ(limits.max_list_items, unset.max_list_items);
    EXPECT_EQ(limits.max_built_bytes, unset.max_built_bytes);
    EXPECT_EQ(limits.max_iterations, unset.max_iterations);
    EXPECT_EQ(limits.max_depth, unset.max_depth);
    EXPECT_EQ(limits.max_nesting, unset.max_nesting);
  }
}

TEST(CliTemplateSandboxProcess, AChildThatDiedBetweenRendersIsReplaced) {
  TemplateSandbox sandbox(sandbox_program());
  expect_plain_render_works(sandbox);
  const auto pid = sandbox.child_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  ASSERT_TRUE(ended_within(*pid, std::chrono::seconds(60)));
  // The next render notices the child is gone and starts another.
  expect_plain_render_works(sandbox);
  EXPECT_NE(sandbox.child_pid(), pid);
}

TEST(CliTemplateSandboxProcess, AChildThatAnswersWithABrokenFrameIsReplacedNotAwaited) {
  // A stand-in child that answers with a length no frame may have and then
  // stays alive, its output still open, as a broken child would.
  ardvex::testing::TempDir dir;
  const fs::path program = dir.path() / "broken-sandbox";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/pids\"\n"
           << "printf '\\377\\377\\377\\377\\377\\377\\377\\177'\nexec sleep 600\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  TemplateSandbox sandbox(program);
  auto plain = plain_render(kPlainTemplate);
  const auto rendered = sandbox.render(plain.request());
  ASSERT_FALSE(rendered);
  EXPECT_FALSE(rendered.error().refused) << "a broken child is not the request's fault";
  EXPECT_NE(rendered.error().message.find(protocol::kTemplateErrorPrefix), std::string::npos)
      << rendered.error().message;
  // The broken child is gone and another has taken its place.
  std::ifstream pids(dir.path() / "pids");
  pid_t broken = 0;
  ASSERT_TRUE(pids >> broken);
  EXPECT_NE(::kill(broken, 0), 0) << "the broken child still runs";
  const auto after = sandbox.child_pid();
  ASSERT_TRUE(after);
  EXPECT_NE(*after, broken);
}

TEST(CliTemplateSandbox, FramesCrossAPipeWholeAndOversizedLengthsAreRefused) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd read_end(fds[0]);
  platform::UniqueFd write_end(fds[1]);
  const std::vector<std::string> payloads = {"", "{}", std::string(200000, 'x')};
  FrameReader reader;
  for (const auto& payload : payloads) {
    std::string got;
    std::thread writer([&] { EXPECT_FALSE(write_frame(write_end, payload)); });
    auto frame = reader.read_blocking(read_end);
    writer.join();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, payload);
  }
  // A length no frame may have is a broken peer.
  const std::string huge_length("\xff\xff\xff\xff\xff\xff\xff\x7f", 8);
  ASSERT_FALSE(platform::write_all(write_end, huge_length));
  EXPECT_EQ(reader.read_once(read_end), FrameReader::Progress::Failed);
  // A peer that closes ends the stream.
  FrameReader fresh;
  write_end = platform::UniqueFd();
  EXPECT_EQ(fresh.read_once(read_end), FrameReader::Progress::Ended);
}

}  // namespace
}  // namespace ardvex::cli::sandbox
