// The control client in this process: raw replies, renderings, and the
// subcommands driven against a stand-in front server on a loopback port.
#include "serve/control.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/control/request.hpp"
#include "serve/health_probe.hpp"
#include "serve/http/frame.hpp"
#include "serve/pidfile.hpp"
#include "serve/worker/messages.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::DeadPort;
using testing::ServerThread;

TEST(ServeControl, ReadsStatusAndBodyOfRawReplies) {
  struct Case {
    std::string raw;
    uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true}", 200, R"({"ok":true})"},
      {"HTTP/1.0 403 Forbidden\r\n\r\n{\"error\":\"x\"}\r\n\r\ntrailing", 403, R"({"error":"x"})"},
      {"HTTP/1.1 abc OK\r\n\r\nbody", 0, "body"},
      {"HTTP/1.1\r\n\r\n", 0, ""},
      {"HTTP/1.1 99999 Big\r\n\r\n", 0, ""},
      {"garbage without blank line", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    const AdminReply reply = parse_admin_reply(c.raw);
    EXPECT_EQ(reply.status, c.status) << c.raw;
    EXPECT_EQ(reply.body, c.body) << c.raw;
  }
}

TEST(ServeControl, FailedRepliesCarryTheEnginesOwnText) {
  struct Case {
    uint16_t status;
    std::string body;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {200, "{}", true, ""},
      {204, "", true, ""},
      {403, R"({"error":"admin token 无效"})", false, "admin token 无效"},
      {400, R"({"error":{"message":"模型不存在"}})", false, "模型不存在"},
      {400, R"({"error":{"code":"x"}})", false, std::string(kControlRequestFailed)},
      {500, "not json", false, std::string(kControlRequestFailed)},
      {0, R"({"error":"no status line"})", false, "no status line"},
      {302, "", false, std::string(kControlRequestFailed)},
  };
  for (const Case& c : cases) {
    auto result = admin_reply_result(AdminReply{c.status, c.body});
    ASSERT_EQ(result.has_value(), c.ok) << c.status << " " << c.body;
    if (!c.ok) {
      EXPECT_EQ(result.error().error.message, c.message);
      EXPECT_TRUE(result.error().answered);
      EXPECT_FALSE(result.error().timed_out);
    }
  }
}

TEST(ServeControl, RendersStatusBySituation) {
  StatusView none;
  StatusView held_elsewhere;
  held_elsewhere.held_elsewhere = 4321;
  StatusView failed;
  failed.from_pidfile = true;
  const StatusView loaded = status_view_from_reply(
      5000, R"({"running":true,"loaded":"qwen","loading":null,"on_cpu":true,"backend":"llama.cpp",)"
            R"("gpu":null,"load_error":null,"degraded":false})");
  const StatusView degraded = status_view_from_reply(
      5000,
      R"({"loaded":"qwen","on_cpu":"yes","load_error":{"model":"m","error":"e","at_ms":3},"degraded":true})");
  const StatusView sleeping = status_view_from_reply(5000, "not json at all");

  struct Case {
    const StatusView* view;
    bool json;
    std::string expected;
  };
  const Case cases[] = {
      {&none, true,
       R"({"degraded":false,"load_error":null,"loaded":null,"on_cpu":null,"port":null,"running":false})"
       "\n"},
      {&none, false, "○ 未运行\n"},
      {&held_elsewhere, true,
       R"({"degraded":false,"load_error":null,"loaded":null,"on_cpu":null,"port":null,"port_held_elsewhere":4321,"running":false})"
       "\n"},
      {&held_elsewhere, false, "○ 未运行 · 端口 4321 被另一个程序占用\n"},
      {&failed, true,
       R"({"backend":null,"degraded":false,"load_error":null,"loaded":null,"loading":null,"on_cpu":null,"port":null,"running":false})"
       "\n"},
      {&failed, false, "○ 未运行\n"},
      {&loaded, true,
       R"({"backend":"llama.cpp","degraded":false,"load_error":null,"loaded":"qwen","loading":null,"on_cpu":true,"port":5000,"running":true})"
       "\n"},
      {&loaded, false, "● 运行中 · 端口 5000 · 已载入 qwen（llama.cpp）\n"},
      {&degraded, true,
       R"({"backend":null,"degraded":true,"load_error":{"at_ms":3,"error":"e","model":"m"},"loaded":"qwen","loading":null,"on_cpu":null,"port":5000,"running":true})"
       "\n"},
      {&degraded, false,
       "● 运行中 · 端口 5000 · 已载入 qwen\n"
       "  ⚠ 引擎已降级（反复崩溃或无响应，其它能力仍可用）·建议 `ardvex serve restart`\n"},
      {&sleeping, false, "● 运行中 · 端口 5000 · 休眠（未载入模型）\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_serve_status(*c.view, c.json), c.expected);
}

TEST(ServeControl, RendersSchedBySituation) {
  using nlohmann::json;
  struct Case {
    bool json;
    bool running;
    nlohmann::json current;
    std::optional<uint64_t> queue;
    std::optional<std::string> loading;
    std::string expected;
  };
  const json asr = {{"ability", "asr"}, {"model", "whisper"}, {"since_ms", 5}};
  const Case cases[] = {
      {false, false, nullptr, std::nullopt, std::nullopt, "○ 未运行\n"},
      {false, true, asr, 2, "qwen", "● 正在切换模型 · qwen\n"},
      {false, true, nullptr, 0, std::nullopt, "● 空闲\n"},
      {false, true, nullptr, std::nullopt, std::nullopt, "● 运行中 · 调度未知\n"},
      {false, true, asr, 2, std::nullopt, "● 转写中 · whisper · 队列 2\n"},
      {false, true, asr, 0, std::nullopt, "● 转写中 · whisper\n"},
      {false, true, json{{"ability", "diarize"}}, 3, std::nullopt, "● 说话人分离中 · 队列 3\n"},
      {false, true, json{{"ability", "load"}, {"model", "m"}}, std::nullopt, std::nullopt,
       "● 加载模型中 · m\n"},
      {false, true, json{{"ability", "tts"}, {"model", "m"}}, 1, std::nullopt, "● 处理中 · m · 队列 1\n"},
      {false, true, json{{"model", 7}}, std::nullopt, std::nullopt, "● 处理中\n"},
      {true, false, nullptr, std::nullopt, std::nullopt,
       R"({"current":null,"loading":null,"queue_len":null,"running":false})"
       "\n"},
      {true, true, asr, 2, std::nullopt,
       R"({"current":{"ability":"asr","model":"whisper","since_ms":5},"loading":null,"queue_len":2,"running":true})"
       "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_sched_status(c.json, c.running, c.current, c.queue, c.loading), c.expected) << c.current;
  }
}

TEST(ServeControl, SwitchFailureTextDependsOnFreeMemory) {
  constexpr uint64_t kGiB = 1073741824ull;
  const std::string low =
      "切换模型失败：引擎无响应（可能已崩溃或被系统因内存不足终止）。可在设置里关闭引擎后重试、换更小的模型，"
      "或关闭占内存的其他应用后再切换";
  const std::string crash =
      "切换模型失败：引擎无响应（可能已崩溃，正在自动恢复）。请稍候重试；若持续，可在设置里重启引擎后再试";
  struct Case {
    std::optional<platform::SystemMemory> memory;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, crash},
      {platform::SystemMemory{8 * kGiB, kGiB - 1}, low},
      {platform::SystemMemory{8 * kGiB, kGiB}, crash},
      {platform::SystemMemory{13 * kGiB - 1, kGiB}, crash},
      {platform::SystemMemory{13 * kGiB, 3 * kGiB - 1}, low},
      {platform::SystemMemory{32 * kGiB, 3 * kGiB}, crash},
  };
  for (const Case& c : cases) EXPECT_EQ(model_switch_failure_text_with(c.memory), c.expected);
}

// A stand-in front: the admin routes with the token check, /health while alive.
class FakeFront {
 public:
  // The pid file's lock, held as the front holds it, until a shutdown.
  void hold(FileLock lock) {
    std::lock_guard guard(mu_);
    pid_lock_.emplace(std::move(lock));
  }
  explicit FakeFront(std::string token) : token_(std::move(token)) {
    server_ = std::make_unique<ServerThread>([this](httplib::Server& s) {
      s.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
        if (alive_) {
          res.set_content(std::string(kHealthBody), "application/json");
        } else {
          res.status = 503;
        }
      });
      const auto guarded = [this](auto handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mu_);
            seen_.push_back(req.method + " " + req.path + " " + req.body);
          }
          if (!check_admin_token_header(token_, req)) {
            admin_token_forbidden_response(res);
            return;
          }
          handler(req, res);
        };
      };
      s.Post("/admin/shutdown", guarded([this](const httplib::Request&, httplib::Response& res) {
               alive_ = false;
               // A front that has stopped lets go of its lock.
               std::lock_guard lock(mu_);
               pid_lock_.reset();
               res.set_content(R"({"ok":true})", "application/json");
             }));
      s.Post("/admin/load", guarded([](const httplib::Request& req, httplib::Response& res) {
               const auto body = nlohmann::json::parse(req.body);
               if (body["model"] == "broken") {
                 res.status = 400;
                 res.set_content(R"({"error":"llama.cpp: failed to load model"})", "application/json");
               } else {
                 res.set_content(R"({"ok":true})", "application/json");
               }
             }));
      s.Post("/admin/sleep", guarded([](const httplib::Request&, httplib::Response& res) {
               res.set_content(R"({"ok":true})", "application/json");
             }));
      s.Get("/admin/status", guarded([](const httplib::Request&, httplib::Response& res) {
              res.set_content(R"({"backend":"llama.cpp","degraded":false,"loaded":"qwen","running":true})",
                              "application/json");
            }));
      s.Get("/admin/sched", guarded([](const httplib::Request&, httplib::Response& res) {
              res.set_content(R"({"current":{"ability":"asr","model":"whisper","since_ms":1},"queue_len":2})",
                              "application/json");
            }));
    });
  }
  uint16_t port() const { return server_->port(); }
  bool alive() const { return alive_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::string token_;
  std::atomic<bool> alive_{true};
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::optional<FileLock> pid_lock_;
  std::unique_ptr<ServerThread> server_;
};

// The pid file of a running front, with the lock it holds beside it for as
// long as the returned lock lives (this process stands in for the front).
FileLock write_pidfile(const std::filesystem::path& root, const PidInfo& info) {
  std::filesystem::create_directories(root);
  std::ofstream(pidfile_path(root)) << serialize_pidinfo(info);
  return std::move(try_exclusive_file_lock(root / "serve.pid.lock", "busy").value());
}

TEST(ServeControl, DrivesARunningFrontThroughItsAdminRoutes) {
  const std::string token(32, 'c');
  struct Case {
    std::string name;
    std::string pid_token;  // the token the pid file names
    ServeSubcommand command;
    bool ok;
    std::string output;   // standard output, exactly
    std::string error;    // the error's message
    std::string request;  // what the front saw, when it saw anything
    bool pidfile_remains;
    bool front_alive_after;
  };
  const std::string broken_text(kModelLoadFailedText);
  const Case cases[] = {
      {"status",
       token,
       {ServeSubcommand::Kind::Status, false, ""},
       true,
       "",
       "",
       "GET /admin/status ",
       true,
       true},
      {"status json",
       token,
       {ServeSubcommand::Kind::Status, true, ""},
       true,
       "",
       "",
       "GET /admin/status ",
       true,
       true},
      {"sched",
       token,
       {ServeSubcommand::Kind::Sched, false, ""},
       true,
       "● 转写中 · whisper · 队列 2\n",
       "",
       "GET /admin/sched ",
       true,
       true},
      {"load path",
       token,
       {ServeSubcommand::Kind::Load, false, "/models/m/model.gguf"},
       true,
       "✓ 已切换当前模型 → model.gguf\n",
       "",
       R"(POST /admin/load {"model":"/models/m/model.gguf"})",
       true,
       true},
      {"load refused",
       token,
       {ServeSubcommand::Kind::Load, false, "broken"},
       false,
       "",
       broken_text,
       R"(POST /admin/load {"model":"broken"})",
       true,
       true},
      {"sleep",
       token,
       {ServeSubcommand::Kind::Sleep, false, ""},
       true,
       "✓ 已休眠：已释放模型内存，引擎仍在运行（下次请求自动重载）\n",
       "",
       "POST /admin/sleep ",
       true,
       true},
      {"sleep bad token",
       std::string(32, 'd'),
       {ServeSubcommand::Kind::Sleep, false, ""},
       false,
       "",
       "admin token 无效",
       "POST /admin/sleep ",
       true,
       true},
      {"stop",
       token,
       {ServeSubcommand::Kind::Stop, false, ""},
       true,
       "✓ 引擎已停止\n",
       "",
       "POST /admin/shutdown ",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ardvex::testing::TempHome home;
    FakeFront front(token);
    const PidInfo info{static_cast<uint32_t>(::getpid()), front.port(), c.pid_token, 1};
    front.hold(write_pidfile(home.data_root(), info));

    std::ostringstream out;
    ServeResult<> result;
    switch (c.command.kind) {
      case ServeSubcommand::Kind::Status:
        print_serve_status(c.command.json, out);
        break;
      case ServeSubcommand::Kind::Sched:
        print_sched_status(c.command.json, out);
        break;
      case ServeSubcommand::Kind::Load:
        result = load_serve_model(c.command.model, out);
        break;
      case ServeSubcommand::Kind::Sleep:
        result = sleep_serve_engine(out);
        break;
      case ServeSubcommand::Kind::Stop:
        result = stop_serve_engine(out);
        break;
      case ServeSubcommand::Kind::Restart:
        break;
    }
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message);
    if (!c.ok) {
      EXPECT_EQ(result.error().message, c.error);
    }
    if (c.command.kind == ServeSubcommand::Kind::Status) {
      const std::string expected =
          c.command.json
              ? fmt::format(R"({{"backend":"llama.cpp","degraded":false,"load_error":null,"loaded":"qwen",)"
                            R"("loading":null,"on_cpu":null,"port":{},"running":true}})"
                            "\n",
                            front.port())
              : fmt::format("● 运行中 · 端口 {} · 已载入 qwen（llama.cpp）\n", front.port());
      EXPECT_EQ(out.str(), expected);
    } else {
      EXPECT_EQ(out.str(), c.output);
    }
    const auto seen = front.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), c.request);
    EXPECT_EQ(std::filesystem::exists(pidfile_path(home.data_root())), c.pidfile_remains);
    EXPECT_EQ(front.alive(), c.front_alive_after);
  }
}

TEST(ServeControl, StopKeepsThePidFileOfAServerThatRefusesIt) {
  ardvex::testing::TempHome home;
  FakeFront front(std::string(32, 'c'));
  const uint32_t own = static_cast<uint32_t>(::getpid());
  front.hold(write_pidfile(home.data_root(), PidInfo{own, front.port(), std::string(32, 'e'), 1}));
  std::ostringstream out;
  EXPECT_TRUE(stop_serve_engine(out));
  EXPECT_EQ(out.str(),
            fmt::format("引擎仍在运行（端口 {}），但停止请求未被接受：admin token 无效；稍后用 `ardvex "
                        "serve status` 复查\n",
                        front.port()));
  EXPECT_TRUE(front.alive());
  EXPECT_EQ(read_pidfile(), (PidInfo{own, front.port(), std::string(32, 'e'), 1}));
}

// Without a pid file of this data root, a listener on the configured port
// is another program, whether it answers as an engine or not: it is named,
// never driven, and never taken for this profile's engine; stopping finds
// nothing of ours to stop.
TEST(ServeControl, WithoutPidFileAListenerOnTheConfiguredPortIsAnotherProgram) {
  ardvex::testing::TempHome home;
  FakeFront front("t");
  ServerThread unrelated([](httplib::Server& s) {
    s.Get("/health",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  });
  struct Case {
    uint16_t port;
    std::optional<std::string> restart_error;  // a held port: restart refuses
    std::string status;
    std::string sleep_error;
  };
  DeadPort dead_port;
  const uint16_t dead = dead_port.port();
  const auto held = [](uint16_t port) {
    return fmt::format(
        "端口 {} 被另一个程序占用（不是当前 profile 的 ardvex 引擎）；请关闭该程序，或用 "
        "`ardvex config` 改 serve_port 后重试",
        port);
  };
  const Case cases[] = {
      {dead, std::nullopt, "○ 未运行\n", "引擎未运行（先 `ardvex serve`）"},
      {front.port(), held(front.port()), fmt::format("○ 未运行 · 端口 {} 被另一个程序占用\n", front.port()),
       held(front.port())},
      {unrelated.port(), held(unrelated.port()),
       fmt::format("○ 未运行 · 端口 {} 被另一个程序占用\n", unrelated.port()), held(unrelated.port())},
  };
  for (const Case& c : cases) {
    Config config = default_config();
    config.serve_port = c.port;
    ASSERT_TRUE(save_config(config));
    EXPECT_EQ(configured_serve_port(), c.port);
    std::ostringstream stop, status, json, sched;
    // This profile's engine is not running, whatever holds the port.
    auto stopped = stop_serve_engine(stop);
    EXPECT_TRUE(stopped) << c.port;
    EXPECT_EQ(stop.str(), "引擎未运行。\n");
    print_serve_status(false, status);
    EXPECT_EQ(status.str(), c.status);
    print_serve_status(true, json);
    EXPECT_EQ(nlohmann::json::parse(json.str())["running"], false) << c.port;
    print_sched_status(true, sched);
    EXPECT_EQ(nlohmann::json::parse(sched.str())["running"], false) << c.port;
    auto slept = sleep_serve_engine(stop);
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error().message, c.sleep_error);
    if (c.restart_error) {
      // Refused before anything is stopped or started.
      std::ostringstream restart;
      auto restarted = restart_serve_engine(restart);
      ASSERT_FALSE(restarted);
      EXPECT_EQ(restarted.error().message, *c.restart_error);
      EXPECT_EQ(restart.str(), "");
    }
    EXPECT_EQ(locate_running_serve(), std::make_pair(false, c.port));
  }
  EXPECT_TRUE(front.seen().empty());
}

TEST(ServeControl, UnreadableConfigurationMeansTheDefaultPort) {
  ardvex::testing::TempHome home;
  auto path = config_file_path();
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  std::ofstream(*path) << "serve_port = \"not a number\"\n";
  EXPECT_EQ(configured_serve_port(), 11520);
}

}  // namespace
}  // namespace ardvex::serve
