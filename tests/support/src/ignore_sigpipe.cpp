// Linked into every test program: a test that writes to a socket its server
// already closed must see EPIPE, not die and leave its child processes behind.
#include <csignal>

namespace {
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();
}  // namespace
