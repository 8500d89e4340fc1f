// Whether a model named at `kb add` can index a knowledge base: only a model
// of the library that makes embeddings can, so anything else is refused
// before the folder is registered rather than failing at `kb index`.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/resolution/directory.hpp"

namespace ardvex::cli::kb_cmd {

// Nothing when `name` is a catalog, imported or fine-tuned model that makes
// embeddings (or whose kind cannot be told, which its index then shows);
// otherwise the refusal text. A catalog model not installed yet passes: the
// index downloads it.
std::expected<void, std::string> check_kb_embed_model(const resolution::ModelDirectory& directory,
                                                      std::string_view name);

}  // namespace ardvex::cli::kb_cmd
