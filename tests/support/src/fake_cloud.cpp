#include "ardvex/testing/fake_cloud.hpp"

#include <cpp-httplib/httplib.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace ardvex::testing {
namespace {

using nlohmann::json;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string error_body(const std::string& message) {
  return json{{"error", {{"message", message}}}}.dump();
}

struct Override {
  std::string path;
  int status = 0;
  std::string body;
  int times = 0;
};

}  // namespace

std::string CloudRequestSeen::header(const std::string& name) const {
  const auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

struct FakeCloud::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::string, std::string> email_codes;
  std::string device_code_body;
  std::deque<DevicePollAnswer> device_polls;
  std::string device_email = "device@example.com";
  std::optional<std::string> subscription = R"({"plan":"pro","available":12,"expiresAt":"2027-01-01"})";
  std::vector<Override> overrides;
  std::vector<CloudRequestSeen> seen;
  std::vector<CloudApiKey> keys;
  std::map<std::string, std::string> sign_in_tokens;  // token -> e-mail
  json recipes = json::array();
  std::vector<json> jobs;
  std::map<std::string, std::string> request_jobs;  // requestId -> job id
  std::map<std::string, std::deque<std::string>> grants;

  json* find_job(const std::string& id) {
    for (json& j : jobs) {
      if (j["id"] == id) return &j;
    }
    return nullptr;
  }

  // The fine-tuning requests; the lock is held.
  std::pair<int, std::string> finetune(const httplib::Request& req, const json& body) {
    if (!live_key(req.get_header_value("x-api-key"))) return {401, error_body("unauthorized")};
    const std::string& path = req.path;
    if (path == "/v1/finetune/recipes" && req.method == "GET")
      return {200, json{{"recipes", recipes}}.dump()};
    if (path == "/v1/finetune" && req.method == "GET") return {200, json{{"jobs", jobs}}.dump()};
    if (path == "/v1/finetune" && req.method == "POST") {
      if (!body.is_object() || !body.contains("requestId") || !body.contains("recipeId") ||
          !body.contains("dataset")) {
        return {400, error_body("bad request")};
      }
      const std::string request_id = body["requestId"].get<std::string>();
      if (const auto it = request_jobs.find(request_id); it != request_jobs.end()) {
        return {200, find_job(it->second)->dump()};
      }
      json created = {{"id", next_id("ftjob-0123456789abcdef-")},
                      {"recipeId", body["recipeId"]},
                      {"status", "queued"},
                      {"createdAt", "2026-12-01T08:00:00Z"}};
      jobs.push_back(created);
      request_jobs[request_id] = created["id"].get<std::string>();
      return {200, created.dump()};
    }
    const std::string prefix = "/v1/finetune/";
    std::string rest = path.substr(prefix.size());
    std::string action;
    if (const auto slash = rest.find('/'); slash != std::string::npos) {
      action = rest.substr(slash + 1);
      rest = rest.substr(0, slash);
    }
    json* job = find_job(rest);
    if (!job) return {404, error_body("no such job")};
    if (action.empty() && req.method == "GET") return {200, job->dump()};
    if (action == "cancel" && req.method == "POST") {
      (*job)["status"] = "canceled";
      return {200, job->dump()};
    }
    if (action == "download" && req.method == "GET") {
      auto& queue = grants[rest];
      if ((*job)["status"] != "done" || queue.empty()) return {409, error_body("not ready")};
      std::string grant = queue.front();
      if (queue.size() > 1) queue.pop_front();
      return {200, grant};
    }
    return {404, error_body("no such route")};
  }
  int counter = 0;

  std::string next_id(const std::string& prefix) { return prefix + std::to_string(++counter); }

  std::string sign_in_token_for(const std::string& email) {
    std::string token = next_id("signin-");
    sign_in_tokens[token] = email;
    return token;
  }

  CloudApiKey* live_key(const std::string& key) {
    for (CloudApiKey& k : keys) {
      if (k.key == key && !k.revoked) return &k;
    }
    return nullptr;
  }

  std::optional<std::string> bearer_email(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return std::nullopt;
    const auto it = sign_in_tokens.find(auth.substr(7));
    if (it == sign_in_tokens.end()) return std::nullopt;
    return it->second;
  }

  // The answer to one request; the lock is held.
  std::pair<int, std::string> answer(const httplib::Request& req) {
    for (Override& o : overrides) {
      if (o.path == req.path && o.times != 0) {
        if (o.times > 0) --o.times;
        return {o.status, o.body};
      }
    }
    const json body = json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    const auto str = [&](const char* name) {
      return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>()
                                                                               : std::string();
    };
    const std::string& path = req.path;
    if (path == "/v1/finetune" || path.starts_with("/v1/finetune/")) return finetune(req, body);
    if (path == "/auth/email-otp/send-verification-otp") {
      if (!email_codes.contains(str("email"))) return {400, error_body("unknown account")};
      return {200, "{}"};
    }
    if (path == "/auth/sign-in/email-otp") {
      const auto it = email_codes.find(str("email"));
      if (it == email_codes.end() || it->second != str("otp")) return {401, error_body("invalid code")};
      return {200, json{{"token", sign_in_token_for(str("email"))}}.dump()};
    }
    if (path == "/auth/device/code") {
      if (str("client_id") != "ardvex-cli") return {400, error_body("unknown client")};
      if (!device_code_body.empty()) return {200, device_code_body};
      const std::string base = "http://127.0.0.1:" + std::to_string(port);
      return {200, json{{"device_code", "dev-code-1"},
                        {"user_code", "WXYZ-1234"},
                        {"verification_uri", base + "/device"},
                        {"verification_uri_complete", base + "/device?user_code=WXYZ-1234"},
                        {"expires_in", 600},
                        {"interval", 3}}
                       .dump()};
    }
    if (path == "/auth/device/token") {
      if (str("grant_type") != "urn:ietf:params:oauth:grant-type:device_code" ||
          str("client_id") != "ardvex-cli" || str("device_code").empty()) {
        return {400, R"({"error":"invalid_request"})"};
      }
      if (!device_polls.empty()) {
        DevicePollAnswer next = device_polls.front();
        device_polls.pop_front();
        return {next.status, next.body};
      }
      return {200, json{{"access_token", sign_in_token_for(device_email)}, {"token_type", "Bearer"}}.dump()};
    }
    if (path == "/v1/account") {
      if (auto email = bearer_email(req)) return {200, json{{"user", {{"email", *email}}}}.dump()};
      CloudApiKey* key = live_key(req.get_header_value("x-api-key"));
      if (!key) return {401, error_body("unauthorized")};
      json out = {{"user", {{"email", key->email}}}};
      if (subscription) out["subscription"] = json::parse(*subscription);
      return {200, out.dump()};
    }
    if (path == "/auth/api-key/create") {
      auto email = bearer_email(req);
      if (!email) return {401, error_body("unauthorized")};
      CloudApiKey key{next_id("key-"), next_id("kid-"), str("name"), {}, *email, false};
      if (body.is_object() && body.contains("metadata") && body["metadata"].is_object() &&
          body["metadata"].contains("device") && body["metadata"]["device"].is_string()) {
        key.device = body["metadata"]["device"].get<std::string>();
      }
      keys.push_back(key);
      return {200, json{{"key", key.key}, {"id", key.id}}.dump()};
    }
    if (path == "/auth/api-key/delete") {
      CloudApiKey* caller = live_key(req.get_header_value("x-api-key"));
      if (!caller) return {401, error_body("unauthorized")};
      for (CloudApiKey& k : keys) {
        if (k.id == str("keyId") && k.email == caller->email) {
          k.revoked = true;
          return {200, "{}"};
        }
      }
      return {404, error_body("no such key")};
    }
    if (path == "/auth/one-time-token/generate") {
      if (!live_key(req.get_header_value("x-api-key"))) return {401, error_body("unauthorized")};
      return {200, json{{"token", next_id("ott-")}}.dump()};
    }
    return {404, "<html>not found</html>"};
  }
};

FakeCloud::FakeCloud() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  const auto handle = [s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s->mutex);
    CloudRequestSeen seen{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) seen.headers[lower(name)] = value;
    s->seen.push_back(std::move(seen));
    auto [status, body] = s->answer(req);
    res.status = status;
    const bool is_json = !body.empty() && (body.front() == '{' || body.front() == '[');
    res.set_content(body, is_json ? "application/json" : "text/html");
  };
  s->server.Get(".*", handle);
  s->server.Post(".*", handle);
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("fake cloud: cannot bind");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  s->server.wait_until_ready();
}

FakeCloud::~FakeCloud() {
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeCloud::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeCloud::set_email_code(const std::string& email, const std::string& code) {
  std::lock_guard lock(state_->mutex);
  state_->email_codes[email] = code;
}

void FakeCloud::set_device_code_body(const std::string& body) {
  std::lock_guard lock(state_->mutex);
  state_->device_code_body = body;
}

void FakeCloud::script_device_polls(std::vector<DevicePollAnswer> answers, const std::string& email) {
  std::lock_guard lock(state_->mutex);
  state_->device_polls.assign(answers.begin(), answers.end());
  state_->device_email = email;
}

void FakeCloud::set_subscription(std::optional<std::string> json) {
  std::lock_guard lock(state_->mutex);
  state_->subscription = std::move(json);
}

void FakeCloud::add_override(const std::string& path, int status, const std::string& body, int times) {
  std::lock_guard lock(state_->mutex);
  state_->overrides.push_back({path, status, body, times});
}

std::string FakeCloud::issue_api_key(const std::string& email) {
  std::lock_guard lock(state_->mutex);
  CloudApiKey key{state_->next_id("key-"), state_->next_id("kid-"), "test", "test", email, false};
  state_->keys.push_back(key);
  return key.key;
}

void FakeCloud::set_recipes(const std::string& recipes) {
  std::lock_guard lock(state_->mutex);
  state_->recipes = json::parse(recipes);
}

void FakeCloud::put_job(const std::string& job) {
  std::lock_guard lock(state_->mutex);
  json parsed = json::parse(job);
  if (json* existing = state_->find_job(parsed["id"].get<std::string>())) {
    *existing = std::move(parsed);
  } else {
    state_->jobs.push_back(std::move(parsed));
  }
}

void FakeCloud::set_job_status(const std::string& id, const std::string& status) {
  std::lock_guard lock(state_->mutex);
  if (json* job = state_->find_job(id)) (*job)["status"] = status;
}

void FakeCloud::set_download_grants(const std::string& job_id, std::vector<std::string> grants) {
  std::lock_guard lock(state_->mutex);
  state_->grants[job_id] = std::deque<std::string>(grants.begin(), grants.end());
}

std::string FakeCloud::job(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  json* job = state_->find_job(id);
  return job ? job->dump() : std::string();
}

std::vector<CloudRequestSeen> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<CloudRequestSeen> FakeCloud::requests_to(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<CloudRequestSeen> out;
  for (const auto& r : state_->seen) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<CloudApiKey> FakeCloud::keys() const {
  std::lock_guard lock(state_->mutex);
  return state_->keys;
}

std::optional<CloudApiKey> FakeCloud::key(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& k : state_->keys) {
    if (k.key == key) return k;
  }
  return std::nullopt;
}

}  // namespace ardvex::testing
