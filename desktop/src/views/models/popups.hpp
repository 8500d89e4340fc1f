// The row menus of the models page: a "⋯" trigger and, while the page's one
// popup key names the menu, a floating panel of items above the page. The
// panel closes on a press anywhere else (that press still reaches its
// target, so one click on another row's "⋯" opens that menu instead), and
// the trigger of an open menu closes it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/capability_kind.hpp"
#include "app/desktop_page.hpp"

class QPushButton;
class QFrame;
class QVBoxLayout;

namespace ardvex::desktop {
class OverlayHost;
}

namespace ardvex::desktop {

class Frame;
class UpdateFrame;
struct Desktop;
struct ModelEntryView;
struct OwnModelView;

struct MenuItem {
  enum class Look { Ink, Danger, Muted, Current };
  QString id;  // empty: an inert row
  QString text;
  Look look = Look::Ink;
  std::function<void(Frame&)> action;  // null: inert
  // The removal's confirmation: a second button beside this one.
  QString second_id;
  QString second_text;
  std::function<void(Frame&)> second_action;
};

class RowMenu : public QWidget {
  Q_OBJECT
 public:
  explicit RowMenu(UpdateFrame& frame, QWidget* parent = nullptr);
  ~RowMenu() override;
  // `items` are read only while the menu is open.
  void render(const std::string& menu_key, const QString& trigger_id, bool open, bool opens_upward,
              const std::function<std::vector<MenuItem>()>& items);
  QPushButton* trigger() const { return trigger_; }
  QFrame* panel() const { return panel_; }
  // Dropdowns: the panel's left edge on the trigger's, `offset_px` below
  // its top, `width_px` wide (row menus: right edges, 40 px, 230 px).
  void set_anchor(bool left, int offset_px, int width_px);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A page that is switched away from takes its open menu along: the panel
  // lives in the window's overlays, which stay shown.
  void hideEvent(QHideEvent* event) override;
  void fill(const std::vector<MenuItem>& items);
  void place(bool opens_upward);

  UpdateFrame& frame_;
  QPushButton* trigger_;
  QPointer<QFrame> panel_;
  QPointer<OverlayHost> host_;  // the host that shows the panel
  QVBoxLayout* items_;
  std::string key_;
  bool anchor_left_ = false;
  int offset_px_ = 40;
  int width_px_ = 230;
  bool upward_ = false;
};

// The catalog model menu (cards of Discover, catalog rows of My models):
// nothing unless the model is installed.
void render_model_row_menu(RowMenu* menu, std::string_view prefix, CapabilityTab tab, const Desktop& desktop,
                           const ModelEntryView& entry);
// The menu of a model imported from another tool, with its capability
// editor in place of the items while it is open.
void render_imported_model_menu(RowMenu* menu, CapabilityTab tab, const Desktop& desktop, const OwnModelView& entry);
// The menu of one of the user's tuned models, listed under `tab`.
void render_custom_model_row_menu(RowMenu* menu, CapabilityTab tab, const Desktop& desktop, const OwnModelView& entry);
// The menu of an installed entry the catalog does not know.
void render_orphan_model_menu(RowMenu* menu, const Desktop& desktop, const ModelEntryView& entry);

// The folder of a store model: its storage folder, else the models folder
// and the id with ":" as "-" (how the store names it).
std::string catalog_model_folder(const Desktop& desktop, const ModelEntryView& entry);

}  // namespace ardvex::desktop
