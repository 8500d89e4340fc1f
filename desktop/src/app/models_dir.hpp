// The models folder setting: where the engine keeps its model store and
// moving it. Every change starts with the program's own dry run; with
// nothing to move the setting switches at once, else the estimate waits for
// the user's confirmation and the move runs as a long run of `ardvex`,
// followed by its log, with the engine stopped before and started again
// after. A move outlives the window: quitting mid-move leaves it to finish,
// and the program, windowless by then, waits for its end to start the
// engine again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "app/model_routing.hpp"
#include "serve/cli_reply.hpp"
#include "serve/config_queries.hpp"

namespace ardvex::desktop {

class Frame;

// How often a running move is looked at.
inline constexpr std::chrono::milliseconds kMigrationPollInterval{1000};

// After a move, the capabilities' choices of own models (imported, tuned),
// which name them by GGUF path, follow them by id to their new paths.
// `overrides` with each value that is the path of a model in `before`
// replaced by the path the model of that id has in `after`; a model that is
// gone, or a choice of a catalog model, stays as it was.
ModelOverrides remap_moved_model_paths(const ModelOverrides& overrides,
                                       const std::vector<OwnModelView>& before,
                                       const std::vector<OwnModelView>& after);

// After a finished move: `before` is both lists as they were when it began.
void spawn_follow_moved_models(Frame& frame, std::vector<OwnModelView> before);

// The pending move an estimate describes.
SettingsPageState::ModelsDirMove plan_models_dir_move(const std::string& target, bool reset,
                                                      const MigrationEstimateView& estimate);

void spawn_refresh_models_dir_info(Frame& frame);
// "md-choose" and "md-reset": ignored while busy or moving.
void choose_models_dir(Frame& frame);
void reset_models_dir(Frame& frame);
// Acts on an estimate: a notice, a pending move, or the direct switch.
void start_models_dir_migration(Frame& frame, const std::string& target, bool reset,
                                const std::optional<MigrationEstimateView>& estimate);
// "md-migrate-go": runs the pending move.
void confirm_models_dir_migration(Frame& frame);
void decline_models_dir_migration(Frame& frame);
void toggle_models_dir_panel(Frame& frame);
void close_models_dir_panel(Frame& frame);
void open_models_dir_folder(Frame& frame, const std::string& folder);

}  // namespace ardvex::desktop
