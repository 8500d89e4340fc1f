// `ardvex`: the command-line program.
#include <csignal>

#include "front/entry.hpp"

int main(int argc, char** argv) {
  // A client or peer that hangs up is an error on the write, not a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  return ardvex::cli::run_program(argc, argv);
}
