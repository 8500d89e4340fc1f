// The Host check of the front: a page that a browser loaded from some other
// site can make the browser send requests to this port once that site's
// name resolves to 127.0.0.1 (DNS rebinding). Such requests carry the
// foreign name in Host, so only names of this machine are accepted: the
// loopback addresses (127.0.0.0/8, ::1) and `localhost`, with or without a
// port, and, when the server is exposed on the LAN, this machine's own
// interface addresses and host name. A request without Host is accepted:
// browsers always send one, so its absence cannot come from a page.
#pragma once

#include <cpp-httplib/httplib.h>

#include <string_view>

namespace ardvex::serve {

inline constexpr std::string_view kHostRefusedText =
    "Host "
    "不被接受：只接受指向本机的地址或主机名（localhost、127.0.0.1、[::1]；局域网暴露时另含本机地址与主机名）";

// One Host value: "name", "name:port", "1.2.3.4:port", "[v6]:port".
bool host_names_this_machine(std::string_view host, bool expose_lan);

// Every Host header of the request passes.
bool request_host_allowed(const httplib::Request& req, bool expose_lan);

// 403 with the OpenAI-style error body.
void host_refused_response(httplib::Response& res);

}  // namespace ardvex::serve
