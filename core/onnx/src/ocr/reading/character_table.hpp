// The recogniser's classes: the CTC blank, the dictionary's characters in
// file order, then the space. The decoding and every step that weighs the
// recogniser's scores read the classes through this table.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ardvex/onnx/runtime.hpp"

namespace ardvex::onnx::ocr {

class CharacterTable {
 public:
  static OnnxResult<CharacterTable> load(const std::filesystem::path& dictionary);
  explicit CharacterTable(std::vector<std::string> characters);

  size_t class_count() const { return classes_.size(); }
  const std::string& at(size_t index) const { return classes_[index]; }
  // The class that reads `text`; nothing when none does.
  std::optional<size_t> index_of(const std::string& text) const;

 private:
  std::vector<std::string> classes_;
  std::unordered_map<std::string, size_t> indices_;
};

}  // namespace ardvex::onnx::ocr
