// Pieces the fine-tuning views share: texts derived from recipes and
// charges, the error banner, and labels and buttons in the wizard's looks.
#pragma once

#include <QPushButton>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop.hpp"

class QLabel;
class QLayout;

namespace ardvex::desktop {

class Frame;
class UpdateFrame;
class StatusDotRowWidget;

// The six recipe capabilities in section order.
inline constexpr std::array<std::string_view, 6> kFinetuneCapabilityOrder = {"chat",   "translate", "transcribe",
                                                                             "ocr",    "search",    "code"};
// In the UI language; the fine-tuning page's own name for any other value.
QString finetune_capability_display_name(std::string_view capability);
// A charge in hours of compute with two decimals: 1500 → "1.50".
QString finetune_hours_text(std::uint64_t charge);
// "On confirm: ~{hours}h …", or the by-usage text for a charge of 0.
QString finetune_cost_text(std::uint64_t charge);
// "⏱ eta   📊 data hint" with the parts that are present.
QString finetune_recipe_meta(const FinetuneRecipeView& recipe);

// The pages' error banner: hidden without an error; its "✕"
// (ft-err-dismiss) clears the error.
class FinetuneErrorBanner : public QWidget {
  Q_OBJECT
 public:
  FinetuneErrorBanner(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const std::optional<std::string>& error);

 private:
  UpdateFrame& frame_;
  StatusDotRowWidget* row_;
};

// What the page shows a signed-out user: why fine-tuning needs the account
// and the account page's sign-in (ft-sign-in), hidden otherwise.
class FinetuneSignInCard : public QWidget {
  Q_OBJECT
 public:
  explicit FinetuneSignInCard(UpdateFrame& frame, QWidget* parent = nullptr);
  // Shows the card while the user is signed out; whether it shows.
  bool render(const Desktop& desktop);

 private:
  class LoginView* login_;
};

// A label styled by its "ui" role.
QLabel* finetune_label(const char* ui, QWidget* parent = nullptr);
// A flat, text-only control with an id; `hover` colours it while hovered.
QPushButton* finetune_link(UpdateFrame& frame, const QString& id, const char* ui, std::function<void(Frame&)> action);
// The gradient button, with the wizard's padding.
QPushButton* finetune_primary_button(UpdateFrame& frame, const QString& id, std::function<void(Frame&)> action);
// The card-coloured button with a hairline border that turns warning on hover.
QPushButton* finetune_secondary_button(UpdateFrame& frame, const QString& id, std::function<void(Frame&)> action);
// Connects a click to an update running `action`.
void on_click_update(QPushButton* button, UpdateFrame& frame, std::function<void(Frame&)> action);

// Removes and deletes every item of `layout` (rows rebuilt on each render).
void clear_layout(QLayout* layout);

}  // namespace ardvex::desktop
