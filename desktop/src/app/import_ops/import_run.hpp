// The import run: one `ardvex import add` child per file, in order, each
// followed through its log until it ends. The run stops at the first file
// that fails; a cancel (the generation moved on, or the child slot was
// emptied) ends it without a report. Blocks its pool thread.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/child_slot.hpp"
#include "app/update_frame.hpp"

namespace ardvex::desktop {

// Whether the newest piece of an import log is a copy line.
bool is_import_copy_line(std::string_view log);

struct ImportRunRequest {
  std::vector<std::string> paths;
  bool move = false;
  std::uint64_t generation = 0;
  ChildSlot slot;  // the state's import child slot
  std::chrono::milliseconds tick{500};
};

void run_import_files(QPointer<UpdateFrame> frame, const ImportRunRequest& request);

// Asks `child` to end (SIGTERM: a moving import then stops before it
// deletes anything it has not verified) and reaps it on one of `work`'s
// threads, off the UI thread.
void stop_import_child(BackgroundWork& work, platform::ChildProcess child);

}  // namespace ardvex::desktop
