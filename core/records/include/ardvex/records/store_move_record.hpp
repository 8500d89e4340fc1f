// models-dir-move.json in the active profile's folder: the progress of a
// models-folder move, written before the first item is copied and kept until
// the old copies are gone, so that a rerun after a crash finishes the move
// or undoes it instead of meeting a half-filled new folder.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ardvex/records/codec.hpp"

namespace ardvex::records {

enum class StoreMoveStage {
  Copying,  // items go into the new folder; the old one is still in use
  Copied,   // every item is in the new folder; the setting may or may not show it yet
};

struct StoreMoveRecord {
  std::string old_root;
  std::string new_root;
  std::optional<std::string> models_dir;  // the setting to save; none is the default folder
  std::vector<std::string> items;         // what moves, as listed in the old folder at the start
  StoreMoveStage stage = StoreMoveStage::Copying;
  bool operator==(const StoreMoveRecord&) const = default;
};

template <>
struct EnumTraits<StoreMoveStage> {
  static constexpr std::array<std::pair<StoreMoveStage, std::string_view>, 2> spellings = {{
      {StoreMoveStage::Copying, "copying"},
      {StoreMoveStage::Copied, "copied"},
  }};
};

template <>
struct RecordTraits<StoreMoveRecord> {
  using R = StoreMoveRecord;
  static constexpr std::string_view expecting = "struct StoreMoveRecord";
  static constexpr auto members = std::tuple{
      member("old_root", &R::old_root), member("new_root", &R::new_root),
      member("models_dir", &R::models_dir), member("items", &R::items),
      member("stage", &R::stage),
  };
};

}  // namespace ardvex::records
