// The My models view: everything installed on this machine in three lists
// (In use, Downloaded, Custom) behind a tab strip, five rows a page, with
// an empty state that leads to the catalog. Rows show the capability a
// model serves, its name and id, where it lives and how large it is, its
// action and its menu.
#pragma once

#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/capability_kind.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

struct Desktop;
struct ModelEntryView;
struct OwnModelView;
class UpdateFrame;
class KeyedRows;
class Pager;
class TabChip;

enum class MyModelsItemKind : std::uint8_t { Catalog = 0, Tuned = 1, Imported = 2, Unrecognised = 3 };

struct MyModelsItem {
  MyModelsItemKind kind = MyModelsItemKind::Catalog;
  CapabilityKind capability = CapabilityKind::None;
  const ModelEntryView* entry = nullptr;  // catalog and unrecognised
  const OwnModelView* own = nullptr;      // tuned and imported

  std::string row_key() const;  // unique within one list
};

enum class MyModelsTab : std::uint8_t { InUse = 0, Downloaded = 1, Custom = 2 };

// The three lists, built and ordered from the state.
std::array<std::vector<MyModelsItem>, 3> build_my_models_lists(const Desktop& desktop);

// "Built-in disk" or "External disk ⏏" for a storage root, then the size;
// nothing when neither is known.
std::optional<std::string> model_location_size_line(const std::optional<std::string>& location,
                                                    std::uint64_t size_bytes);

class MyModelsView : public QWidget {
  Q_OBJECT
 public:
  explicit MyModelsView(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  UpdateFrame& frame_;
  QLabel* list_error_;
  QLabel* reading_;
  QWidget* tabs_;
  std::array<TabChip*, 3> tab_chips_{};
  QLabel* empty_tab_;
  KeyedRows* rows_;
  QLabel* total_;
  Pager* pager_;
  QWidget* empty_;
  QLabel* empty_title_;
  QLabel* empty_hint_;
  QPushButton* empty_cta_;
};

}  // namespace ardvex::desktop
