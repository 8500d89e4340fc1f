// The workspace's popups (the language picker, the conversation history)
// are popup layers of the window's overlay host. A click beside one closes
// both through the state, and still reaches the control beneath.
#pragma once

class QWidget;

namespace ardvex::desktop {

class UpdateFrame;

// Opens or closes `layer` as the state says; while it is open, returns the
// surface it sits on (for the caller to place it), else null.
QWidget* show_capability_popup(QWidget* owner, QWidget* layer, bool open, UpdateFrame& frame);

}  // namespace ardvex::desktop
