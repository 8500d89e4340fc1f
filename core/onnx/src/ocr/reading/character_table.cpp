#include "ocr/reading/character_table.hpp"

#include <fmt/format.h>

#include <fstream>

namespace ardvex::onnx::ocr {

CharacterTable::CharacterTable(std::vector<std::string> characters) {
  classes_.reserve(characters.size() + 2);
  classes_.emplace_back();  // the blank
  for (auto& c : characters) classes_.push_back(std::move(c));
  classes_.emplace_back(" ");
  // A dictionary that lists a character twice reads it with the first.
  for (size_t i = classes_.size(); i-- > 1;) indices_[classes_[i]] = i;
}

std::optional<size_t> CharacterTable::index_of(const std::string& text) const {
  const auto found = indices_.find(text);
  if (found == indices_.end()) return std::nullopt;
  return found->second;
}

OnnxResult<CharacterTable> CharacterTable::load(const std::filesystem::path& dictionary) {
  std::ifstream in(dictionary, std::ios::binary);
  if (!in)
    return fail(OnnxErrc::Load, fmt::format("cannot read the character dictionary {}", dictionary.string()));
  std::vector<std::string> characters;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    characters.push_back(line);
  }
  if (characters.empty()) {
    return fail(OnnxErrc::Load, fmt::format("the character dictionary {} is empty", dictionary.string()));
  }
  return CharacterTable(std::move(characters));
}

}  // namespace ardvex::onnx::ocr
