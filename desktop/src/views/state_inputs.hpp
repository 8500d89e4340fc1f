// The workspace text inputs, bound to their texts in `Desktop`: each edit
// goes through the update frame, and plain Enter runs the page's submit
// operation (Shift+Enter breaks the line). A page creates its inputs once
// and calls show_state_text in its render, which also keeps the
// placeholder in the language shown.
#pragma once

#include <QLineEdit>
#include <functional>
#include <string>

#include "ui/widgets/growing_text_edit.hpp"

namespace ardvex::desktop {

class Frame;
class UpdateFrame;

using SubmitOperation = std::function<void(Frame&)>;

// 4 to 14 rows; a change may turn the translation direction.
GrowingTextEdit* create_translate_input(UpdateFrame& frame, SubmitOperation on_enter, QWidget* parent = nullptr);
// The message box of the chat and code tabs: 1 to 6 rows.
GrowingTextEdit* create_chat_input(UpdateFrame& frame, SubmitOperation on_enter, QWidget* parent = nullptr);
// The knowledge-base query: 1 to 4 rows.
GrowingTextEdit* create_kb_search_input(UpdateFrame& frame, SubmitOperation on_enter, QWidget* parent = nullptr);
// The models page's search: one line; every change re-renders the list.
QLineEdit* create_models_search_input(UpdateFrame& frame, QWidget* parent = nullptr);

// Brings an input in line with the state without moving its cursor when
// the text is already the same.
void show_state_text(QPlainTextEdit* input, const std::string& text);
void show_state_text(QLineEdit* input, const std::string& text);

}  // namespace ardvex::desktop
