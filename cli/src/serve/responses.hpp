// The Responses-style route of the runner: POST /v1/responses, one JSON
// response object or a stream of named events. Answers are kept in memory
// (unless `store` is false) so that `previous_response_id` continues them
// and GET/DELETE /v1/responses/{id} reach them. Failures before the stream
// starts answer in the OpenAI-style error body.
#pragma once

#include <cpp-httplib/httplib.h>

#include "serve/http/api_state.hpp"

namespace ardvex::serve {

void handle_responses(const http::ApiState& state, const httplib::Request& req, httplib::Response& res);

// GET and DELETE /v1/responses/{id}: a kept answer, or 404 when it is not
// (or no longer) kept.
void get_stored_response(const http::ApiState& state, std::string_view id, httplib::Response& res);
void delete_stored_response(const http::ApiState& state, std::string_view id, httplib::Response& res);
// A kept answer's input items are not listed: 400 saying so; 404 for an answer not kept.
void stored_response_input_items(const http::ApiState& state, std::string_view id, httplib::Response& res);

}  // namespace ardvex::serve
