// `finetune download`: the GGUF of a finished job into the model's folder
// under the models root, verified by size and SHA-256, then registered.
// Signed addresses expire, so every attempt asks for a fresh grant and
// continues in the same folder. A failed registration never leaves a
// download of this run behind without saying what is left.
#include <fmt/format.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "ardvex/cloud/custom_models.hpp"
#include "ardvex/cloud/finetune_api.hpp"
#include "ardvex/cloud/recipes.hpp"
#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/record_io.hpp"
#include "ardvex/records/text_utils.hpp"
#include "commands/finetune_cmd/finetune_cmd.hpp"
#include "common/cloud_command_error.hpp"

namespace ardvex::cli::finetune_cmd {
namespace {

namespace fs = std::filesystem;

constexpr int kDownloadAttempts = 5;

// Whether `id` is free for this job: unused, or used by this job before.
bool free_for_job(const records::CustomModelStore& store, std::string_view id, std::string_view job_id) {
  for (const auto& m : store.models) {
    if (m.id == id) return m.job_id == job_id;
  }
  return true;
}

std::string choose_model_id(std::string_view stem, std::string_view job_id) {
  const std::string whole = default_custom_model_id(stem, job_id, std::nullopt);
  auto store = cloud::load_custom_model_store();
  if (!store) return whole;
  for (std::size_t tail : {std::size_t{6}, std::size_t{12}}) {
    std::string candidate = default_custom_model_id(stem, job_id, tail);
    if (free_for_job(*store, candidate, job_id)) return candidate;
  }
  if (free_for_job(*store, whole, job_id)) return whole;
  for (std::size_t k = 1; k <= store->models.size() + 1; ++k) {
    std::string candidate = fmt::format("{}-{}", whole, k);
    if (cloud::is_valid_custom_model_id(candidate) && !cloud::is_catalog_model_id(candidate) &&
        free_for_job(*store, candidate, job_id))
      return candidate;
  }
  return whole;
}

// Whole percents: rewritten in place on a terminal, else one line each.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(const FinetuneIo& io) : io_(io) {}
  void operator()(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    const auto pct = static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
    const int before = last_.exchange(pct);
    if (io_.err_is_terminal) {
      *io_.err << fmt::format("\r  {:>3}%  ({}/{})", pct, done, total);
      io_.err->flush();
    } else if (before != pct) {
      *io_.err << "下载 " << pct << "%\n";
    }
  }

 private:
  const FinetuneIo& io_;
  std::atomic<int> last_{-1};
};

// The cleanup after a refused registration, as the note of the error.
std::string discard_fresh_download(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / cloud::kCustomModelGguf, ec);
  if (ec) return "本次下载产物清理失败，可手删";
  fs::remove(dir, ec);
  if (ec) return "已删除本次下载的 GGUF，但目录仍有续传残留，可重试下载或手删该目录";
  return "已清理本次下载的产物";
}

}  // namespace

std::string last_chars(std::string_view text, std::size_t n) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_lossy(text, pos).length)
    starts.push_back(pos);
  if (starts.size() <= n) return std::string(text);
  return std::string(text.substr(starts[starts.size() - n]));
}

std::string default_custom_model_id(std::string_view stem, std::string_view job_id,
                                    std::optional<std::size_t> tail) {
  std::string joined = records::sanitize_model_name(stem) + '-';
  joined += tail ? last_chars(job_id, *tail) : std::string(job_id);

  std::string collapsed;
  for (char c : joined) {
    if (c == '-' && (collapsed.empty() || collapsed.back() == '-')) continue;
    collapsed += c;
  }
  const std::size_t first = collapsed.find_first_not_of("-.");
  const std::size_t last = collapsed.find_last_not_of("-.");
  std::string id = first == std::string::npos ? std::string() : collapsed.substr(first, last - first + 1);
  if (cloud::is_valid_custom_model_id(id)) return id;
  return "ft-" + records::keep_alphanumeric(job_id);
}

CommandResult<> run_finetune_download(std::string_view job_id, const std::optional<std::string>& name,
                                      bool json, const FinetuneIo& io) {
  if (auto checked = check_job_id(job_id); !checked) return checked;
  auto job = cloud::fetch_job(job_id);
  if (!job) return failed(job.error());
  if (job->status != "done") return refuse("任务尚未完成（当前状态 {}），产物未就绪", job->status);

  const std::string base = cloud::recipe_base_id(job->recipeId);
  const bool no_base = base.empty() || base == records::kUnknownBaseModel;
  const std::string stem = no_base ? job->recipeId : base;
  const std::string model_id = choose_model_id(stem, job_id);
  auto existing = cloud::lookup_custom_model_entry(model_id);
  const bool fresh = !existing || !existing->has_value();
  const fs::path dir = cloud::custom_model_dir(model_id);

  ProgressPrinter progress(io);
  std::optional<records::DownloadGrant> landed;
  std::string last_error;
  bool announced = false;
  for (int attempt = 0; attempt < kDownloadAttempts && !landed; ++attempt) {
    if (attempt > 0) {
      *io.err << fmt::format("下载中断，重取签名 URL 续传（第 {}/{} 次）…\n", attempt, kDownloadAttempts - 1);
      io.err->flush();
      std::this_thread::sleep_for(io.retry_wait);
    }
    auto grant = cloud::fetch_download_grant(job_id);
    if (!grant) {
      last_error = grant.error().message;
      continue;
    }
    if (!announced) {
      *io.err << fmt::format("下载专属模型产物 → {}（{} 字节）\n", dir.string(), grant->bytes);
      io.err->flush();
      announced = true;
    }
    auto moved = models::download_signed_file(
        grant->url, grant->sha256, grant->bytes, dir, cloud::kCustomModelGguf,
        [&](const models::TransferProgress& at) { progress(at.done, at.total); },
        models::SignedDownloadOptions{.tuning = io.transfer});
    if (!moved) {
      last_error = moved.error().context;
      continue;
    }
    landed = std::move(*grant);
  }
  if (!landed) return std::unexpected(CommandError(last_error));
  if (io.err_is_terminal) *io.err << '\n';
  *io.err << "下载完成，文件校验通过（100%）\n";

  records::CustomModel model;
  model.id = model_id;
  model.name = name ? *name : stem + "·" + last_chars(job_id, 6);
  model.recipe_id = job->recipeId;
  model.base_id = base;
  model.job_id = std::string(job_id);
  model.gguf = std::string(cloud::kCustomModelGguf);
  model.sha256 = ascii_lower(landed->sha256);
  model.bytes = landed->bytes;
  model.created_at = job->createdAt.value_or("");
  const fs::path gguf = cloud::custom_model_gguf_path(model);
  if (auto registered = cloud::register_custom_model(std::move(model)); !registered) {
    const std::string note = fresh ? discard_fresh_download(dir)
                                   : "新产物已就位但注册未更新（注册表仍是旧元数据）——重试下载即可修正";
    // The registry's own cause (a parse or system error) stays attached.
    const cloud::CloudError& e = registered.error();
    CommandError error(fmt::format("注册专属模型失败（{}：{}）", note, e.message));
    if (e.cause) error = CommandError(*e.cause).wrap(error.message());
    return std::unexpected(std::move(error));
  }
  if (json) {
    *io.out << records::write_record_line(
        nlohmann::json{{"id", model_id}, {"ok", true}, {"path", gguf.string()}});
  } else {
    *io.out << model_id << '\n';
    io.out->flush();
    *io.err << fmt::format("已注册为专属模型「{}」。运行：ardvex run \"{}\"\n", model_id, gguf.string());
  }
  return {};
}

}  // namespace ardvex::cli::finetune_cmd
