#include "ardvex/common/browser.hpp"

#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/system_info.hpp"
#include "ardvex/common/web_address.hpp"

namespace ardvex::platform {

std::optional<std::string> open_in_browser(std::string_view url) {
  if (!is_https_or_loopback_http_url(url)) return "refused address: " + std::string(url);
  auto program = find_program_on_path(kBrowserOpener);
  if (!program) return program.error().message();
  SpawnOptions options;
  options.program = *program;
  options.args = {std::string(url)};
  options.stdout_mode = StdStream::Null;
  options.stderr_mode = StdStream::Null;
  auto child = ChildProcess::spawn(options);
  if (!child) return child.error().message();
  // Reaped in the background; when this process ends first, the opener
  // lives on as an orphan, which is what a launched browser wants.
  std::thread([opener = std::move(*child)]() mutable { opener.wait(); }).detach();
  return std::nullopt;
}

}  // namespace ardvex::platform
