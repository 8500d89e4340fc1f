// The capability matrix: for each of the six capabilities, whether this
// machine can serve it now and with which installed curated model. Computed
// on demand from the installed catalog models, the user's default models and
// the fine-tuned models; it never fails.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ardvex/records/command_output.hpp"
#include "engine/resolution/directory.hpp"

namespace ardvex::cli {

struct AbilityEntry {
  std::string ability;
  std::string label;
  bool available = false;
  std::optional<std::string> model;  // run id

  bool operator==(const AbilityEntry&) const = default;
};

struct AbilityCandidate {
  std::string run_id;
  resolution::Category category;
};

// The six entries in the fixed order translate, asr, ocr, chat, embed, code_agent.
std::vector<AbilityEntry> build_ability_entries(const std::vector<AbilityCandidate>& installed,
                                                const std::vector<resolution::Category>& finetuned,
                                                const std::map<std::string, std::string>& user_defaults);

std::vector<AbilityEntry> build_abilities_matrix(const resolution::ModelDirectory& directory);
// The rows of the matrix as `abilities --json` and GET /v1/abilities write them.
std::vector<records::AbilityRow> ability_records(std::span<const AbilityEntry> entries);

}  // namespace ardvex::cli
