#include "serve/admin.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ardvex/common/config.hpp"
#include "ardvex/common/endpoint.hpp"
#include "ardvex/records/record_io.hpp"
#include "serve/http/model_name.hpp"
#include "serve/proxy.hpp"

namespace ardvex::serve {
namespace {

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

BodySource bytes_body(const std::string& bytes) {
  return [&bytes](const std::function<bool(const char*, size_t)>& receiver) {
    return bytes.empty() || receiver(bytes.data(), bytes.size());
  };
}

void flat_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(records::write_record_compact(body), "application/json");
}

}  // namespace

std::optional<std::string> drain_response_body(httplib::Response& res, size_t limit) {
  // A relayed answer carries its body as httplib's content provider; drive it here.
  if (!res.content_provider_) {
    if (res.body.size() > limit) return std::nullopt;
    return res.body;
  }
  std::string out;
  bool done = false;
  bool too_long = false;
  httplib::DataSink sink;
  sink.write = [&](const char* data, size_t len) {
    if (out.size() + len > limit) {
      too_long = true;
      return false;
    }
    out.append(data, len);
    return true;
  };
  sink.done = [&] { done = true; };
  const size_t total = res.content_length_;
  while (!done) {
    if (total > 0 && out.size() >= total) break;
    if (!res.content_provider_(out.size(), total > 0 ? total - out.size() : 0, sink) || too_long) {
      return std::nullopt;
    }
  }
  res.content_provider_ = nullptr;
  res.content_length_ = 0;
  return out;
}

void admin_status_route(const FrontState& state, const httplib::Request& req, httplib::Response& res) {
  const bool degraded = state.runner->degraded.load();
  proxy_to_runner(*state.runner, req, res, buffered_body(req));
  if (!is_success(res.status)) {
    // A degraded engine waits seconds between respawns: the server still
    // runs and says so, without a model, rather than look stopped.
    if (degraded) {
      res.status = 200;
      res.set_content(records::write_record_compact(nlohmann::json{{"degraded", true}}), "application/json");
    }
    return;
  }
  const std::string content_type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Length");
  auto body = drain_response_body(res, kStatusBodyLimit);
  std::string out;
  if (!body) {
    out = records::write_record_compact(nlohmann::json{{"degraded", degraded}});
  } else {
    nlohmann::json j = nlohmann::json::parse(*body, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      j["degraded"] = degraded;
      out = records::write_record_compact(j);
    } else {
      out = std::move(*body);
    }
  }
  res.content_provider_ = nullptr;
  res.content_length_ = 0;
  res.set_content(std::move(out), content_type.empty() ? std::string("application/json") : content_type);
}

void admin_sched_route(const FrontState& state, const httplib::Request& req, httplib::Response& res) {
  proxy_to_runner(*state.runner, req, res, buffered_body(req));
}

void admin_load_route(const FrontState& state, const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) {
  std::string bytes;
  bool too_long = false;
  const bool read_ok = streamed_body(req, reader)([&](const char* data, size_t len) {
    if (bytes.size() + len > kLoadBodyLimit) {
      too_long = true;
      return false;
    }
    bytes.append(data, len);
    return true;
  });
  if (!read_ok || too_long) {
    nlohmann::ordered_json body = {
        {"error", {{"message", "读取 load 请求体失败"}, {"type", "invalid_request_error"}}}};
    res.status = 400;
    res.set_content(body.dump(), "application/json");
    return;
  }
  std::optional<std::optional<std::string>> saved;
  const nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
  // A name the runner will refuse never becomes the model a respawn starts with.
  if (!j.is_discarded() && j.is_object() && j.contains("model") && j["model"].is_string() &&
      !model_name_refusal(j["model"].get<std::string>())) {
    saved = state.runner->start_model();
    state.runner->set_start_model(j["model"].get<std::string>());
  }
  proxy_to_runner_with_limit(*state.runner, req, res, bytes_body(bytes), kLoadBodyLimit);
  if (!saved) return;
  if (is_success(res.status)) {
    state.runner->note_start_model_loaded();
  } else {
    state.runner->set_start_model(*saved);
  }
}

void admin_sleep_route(const FrontState& state, const httplib::Request& req, httplib::Response& res) {
  const std::optional<std::string> saved = state.runner->start_model();
  state.runner->set_start_model(std::nullopt);
  proxy_to_runner(*state.runner, req, res, buffered_body(req));
  if (!is_success(res.status)) state.runner->set_start_model(saved);
}

void admin_shutdown_route(const FrontState& state, httplib::Response& res) {
  if (state.shutdown) state.shutdown();
  flat_json(res, 200, {{"ok", true}});
}

void admin_rebroadcast_route(const FrontState& state, httplib::Response& res) {
  auto config = load_config();
  if (!config) {
    flat_json(res, 500, {{"error", fmt::format("读配置失败，未改动握手端点: {}", config.error().context)}});
    return;
  }
  if (config->allow_local_access) {
    auto written = write_endpoint_file(state.port, state.api_key, state.expose_lan, state.profile);
    if (!written) {
      flat_json(res, 500, {{"error", fmt::format("写握手端点失败: {}", written.error().context)}});
      return;
    }
    flat_json(res, 200, {{"broadcast", true}, {"ok", true}});
    return;
  }
  remove_endpoint_file();
  flat_json(res, 200, {{"broadcast", false}, {"ok", true}});
}

}  // namespace ardvex::serve
