// How a command shows the downloads a model fetch makes: the transfer's
// progress, its notices and the integrity check drawn on one progress
// display, which is closed once the fetch is over.
#pragma once

#include <functional>

#include "ardvex/models/fetch.hpp"
#include "common/download_progress.hpp"

namespace ardvex::resolution {

struct FetchDisplay {
  models::FetchReporter reporter;
  std::function<void()> ended;  // called once a fetch is over, whatever its outcome
};

// Notices always reach `display`; progress and the integrity check only
// when `show_progress`.
FetchDisplay fetch_display_on(cli::ProgressDisplay& display, bool show_progress);

}  // namespace ardvex::resolution
