// The `finetune` commands: recipes, the local data check, the charged job
// submission with its confirmation, job status, list and cancel, the
// download of a finished job into the fine-tuned model registry, and the
// listing and removal of fine-tuned models. Results for programs go to
// `out` (one compact JSON document with `--json`), explanations and
// progress to `err`. Terminals and the retry wait are parameters so the
// prompt and the download retries can be driven by tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/models/hub_download.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::finetune_cmd {

struct FinetuneIo {
  std::istream* in;
  std::ostream* out;
  std::ostream* err;
  bool in_is_terminal = false;
  bool err_is_terminal = false;
  // The pause before a download attempt asks for a fresh signed address:
  // three of the transfer's retry units (3 s by default).
  std::chrono::milliseconds retry_wait = 3 * models::download_retry_unit();
  // How one transfer paces its own retries.
  models::TransferTuning transfer = {};
};

inline constexpr std::string_view kInvalidJobId = "非法任务 id：";
inline constexpr std::string_view kNeedsYes =
    "非交互终端下执行扣费操作需显式 -y / --yes 跳过确认（防脚本误扣额度）";
inline constexpr std::string_view kCancelledNoCharge = "已取消，未扣费。";

// 1 to 128 bytes of ASCII letters, digits, '-' and '_'.
CommandResult<> check_job_id(std::string_view job_id);

CommandResult<> print_finetune_recipes(bool json, const FinetuneIo& io);
CommandResult<> run_finetune_validate(std::string_view recipe_id, std::string_view data_path, bool json,
                                      const FinetuneIo& io);

struct CreateOptions {
  std::optional<std::string> request_id;
  bool yes = false;
  std::optional<std::uint64_t> confirmed_mc;
};
CommandResult<> run_finetune_create(std::string_view recipe_id, std::string_view data_path,
                                    const CreateOptions& options, bool json, const FinetuneIo& io);
// "cli-<pid>-<ns since 1970>", never the same twice in one process.
std::string generate_request_id();

CommandResult<> run_finetune_status(std::string_view job_id, bool json, const FinetuneIo& io);
CommandResult<> run_finetune_list(bool json, const FinetuneIo& io);
CommandResult<> run_finetune_cancel(std::string_view job_id, bool json, const FinetuneIo& io);
CommandResult<> run_finetune_models(bool json, const FinetuneIo& io);
CommandResult<> run_finetune_rm(std::string_view model_id, const FinetuneIo& io);

// The id of a job's model: the stem mapped to [A-Za-z0-9.-], '-', the
// last `tail` characters of the job id (all when none), runs of '-'
// collapsed and '-'/'.' trimmed; "ft-" and the job id's letters and digits
// when that is no valid id.
std::string default_custom_model_id(std::string_view stem, std::string_view job_id,
                                    std::optional<std::size_t> tail);
std::string last_chars(std::string_view text, std::size_t n);
CommandResult<> run_finetune_download(std::string_view job_id, const std::optional<std::string>& name,
                                      bool json, const FinetuneIo& io);

}  // namespace ardvex::cli::finetune_cmd
