// `ardvex`: the command-line program.
#include "entry.hpp"

int main(int argc, char** argv) {
  return ardvex::cli::run_program(argc, argv);
}
