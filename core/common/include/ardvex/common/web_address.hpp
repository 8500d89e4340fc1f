// Which web addresses this machine may talk to or show in a browser without
// encryption: plain http is trusted only when it stays on the local machine.
#pragma once

#include <string_view>

namespace ardvex {

// "http://" followed by the host localhost, 127.0.0.1 or [::1], the host
// ending at the end of the text, at a ':' (a port) or at a '/'. Case matters:
// "HTTP://localhost" and "http://LOCALHOST" do not count.
bool is_loopback_http_url(std::string_view url);

// An address that may be handed to a browser: https (case-sensitive
// scheme), or plain http on the local machine as above.
bool is_https_or_loopback_http_url(std::string_view url);

}  // namespace ardvex
