// `ardvex`: the command-line program.
#include <csignal>

#include "ardvex/common/platform.hpp"
#include "front/entry.hpp"

int main(int argc, char** argv) {
  // A client or peer that hangs up is an error on the write, not a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  // Threads come and go with connections; a few arenas serve them all.
  ardvex::platform::bound_allocator_arenas(8);
  return ardvex::cli::run_program(argc, argv);
}
