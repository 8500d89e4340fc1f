#include "ui/widgets/overlay_host.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

#include "ui/palette.hpp"
#include "ui/style_registry.hpp"

namespace ardvex::desktop {

namespace {
QString overlay_rules() {
  return QStringLiteral("*[ui=\"scrim\"] { background: %1; }\n").arg(css(Rgba{0x000000, 0x59}));
}
const RegisterStyleFragment kOverlayStyle{StyleRank::Widget, "overlay", overlay_rules};
}  // namespace

OverlayHost::OverlayHost(QWidget* surface) : QObject(surface), surface_(surface) {
  surface_->installEventFilter(this);
  qApp->installEventFilter(this);
}

OverlayHost::~OverlayHost() {
  if (qApp) qApp->removeEventFilter(this);
}

void OverlayHost::open(QWidget* layer, OverlayPriority priority, OverlayOptions options) {
  close(layer);
  Layer entry{layer, nullptr, priority, std::move(options), opener_outside_layers()};
  if (entry.options.modal) {
    auto* scrim = new QWidget(surface_);
    scrim->setProperty("ui", QStringLiteral("scrim"));
    scrim->setObjectName(entry.options.scrim_name);
    scrim->setAttribute(Qt::WA_StyledBackground);
    entry.scrim = scrim;
    scrim->show();
  }
  layer->setParent(surface_);
  // Later layers of the same priority go on top.
  const auto at = std::upper_bound(layers_.begin(), layers_.end(), priority,
                                   [](OverlayPriority p, const Layer& l) { return p < l.priority; });
  const auto inserted = layers_.insert(at, std::move(entry));
  place(*inserted);
  layer->show();
  restack();
}

QWidget* OverlayHost::opener_outside_layers() const {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != surface_->window()) return nullptr;
  for (const Layer& l : layers_)
    if (l.widget && (l.widget == focus || l.widget->isAncestorOf(focus))) return l.opener;
  return focus;
}

// Before the layer hides: hiding a focused control would move the focus
// to the next one in the tab chain (the first sidebar row) with its ring.
void OverlayHost::give_focus_back(const Layer& layer) {
  QWidget* focus = QApplication::focusWidget();
  const bool inside = focus && layer.widget && (layer.widget == focus || layer.widget->isAncestorOf(focus));
  if (!inside && focus) return;
  QWidget* opener = layer.opener;
  if (opener && opener->isVisible() && opener->isEnabled() && opener->window() == surface_->window()) {
    opener->setFocus(Qt::OtherFocusReason);
  } else if (inside) {
    surface_->window()->setFocus(Qt::OtherFocusReason);
  }
}

void OverlayHost::close(QWidget* layer) {
  for (qsizetype i = 0; i < layers_.size(); ++i) {
    if (layers_[i].widget != layer) continue;
    give_focus_back(layers_[i]);
    if (layers_[i].scrim) layers_[i].scrim->deleteLater();
    if (layer) layer->hide();
    layers_.removeAt(i);
    return;
  }
}

bool OverlayHost::is_open(const QWidget* layer) const {
  return std::any_of(layers_.begin(), layers_.end(), [layer](const Layer& l) { return l.widget == layer; });
}

QList<QWidget*> OverlayHost::layers() const {
  QList<QWidget*> out;
  for (const Layer& l : layers_)
    if (l.widget) out.append(l.widget);
  return out;
}

void OverlayHost::place(Layer& layer) {
  if (layer.scrim) layer.scrim->setGeometry(surface_->rect());
  if (layer.options.fill && layer.widget) layer.widget->setGeometry(surface_->rect());
  if (layer.options.centred && layer.widget) {
    // A fixed or bounded width wins over the hint, or the box is off centre.
    // A widget without a layout has no hint: its own size stands.
    const QSize hint = layer.widget->sizeHint().isValid() ? layer.widget->sizeHint() : layer.widget->size();
    const QSize size = hint.expandedTo(layer.widget->minimumSize())
                           .boundedTo(layer.widget->maximumSize())
                           .boundedTo(surface_->size());
    QRect box(QPoint(), size);
    box.moveCenter(surface_->rect().center());
    layer.widget->setGeometry(box);
  }
}

void OverlayHost::restack() {
  for (Layer& l : layers_) {
    if (l.scrim) l.scrim->raise();
    if (l.widget) l.widget->raise();
  }
}

void OverlayHost::dismiss(qsizetype index) {
  Layer layer = layers_[index];
  close(layer.widget);
  if (layer.options.on_dismiss) layer.options.on_dismiss();
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == surface_ && event->type() == QEvent::Resize) {
    for (Layer& l : layers_) place(l);
    return false;
  }
  // A centred layer whose content grew or shrank is centred again.
  if (event->type() == QEvent::LayoutRequest) {
    for (Layer& l : layers_)
      if (l.widget == watched && l.options.centred) place(l);
    return false;
  }
  if (layers_.isEmpty()) return false;
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    auto* target = static_cast<QWidget*>(watched);
    if (target->window() != surface_->window()) return false;
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    // Closes every click-away layer above the topmost layer that holds
    // the press; the press itself goes on to its target.
    for (qsizetype i = layers_.size() - 1; i >= 0; --i) {
      Layer& l = layers_[i];
      if (!l.widget) continue;
      const QRect box(l.widget->mapToGlobal(QPoint()), l.widget->size());
      if (box.contains(global)) break;
      if (l.scrim) break;  // a modal layer keeps what lies under it
      const QWidget* trigger = l.options.trigger;
      if (trigger && QRect(trigger->mapToGlobal(QPoint()), trigger->size()).contains(global)) continue;
      if (l.options.dismiss_on_click_away) dismiss(i);
    }
    return false;
  }
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    for (qsizetype i = layers_.size() - 1; i >= 0; --i) {
      if (layers_[i].options.dismiss_on_click_away) {
        dismiss(i);
        return true;
      }
    }
  }
  return false;
}

}  // namespace ardvex::desktop
