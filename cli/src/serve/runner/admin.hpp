// The runner's two admin commands: POST /admin/sleep unloads the resident
// model, POST /admin/load makes a model resident. Both go through the
// worker's job queue, so they run after the jobs queued before them. They
// answer with flat bodies ({"ok":true} or {"error": text}); the runner's
// read-only views /admin/status and /admin/sched live with the runner.
#pragma once

#include <cpp-httplib/httplib.h>

#include "serve/http/api_state.hpp"

namespace ardvex::http {

void admin_sleep(const ApiState& state, httplib::Response& res);
void admin_load(const ApiState& state, const httplib::Request& req, httplib::Response& res);

}  // namespace ardvex::http
