// The Responses-style route of the runner: POST /v1/responses, one JSON
// response object or a stream of named events; nothing is kept after the
// answer, so what needs kept responses is refused. Failures before the stream
// starts answer in the OpenAI-style error body.
#pragma once

#include <cpp-httplib/httplib.h>

#include "serve/http/api_state.hpp"

namespace ardvex::serve {

void handle_responses(const http::ApiState& state, const httplib::Request& req, httplib::Response& res);

// GET or DELETE of a response by id: refused with 400, since responses are
// not kept once answered.
void refuse_stored_response(std::string_view id, httplib::Response& res);

}  // namespace ardvex::serve
