// The Anthropic-style routes of the runner: POST /v1/messages (one JSON
// answer or an event stream) and POST /v1/messages/count_tokens. Both read
// a MessagesRequest, map it onto the worker's chat conversation and queue
// one job; every failure answers in the Anthropic-style error body.
#pragma once

#include <cpp-httplib/httplib.h>

#include <memory>

#include "serve/http/api_state.hpp"
#include "serve/runner.hpp"

namespace ardvex::serve {

void handle_messages(const http::ApiState& state, const httplib::Request& req, httplib::Response& res);
void handle_count_tokens(const http::ApiState& state, const httplib::Request& req, httplib::Response& res);

// Adds the Messages, token-count and Responses routes to the runner's handlers.
void add_messages_handlers(RunnerHandlers& handlers, std::shared_ptr<const http::ApiState> state);

}  // namespace ardvex::serve
