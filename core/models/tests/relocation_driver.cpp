// A process that moves one model between two store roots and, when told,
// stops at a step of the move and waits there to be killed:
// relocation_driver <data-root> <from> <to> <model-id> <stop-step|none>.
// It prints "AT <step>" once it waits. Exit status 0 when the move
// finished, 1 with the error on stderr.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ardvex/models/relocation_move.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: relocation_driver <data-root> <from> <to> <model-id> <stop-step|none>\n", stderr);
    return 2;
  }
  const std::string stop = argv[5];
  const auto result = ardvex::models::relocate_model(argv[1], argv[4], {argv[2], "builtin"},
                                                     {argv[3], "vol1"}, [&](std::string_view step) {
                                                       if (step != stop) return;
                                                       std::printf("AT %s\n", stop.c_str());
                                                       std::fflush(stdout);
                                                       while (true)
                                                         std::this_thread::sleep_for(std::chrono::seconds(1));
                                                     });
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().context.c_str());
    return 1;
  }
  return 0;
}
