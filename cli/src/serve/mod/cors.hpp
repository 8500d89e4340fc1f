// Cross-origin access for pages served from this machine: a browser tab on
// http://localhost:5173 may call the API, a page of any other site may not.
// A preflight (OPTIONS with Origin and Access-Control-Request-Method) from a
// local origin is answered at once, without a key, since browsers never send
// one on a preflight; answers to a local origin name that origin, never "*",
// and credentials are never allowed. Other origins get no CORS headers, so
// their pages cannot read any answer. Local means what the Host check
// accepts: loopback addresses and `localhost`, and with `expose_lan` this
// machine's own addresses and names. Only /v1/* and /health are open to it.
#pragma once

#include <cpp-httplib/httplib.h>

#include <string_view>

namespace ardvex::serve {

// "http://host[:port]" or "https://…" naming this machine.
bool origin_is_local(std::string_view origin, bool expose_lan);

// Answers a preflight from a local origin with 204; false for any other request.
bool answer_local_preflight(const httplib::Request& req, httplib::Response& res, bool expose_lan);

// Names a local origin in the answer.
void add_local_origin_headers(const httplib::Request& req, httplib::Response& res, bool expose_lan);

}  // namespace ardvex::serve
