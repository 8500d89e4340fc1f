#include "serve/runner/admin.hpp"

#include "ardvex/records/openai_requests.hpp"
#include "serve/http/error.hpp"
#include "serve/http/json_body.hpp"
#include "serve/http/model_name.hpp"

namespace ardvex::http {

void admin_sleep(const ApiState& state, httplib::Response& res) {
  auto [reply, answer] = serve::make_oneshot<std::monostate>();
  serve::JobSender jobs = state.jobs;
  if (!jobs.send(serve::UnloadJob{std::move(reply)})) return worker_unavailable_response(res);
  // A dropped reply still means the unload ran (or nothing was loaded).
  (void)answer.recv();
  json_response(res, 200, {{"ok", true}});
}

void admin_load(const ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_json_body<records::LoadReq>(req, res);
  if (!body) return;
  if (auto refusal = serve::model_name_refusal(body->model)) return flat_error_response(res, 400, *refusal);
  auto [reply, answer] = serve::make_oneshot<std::expected<void, std::string>>();
  serve::JobSender jobs = state.jobs;
  if (!jobs.send(serve::LoadJob{std::move(body->model), std::move(reply)}))
    return worker_unavailable_response(res);
  auto result = answer.recv();
  if (!result) return worker_unavailable_response(res);
  if (!*result) return flat_error_response(res, 400, result->error());
  json_response(res, 200, {{"ok", true}});
}

}  // namespace ardvex::http
