// The front's admin routes for the control commands and the desktop. Every
// one requires the x-admin-token of this run (checked before any body is
// read) and none the API key. status, sched, load and sleep are relayed to
// the runner's routes of the same name (status gains the front's `degraded`
// flag; load and sleep first update the start model a respawned runner gets,
// and put it back when the runner refuses); shutdown and rebroadcast are
// answered by the front itself.
#pragma once

#include <cpp-httplib/httplib.h>

#include <memory>
#include <string>
#include <string_view>

#include "serve/mod/front_state.hpp"

namespace ardvex::serve {

inline constexpr size_t kStatusBodyLimit = 262144;
inline constexpr size_t kLoadBodyLimit = 65536;

void admin_status_route(const FrontState& state, const httplib::Request& req, httplib::Response& res);
void admin_sched_route(const FrontState& state, const httplib::Request& req, httplib::Response& res);
void admin_load_route(const FrontState& state, const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader);
void admin_sleep_route(const FrontState& state, const httplib::Request& req, httplib::Response& res);
void admin_shutdown_route(const FrontState& state, httplib::Response& res);
void admin_rebroadcast_route(const FrontState& state, httplib::Response& res);

// Reads a relayed answer's streamed body whole, at most `limit` bytes.
std::optional<std::string> drain_response_body(httplib::Response& res, size_t limit);

}  // namespace ardvex::serve
