// The reads the models page starts each time it is shown, besides the
// model lists: the machine line of its header (name, hardware and disk),
// the installed model ids and the typical memory of each model from the
// engine's memory samples. The machine line is tied to
// `device_summary_generation`, so only the newest read lands; the ids land
// only while no engine change and no newer read came in between
// (`engine_generation`, `status_sequence`); the memory figures have no
// counter and an empty answer keeps the figures already shown.
#pragma once

#include <optional>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class Frame;

// The computer's name and its hardware line; nothing when they cannot be
// read. Blocking but quick (no child process).
std::optional<TextPair> read_device_summary();

void spawn_refresh_device_summary(Frame& frame);
void spawn_refresh_installed_ids(Frame& frame);
void spawn_refresh_memory_medians(Frame& frame);

// The typical memory (MB) of a catalog model: the engine names its samples
// by the model it loaded, which is the display label only for some models,
// so the entry's id and its run id ("family:variant") are looked up too.
std::optional<double> typical_model_memory(const EngineState& engine, const ModelEntryView& entry,
                                           const std::string& display_label);

}  // namespace ardvex::desktop
