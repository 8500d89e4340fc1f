// The small operations of the capability workspace: the model gate, the
// notices' dismiss controls, clearing a tab and the translate direction
// controls. Each runs inside an update and asks for a render itself.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/capability_kind.hpp"
#include "app/desktop_page.hpp"
#include "serve/catalog_queries.hpp"

namespace ardvex::desktop {

class Frame;
struct Desktop;

// The kind of work a tab runs: search stands for embed, code for code_agent.
constexpr CapabilityKind capability_of_tab(CapabilityTab tab) {
  return static_cast<CapabilityKind>(static_cast<uint8_t>(tab));
}

// The model the gate offers for `kind`: the first list row of that
// category that is neither derived nor a companion; null when none.
const ModelEntryView* pick_gate_model(std::span<const ModelEntryView> models, CapabilityKind kind);
// "id（params）", or the bare id when the first row with that id has no
// parameter label.
std::string gate_model_label(std::span<const ModelEntryView> models, const std::string& model_id);

// A run found no model for `kind`: opens the gate there, offering the
// list's model to download, or saying that the catalog has none. Returns
// whether a model is offered.
bool open_model_gate(Desktop& desktop, CapabilityKind kind);
void cancel_model_gate(Frame& frame);
void dismiss_switch_error(Frame& frame);
void dismiss_restart_error(Frame& frame);

// Empties a tab's input and result. A run of the tab stops with it: its
// generation moves on and its busy flags clear, so nothing of the old run
// lands in the emptied tab.
void clear_capability_tab(Frame& frame, CapabilityTab tab);

void toggle_translate_picker(Frame& frame);
void choose_translate_target(Frame& frame, std::string code);
void swap_translate_direction(Frame& frame);
void reset_translate_direction(Frame& frame);

void toggle_reasoning_section(Frame& frame, const std::string& key);

}  // namespace ardvex::desktop
