// The `kb` commands: register a folder, list, index, delete and search
// knowledge bases. People read Chinese text on the standard streams; with
// `--json`, `list`, `index --estimate` and `search` print one compact JSON
// line with keys in ascending order, which the desktop parses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/kb/store.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::kb_cmd {

struct KbStreams {
  std::istream* in;
  std::ostream* out;
  std::ostream* err;
};

// `embed_model`: the model the new knowledge base is bound to; none or
// empty: the default one.
CommandResult<> run_kb_add(const std::string& folder, const std::optional<std::string>& embed_model,
                           const KbStreams& io);
CommandResult<> run_kb_list(bool json, const KbStreams& io);
CommandResult<> run_kb_index(std::optional<int64_t> id, bool all, bool yes, bool estimate, bool json,
                             const KbStreams& io);
CommandResult<> run_kb_rm(int64_t id, const KbStreams& io);
CommandResult<> run_kb_search(const std::string& query, std::optional<int64_t> kb, uint64_t k, bool json,
                              const KbStreams& io);

// One line from `in`: yes for "y" or "yes" in any case, no at the end of input.
CommandResult<bool> prompt_yes_no(std::istream& in);

// The status column of `kb list`, also named when a search is refused.
std::string_view status_label(kb::KbStatus status);

}  // namespace ardvex::cli::kb_cmd
