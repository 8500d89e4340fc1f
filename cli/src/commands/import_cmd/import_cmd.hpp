// `ardvex import`: GGUF models that other local tools already downloaded
// become models of the store without a second download. `scan` lists the
// candidates with what can be imported; `add` copies one file (and its
// projector, when wanted) into the store under a run id and records it;
// `list` shows the registry after recording installed models it misses;
// `ignore` hides candidates from the reminder; `set-capability` refiles an
// imported model. The store copy is made first and is what counts; a source
// is deleted (with `--move`) only once its content equals the stored copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/import_install.hpp"
#include "common/command_error.hpp"
#include "common/format_size.hpp"
#include "engine/import_verdict.hpp"

namespace ardvex::cli::import_cmd {

// Where a command prints and how it asks.
struct ImportIo {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  bool interactive = false;      // standard input is a terminal
  bool err_is_terminal = false;  // progress is redrawn in place only there
};

struct AddOptions {
  std::string path;
  std::optional<std::string> id;
  std::optional<std::string> mmproj;
  bool move = false;
  bool yes = false;
  bool json = false;
  models::StagedCopyHook after_copy;  // tests alter a staged copy through it
};

inline constexpr std::string_view kNoCategoryLabel = "对话·默认";

CommandResult<> check_companion_mmproj(const std::filesystem::path& path);
// The label of a category id, "对话·默认" for anything else.
std::string_view category_label(const std::optional<std::string>& id);

CommandResult<> run_import_scan(const std::optional<std::string>& source, bool json, std::ostream& out);
CommandResult<> run_import_add(const AddOptions& options, const ImportIo& io);
CommandResult<> run_import_list(bool json, std::ostream& out);
CommandResult<> run_import_ignore(const std::vector<std::string>& paths, bool undo, bool json,
                                  std::ostream& out);
CommandResult<> run_import_set_capability(std::string_view id, std::string_view capability, bool json,
                                          std::ostream& out);

}  // namespace ardvex::cli::import_cmd
