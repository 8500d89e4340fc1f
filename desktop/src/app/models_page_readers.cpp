#include "app/models_page_readers.hpp"

#include <utility>

#include "app/background.hpp"
#include "app/model_routing.hpp"
#include "common/platform_helpers.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/engine_queries.hpp"

namespace ardvex::desktop {

std::optional<TextPair> read_device_summary() {
  auto machine = describe_machine();
  if (!machine) return std::nullopt;
  return TextPair{std::move(machine->host_name), std::move(machine->hardware)};
}

void spawn_refresh_device_summary(Frame& frame) {
  const Counter generation = ++frame.state().engine.device_summary_generation;
  run_in_background(frame.owner(), [] { return read_device_summary(); },
                    [generation](Frame& f, std::optional<TextPair> device) {
                      if (!device) return;  // the line already shown stays
                      const auto counter = [](const Desktop& d) { return d.engine.device_summary_generation; };
                      apply_if_current(f, counter, generation, [&device](Frame& g) {
                        DesktopSettings& settings = g.state().settings;
                        settings.device_name = std::move(device->first);
                        settings.device_summary = std::move(device->second);
                        g.rerender();
                      });
                    });
}

void spawn_refresh_installed_ids(Frame& frame) {
  Desktop& desktop = frame.state();
  const Counter engine_generation = desktop.engine_generation;
  const Counter sequence = ++desktop.status_sequence;
  run_in_background(frame.owner(), [] { return query_installed_models_json(); },
                    [engine_generation, sequence](Frame& f, std::optional<std::vector<std::string>> ids) {
                      Desktop& state = f.state();
                      if (state.engine_generation != engine_generation || state.status_sequence != sequence) return;
                      if (!replace_installed_model_ids(state, ids)) return;
                      state.engine.ready_capability_count = count_ready_capabilities(state);
                      f.rerender();
                    });
}

void spawn_refresh_memory_medians(Frame& frame) {
  run_in_background(frame.owner(), [] { return query_memory_stats_json(); },
                    [](Frame& f, std::map<std::string, double> medians) {
                      if (medians.empty()) return;
                      f.state().engine.model_memory_medians = {medians.begin(), medians.end()};
                      f.rerender();
                    });
}

std::optional<double> typical_model_memory(const EngineState& engine, const ModelEntryView& entry,
                                           const std::string& display_label) {
  const auto& medians = engine.model_memory_medians;
  std::vector<std::string> names = {display_label, entry.id};
  if (!entry.family.empty() && !entry.variant.empty()) names.push_back(entry.family + ":" + entry.variant);
  for (const std::string& name : names)
    if (const auto it = medians.find(name); it != medians.end()) return it->second;
  return std::nullopt;
}

}  // namespace ardvex::desktop
