// `ardvex config`: show the active profile's configuration, set one key,
// and list, switch and create profiles. `config set` is the one writer of
// config.toml besides the engine command and the sign-in; each set is one
// locked read-modify-write, so concurrent setters never lose an update.
//
// The API key is a secret: `config show` prints it masked unless the caller
// asks for it with `--show-api-key`, in the text and in the JSON view alike.
// A masked key always holds a non-ASCII character, so a program that reads
// it as a key (printable ASCII only) sees no key instead of a wrong one.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "ardvex/common/config.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::config_cmd {

struct ShowOptions {
  bool json = false;
  bool show_api_key = false;
};

struct SetOptions {
  std::string key;
  std::string value;
  bool migrate = false;
};

CommandResult<> run_config_show(const ShowOptions& options, std::ostream& out);
// Without `--migrate`; with it, only the refusal for keys other than models-dir.
CommandResult<> run_config_set(const SetOptions& options, std::ostream& out, std::ostream& err);
CommandResult<> run_profile_list(std::ostream& out);
CommandResult<> run_profile_use(std::string_view name, std::ostream& out);
CommandResult<> run_profile_new(std::string_view name, std::ostream& out);

// The key as `config show` prints it by default: "••••" and, for keys of at
// least 12 characters, their last four.
std::string mask_api_key(std::string_view key);

// Where the models root in force comes from: "env", "config" or "default".
std::string_view models_dir_source(const Config& config);

// The one-line JSON document of `config show --json`, without line break.
std::string render_config_json(const Config& config, std::string_view profile, std::string_view path,
                               bool show_api_key);

}  // namespace ardvex::cli::config_cmd
