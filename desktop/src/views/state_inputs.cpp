#include "views/state_inputs.hpp"

#include "app/text_inputs.hpp"
#include "app/update_frame.hpp"
#include "ui/qt_text.hpp"

namespace ardvex::desktop {
namespace {

using StoreText = void (*)(Frame&, std::string);

constexpr const char* kPlaceholderKey = "placeholder_key";

// The placeholder in the language shown now: its key rides on the input.
void set_placeholder_key(QWidget* input, std::string_view key) {
  input->setProperty(kPlaceholderKey, QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  input->setProperty("placeholderText", tr_key(key));
}

void follow_placeholder_language(QWidget* input) {
  const QVariant key = input->property(kPlaceholderKey);
  if (!key.isValid()) return;
  const QString wanted = tr_key(key.toString().toStdString());
  if (input->property("placeholderText").toString() != wanted) input->setProperty("placeholderText", wanted);
}

GrowingTextEdit* create_bound_edit(UpdateFrame& frame, const char* object_name, int min_rows, int max_rows,
                                   std::string_view placeholder_key, StoreText store, SubmitOperation on_enter,
                                   QWidget* parent) {
  auto* input = new GrowingTextEdit(min_rows, max_rows, parent);
  input->setObjectName(QString::fromUtf8(object_name));
  set_placeholder_key(input, placeholder_key);
  // Renders set the text only when the state holds another one, so the
  // change that follows stores the state's own text back.
  QObject::connect(input, &QPlainTextEdit::textChanged, input, [&frame, input, store] {
    std::string text = input->toPlainText().toStdString();
    frame.update([&](Frame& f) { store(f, std::move(text)); });
  });
  QObject::connect(input, &GrowingTextEdit::submitted, input, [&frame, on_enter = std::move(on_enter)] {
    if (on_enter) frame.update([&](Frame& f) { on_enter(f); });
  });
  return input;
}

}  // namespace

GrowingTextEdit* create_translate_input(UpdateFrame& frame, SubmitOperation on_enter, QWidget* parent) {
  return create_bound_edit(frame, "translate-input", 4, 14, "app.placeholder.translate", set_translate_input,
                           std::move(on_enter), parent);
}

GrowingTextEdit* create_chat_input(UpdateFrame& frame, SubmitOperation on_enter, QWidget* parent) {
  return create_bound_edit(frame, "chat-input", 1, 6, "app.placeholder.chat", set_chat_input, std::move(on_enter),
                           parent);
}

GrowingTextEdit* create_kb_search_input(UpdateFrame& frame, SubmitOperation on_enter, QWidget* parent) {
  return create_bound_edit(frame, "kb-search-input", 1, 4, "app.placeholder.search", set_kb_search_input,
                           std::move(on_enter), parent);
}

QLineEdit* create_models_search_input(UpdateFrame& frame, QWidget* parent) {
  auto* input = new QLineEdit(parent);
  input->setObjectName(QStringLiteral("models-search-input"));
  set_placeholder_key(input, "models.search_ph");
  QObject::connect(input, &QLineEdit::textEdited, input, [&frame](const QString& text) {
    frame.update([text = text.toStdString()](Frame& f) mutable { set_models_search_input(f, std::move(text)); });
  });
  return input;
}

void show_state_text(QPlainTextEdit* input, const std::string& text) {
  follow_placeholder_language(input);
  const QString wanted = QString::fromStdString(text);
  if (input->toPlainText() != wanted) input->setPlainText(wanted);
}

void show_state_text(QLineEdit* input, const std::string& text) {
  follow_placeholder_language(input);
  const QString wanted = QString::fromStdString(text);
  if (input->text() != wanted) input->setText(wanted);
}

}  // namespace ardvex::desktop
