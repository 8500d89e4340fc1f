#include "views/capability/tab_copy_button.hpp"

#include "app/copy_feedback.hpp"
#include "app/update_frame.hpp"
#include "ui/hover.hpp"
#include "ui/qt_text.hpp"

namespace ardvex::desktop {

TabCopyButton::TabCopyButton(UpdateFrame& frame, const QString& id, QWidget* parent) : QPushButton(parent) {
  setObjectName(id);
  set_style_property(this, "ui", QStringLiteral("button"));
  setCursor(Qt::PointingHandCursor);
  connect(this, &QPushButton::clicked, this, [this, &frame, key = id.toStdString()] {
    frame.update([&](Frame& f) { show_transient_notice(f, key, text_); });
  });
}

void TabCopyButton::render(const Desktop& desktop, std::string text) {
  text_ = std::move(text);
  const QString label =
      tr_key(shows_copied_mark(desktop, objectName().toStdString()) ? "cap.btn.copied" : "cap.btn.copy");
  if (this->text() != label) setText(label);
}

}  // namespace ardvex::desktop
