// `ardvex list`: the curated model library with each model's category,
// size, minimum memory and install state, then installed models outside
// the curated list and storage places that cannot be reached; with filters
// a filtered, sorted selection (installed-only filters keep the installed
// models outside the curated list too); with `--json` one document of entry
// records. `--refresh` first tries one catalog refresh; a failure never
// stops the listing, and a refresh skipped because the feed was rejected
// says why on `err`. The listing never fails once its options parse.
#pragma once

#include <ostream>

#include "commands/list_cmd/list_select.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::list_cmd {

void run_list_command(bool json, bool refresh, const ListFilter& filter, std::ostream& out,
                      std::ostream& err);

}  // namespace ardvex::cli::list_cmd
