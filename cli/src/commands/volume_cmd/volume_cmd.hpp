// `ardvex volume`: the places models live. `list` shows the built-in models
// root and every registered disk with its state; `default` chooses the disk
// that frontier downloads use; `rm` forgets a registration and never touches
// the models on the disk; `register` needs external-disk detection, which
// this platform lacks, so it always ends with that reason. Disks are named
// by code (the registration's nonce, unique) or by label (first match).
// Changes go through the registry's lock file; `default` holds it across
// read, change and write, `rm` only for the change, after the confirmation.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/volumes.hpp"
#include "ardvex/models/store_root.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::volume_cmd {

struct RegisterOptions {
  std::string path;
  bool frontier = false;
  bool general = false;
  std::optional<std::string> label;
};

// How `rm` asks before it changes anything.
struct Confirmation {
  bool yes = false;          // `-y`
  bool interactive = false;  // standard input is a terminal
  std::istream* answers = nullptr;
  std::ostream* prompt = nullptr;
};

CommandResult<> run_volume_list(bool json, std::ostream& out);
CommandResult<> run_volume_default(std::string_view id, bool json, std::ostream& out);
CommandResult<> run_volume_rm(std::string_view id, bool json, const Confirmation& confirm, std::ostream& out);
CommandResult<> run_volume_register(const RegisterOptions& options);

// Nonce first, then label; the first match wins.
const RegisteredVolume* find_registered(const VolumeRegistry& registry, std::string_view id);

// The text and JSON views of `list`, without final line break.
std::string render_volume_list(const std::vector<models::StoreRoot>& roots,
                               const std::optional<std::string>& default_frontier);
std::string render_volume_list_json(const std::vector<models::StoreRoot>& roots,
                                    const std::optional<std::string>& default_frontier, uint64_t generation);

}  // namespace ardvex::cli::volume_cmd
