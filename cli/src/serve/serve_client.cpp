#include "serve/serve_client.hpp"

#include <cpp-httplib/httplib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "ardvex/common/config.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/common/utf8.hpp"
#include "common/error_context.hpp"
#include "serve/health_probe.hpp"
#include "serve/control.hpp"
#include "serve/pidfile.hpp"

namespace ardvex::cli {
namespace {

using serve::serve_fail;
using serve::ServeResult;

constexpr std::chrono::milliseconds kProbeConnect{300};
constexpr std::chrono::milliseconds kProbeRead{800};
constexpr std::chrono::milliseconds kProbeWrite{300};
constexpr std::chrono::milliseconds kStartWait{15'000};
constexpr std::chrono::milliseconds kStartPause{200};

constexpr std::string_view kStartingText = "本地引擎未运行，后台启动 serve（端口 {}）...";
constexpr std::string_view kStartTimeoutText = "后台 serve 启动超时（端口 {}）；可手动 `ardvex serve` 排查";
constexpr std::string_view kTakenAfterStartText = "端口 {} 启动后被非 ardvex 进程占用，已放弃";
constexpr std::string_view kConnectEmbeddingsText = "连接本地嵌入端点失败：{}";
constexpr std::string_view kKeyMismatchText = "本地引擎密钥不匹配（可能刚改过密钥）：请重启引擎后重试";
constexpr std::string_view kEmbeddingStatusText = "嵌入端点返回 {}：{}";
constexpr std::string_view kNotUtf8Text = "要嵌入的文本或模型名不是有效的 UTF-8 文本";
constexpr std::string_view kNoDataText = "嵌入响应缺 data 数组";
constexpr std::string_view kCountMismatchText = "嵌入响应数量 {} 与请求 {} 不符";
constexpr std::string_view kNoIndexText = "嵌入项缺 index";
constexpr std::string_view kIndexOutOfRangeText = "嵌入项 index {} 越界（共 {} 条）";
constexpr std::string_view kNoVectorText = "嵌入项缺 embedding 数组";
constexpr std::string_view kNonNumericText = "嵌入向量含非数值元素";
constexpr std::string_view kDuplicateIndexText = "嵌入项 index {} 重复";

}  // namespace

EngineProbeResult probe_local_engine_port(uint16_t port) {
  auto fd = platform::tcp_connect_loopback(port, kProbeConnect);
  if (!fd) return EngineProbeResult::NothingListening;
  if (platform::tcp_write_all(*fd, kLocalProbeRequest, kProbeWrite)) return EngineProbeResult::AnotherProgram;
  std::string reply;
  char buffer[4096];
  for (;;) {
    auto n = platform::tcp_read_some(*fd, buffer, sizeof buffer, kProbeRead);
    if (!n || *n == 0) break;
    reply.append(buffer, *n);
  }
  return reply.find(serve::kServiceMarker) != std::string::npos ? EngineProbeResult::ThisEngine
                                                                : EngineProbeResult::AnotherProgram;
}

bool is_local_engine_up() {
  return serve::read_live_pidfile().has_value();
}

ServeResult<platform::ChildProcess> start_background_serve(uint16_t port, std::string_view failure_text) {
  auto exe = platform::current_executable();
  if (!exe) return serve_fail(std::string(ctx::kOwnExecutablePathFailed), {exe.error().message()});
  platform::SpawnOptions options;
  options.program = *exe;
  options.args = {"serve", "--port", std::to_string(port)};
  options.env["ARDVEX_PARENT_PID"] = std::nullopt;
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return serve_fail(std::string(failure_text), {child.error().message()});
  return std::move(*child);
}

void release_background_serve(platform::ChildProcess child) {
  // The handle would kill the server when dropped; the server must outlive
  // this command, and once this process ends the system reaps it.
  new platform::ChildProcess(std::move(child));  // NOLINT: deliberately never freed
}

ServeResult<> ensure_local_engine_running(uint16_t port) {
  return ensure_local_engine_running_within(port, kStartWait);
}

// This profile's engine answers on `port`: its live pid file names it.
bool own_engine_on(uint16_t port) {
  const auto info = serve::read_live_pidfile();
  return info && info->port == port;
}

ServeResult<> ensure_local_engine_running_within(uint16_t port, std::chrono::milliseconds limit) {
  if (own_engine_on(port)) return {};
  // Anything else on the port, another profile's engine included, is not
  // ours to send this profile's work to.
  if (probe_local_engine_port(port) != EngineProbeResult::NothingListening)
    return serve_fail(serve::port_held_elsewhere_text(port));
  fmt::print(stderr, fmt::runtime(kStartingText), port);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  auto child = start_background_serve(port, ctx::kStartBackgroundServeFailed);
  if (!child) return std::unexpected(child.error());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      release_background_serve(std::move(*child));
      return serve_fail(fmt::format(fmt::runtime(kStartTimeoutText), port));
    }
    if (own_engine_on(port)) {
      release_background_serve(std::move(*child));
      return {};
    }
    // The front holds its pid file before it listens, so a listener while no
    // front of this data root holds one for this port is another program
    // that took the port meanwhile; our own one may still be coming up.
    if (probe_local_engine_port(port) != EngineProbeResult::NothingListening) {
      const auto held = serve::read_held_pidfile();
      if (!held || held->port != port) {
        release_background_serve(std::move(*child));
        return serve_fail(fmt::format(fmt::runtime(kTakenAfterStartText), port));
      }
    }
    std::this_thread::sleep_for(kStartPause);
  }
}

LocalEngineAgent build_local_engine_agent() {
  return LocalEngineAgent{};
}

ServeResult<EmbeddingResult> parse_embedding_reply(std::string_view body, size_t text_count) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return serve_fail(std::string(ctx::kParseEmbeddingReplyFailed), {e.what()});
  }
  EmbeddingResult result;
  if (reply.is_object() && reply.contains("timings")) result.timings = reply["timings"];
  if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_array()) {
    return serve_fail(std::string(kNoDataText));
  }
  const nlohmann::json& data = reply["data"];
  if (data.size() != text_count) {
    return serve_fail(fmt::format(fmt::runtime(kCountMismatchText), data.size(), text_count));
  }
  std::vector<std::optional<std::vector<float>>> slots(text_count);
  for (const nlohmann::json& item : data) {
    const nlohmann::json* index = item.is_object() && item.contains("index") ? &item["index"] : nullptr;
    if (index == nullptr || !index->is_number_unsigned()) return serve_fail(std::string(kNoIndexText));
    const uint64_t i = index->get<uint64_t>();
    if (i >= text_count) return serve_fail(fmt::format(fmt::runtime(kIndexOutOfRangeText), i, text_count));
    if (!item.contains("embedding") || !item["embedding"].is_array()) {
      return serve_fail(std::string(kNoVectorText));
    }
    std::vector<float> vector;
    vector.reserve(item["embedding"].size());
    for (const nlohmann::json& value : item["embedding"]) {
      if (!value.is_number()) return serve_fail(std::string(kNonNumericText));
      vector.push_back(value.get<float>());
    }
    if (slots[i]) return serve_fail(fmt::format(fmt::runtime(kDuplicateIndexText), i));
    slots[i] = std::move(vector);
  }
  for (auto& slot : slots) result.vectors.push_back(std::move(*slot));
  return result;
}

ServeResult<EmbeddingResult> embed_via_local_engine(const LocalEngineAgent& agent, uint16_t port,
                                                    std::string_view model,
                                                    const std::vector<std::string>& texts) {
  auto config = load_config();
  const std::string key = config ? resolve_server_api_key(*config) : std::string(fallback_api_key());
  return embed_via_local_engine_with_key(agent, port, model, texts, key);
}

ServeResult<EmbeddingResult> embed_via_local_engine_with_key(const LocalEngineAgent& agent, uint16_t port,
                                                             std::string_view model,
                                                             const std::vector<std::string>& texts,
                                                             std::string_view key) {
  // A JSON body carries only UTF-8 text.
  const auto is_text = [](std::string_view t) { return is_valid_utf8(t); };
  if (!is_text(model) || !std::all_of(texts.begin(), texts.end(), is_text)) {
    return serve_fail(std::string(kNotUtf8Text));
  }
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(agent.connect_timeout);
  client.set_read_timeout(agent.timeout);
  client.set_write_timeout(agent.timeout);
  client.set_max_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(agent.timeout));
  const nlohmann::json body = {{"input", texts}, {"model", std::string(model)}};
  const httplib::Headers headers = {{"Authorization", fmt::format("Bearer {}", key)}};
  auto res = client.Post("/v1/embeddings", headers, body.dump(), "application/json");
  if (!res) {
    return serve_fail(fmt::format(fmt::runtime(kConnectEmbeddingsText), httplib::to_string(res.error())));
  }
  if (res->status == 401) return serve_fail(std::string(kKeyMismatchText));
  if (res->status >= 400) {
    std::string detail = res->body;
    const nlohmann::json parsed = nlohmann::json::parse(res->body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
      const nlohmann::json& error = parsed["error"];
      if (error.contains("message") && error["message"].is_string())
        detail = error["message"].get<std::string>();
    }
    return serve_fail(fmt::format(fmt::runtime(kEmbeddingStatusText), res->status, detail));
  }
  return parse_embedding_reply(res->body, texts.size());
}

}  // namespace ardvex::cli
