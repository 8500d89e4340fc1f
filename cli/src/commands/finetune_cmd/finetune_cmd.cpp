#include "commands/finetune_cmd/finetune_cmd.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <istream>
#include <ostream>

#include "ardvex/cloud/custom_models.hpp"
#include "ardvex/cloud/dataset_check.hpp"
#include "ardvex/cloud/finetune_api.hpp"
#include "ardvex/cloud/recipes.hpp"
#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/records.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/cloud_command_error.hpp"

namespace ardvex::cli::finetune_cmd {
namespace {

constexpr std::size_t kMaxJobIdBytes = 128;
// Without a confirmed amount, `-y` accepts at most this multiple of the
// recipe's static estimate.
constexpr std::uint64_t kUnconfirmedEstimateFactor = 4;
constexpr std::uint64_t kUnconfirmedLimitOff = 1ull << 62;

void print_json(std::ostream& out, const nlohmann::json& document) {
  out << records::write_record_line(document);
  out.flush();
}

void print_report_lines(std::ostream& err, const cloud::DatasetReport& report, bool with_errors) {
  if (with_errors) {
    for (const auto& e : report.errors) err << "  ✗ " << e << '\n';
  }
  for (const auto& w : report.warnings) err << "  ⚠ " << w << '\n';
}

struct CheckedData {
  records::Recipe recipe;
  std::string text;
  cloud::DatasetReport report;
};

CommandResult<CheckedData> check_data(std::string_view recipe_id, std::string_view data_path) {
  auto recipe = cloud::fetch_recipe(recipe_id);
  if (!recipe) return failed(recipe.error());
  auto text = cloud::read_dataset_file(std::filesystem::path(std::string(data_path)));
  if (!text) return failed(text.error());
  cloud::DatasetReport report = cloud::validate_dataset(*recipe, *text);
  return CheckedData{std::move(*recipe), std::move(*text), std::move(report)};
}

std::uint64_t estimate_of(const records::Recipe& recipe, const std::vector<nlohmann::json>& rows) {
  return cloud::estimate_recipe_credits(recipe, records::dataset_chars(rows));
}

std::optional<std::string> catalog_category_name(std::string_view base_id) {
  const auto* entry = models::find_catalog_model(base_id);
  if (!entry) return std::nullopt;
  return std::string(models::category_name(entry->category));
}

// The answer at the charge prompt; nothing when the user declined or gave
// no input (the texts are printed here).
CommandResult<bool> confirm_charge(const CheckedData& data, std::size_t rows, std::uint64_t amount,
                                   const FinetuneIo& io) {
  if (!io.in_is_terminal) return std::unexpected(CommandError(std::string(kNeedsYes)));
  const std::string cost = amount > 0 ? fmt::format("预计消耗 ~{} 小时算力（实际按用量多退少补、封顶此额）",
                                                    cloud::format_mc_hours(amount))
                                      : std::string("⚠ 暂无法获取预估额，将按实际用量扣费");
  *io.err << fmt::format("微调「{}」· {} 条{} · {}。继续？{} ", data.recipe.id, rows,
                         cloud::row_unit_label(data.recipe), cost, amount > 0 ? "[Y/n]" : "[y/N]");
  io.err->flush();
  std::string line;
  if (!std::getline(*io.in, line)) {
    if (io.in->bad()) return std::unexpected(CommandError("读取输入失败"));
    if (line.empty()) {
      *io.err << "已取消（无输入）。\n" << kCancelledNoCharge << '\n';
      return false;
    }
  }
  const std::string answer = ascii_lower(trim_unicode_ws(line));
  const bool accepted = answer == "y" || answer == "yes" || (answer.empty() && amount > 0);
  if (!accepted) *io.err << kCancelledNoCharge << '\n';
  return accepted;
}

void print_job(const records::JobView& job, bool json, const FinetuneIo& io) {
  if (json) {
    print_json(*io.out, records::job_row(job));
    return;
  }
  *io.out << fmt::format("任务 {}  状态 {}  食谱 {}\n", job.id, job.status, job.recipeId);
  if (job.error) *io.out << "  错误: " << *job.error << '\n';
  if (job.artifactBytes) *io.out << "  产物: " << *job.artifactBytes << " 字节\n";
}

}  // namespace

CommandResult<> check_job_id(std::string_view job_id) {
  const bool ok = !job_id.empty() && job_id.size() <= kMaxJobIdBytes &&
                  std::all_of(job_id.begin(), job_id.end(),
                              [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
  if (ok) return {};
  return std::unexpected(CommandError(std::string(kInvalidJobId) + std::string(job_id)));
}

CommandResult<> print_finetune_recipes(bool json, const FinetuneIo& io) {
  auto recipes = cloud::fetch_recipes();
  if (!recipes) return failed(recipes.error());
  if (json) {
    print_json(*io.out, records::finetune_recipes_document(*recipes));
    return {};
  }
  std::string previous;
  for (const records::Recipe& r : *recipes) {
    if (r.capability != previous) {
      *io.err << "\n让「" << cloud::capability_label(r.capability) << "」更懂你\n";
      previous = r.capability;
    }
    *io.out << "  " << r.id << '\t' << r.title;
    if (!r.example.empty()) *io.out << "（" << r.example << "）";
    *io.out << '\n';
    if (!r.outcome.empty()) *io.err << "      " << r.outcome << '\n';
    if (!r.inputHint.empty()) *io.err << fmt::format("      要什么料：{}（{}）\n", r.inputHint, r.dataHint);
  }
  return {};
}

CommandResult<> run_finetune_validate(std::string_view recipe_id, std::string_view data_path, bool json,
                                      const FinetuneIo& io) {
  auto data = check_data(recipe_id, data_path);
  if (!data) return std::unexpected(std::move(data.error()));
  const cloud::DatasetReport& report = data->report;
  const std::uint64_t estimate =
      report.ok() ? estimate_of(data->recipe, cloud::dataset_rows(data->recipe, data->text)) : 0;
  if (json) {
    records::ValidateReport record;
    record.count = report.count;
    record.errors = report.errors;
    record.estimatedMc = estimate;
    record.inputKind = data->recipe.input.kind;
    record.minRows = data->recipe.input.minRows;
    record.ok = report.ok();
    record.recipeId = std::string(recipe_id);
    record.warnings = report.warnings;
    print_json(*io.out, records::validate_document(record));
    return {};
  }
  const std::string estimate_part =
      estimate == 0 ? std::string()
                    : fmt::format(" · 预计消耗 ~{} 小时算力", cloud::format_mc_hours(estimate));
  *io.out << fmt::format("数据校验：{} 条{} · {}{}\n", report.count, cloud::row_unit_label(data->recipe),
                         report.ok() ? "通过" : "未通过", estimate_part);
  io.out->flush();
  print_report_lines(*io.err, report, true);
  return {};
}

std::string generate_request_id() {
  // Two calls within one clock tick still differ.
  static std::atomic<std::uint64_t> last{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::uint64_t value = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  std::uint64_t seen = last.load();
  for (;;) {
    const std::uint64_t next = std::max(value, seen + 1);
    if (last.compare_exchange_weak(seen, next)) {
      value = next;
      break;
    }
  }
  return fmt::format("cli-{}-{}", ::getpid(), value);
}

CommandResult<> run_finetune_create(std::string_view recipe_id, std::string_view data_path,
                                    const CreateOptions& options, bool json, const FinetuneIo& io) {
  auto data = check_data(recipe_id, data_path);
  if (!data) return std::unexpected(std::move(data.error()));
  const cloud::DatasetReport& report = data->report;
  if (!report.ok()) {
    print_report_lines(*io.err, report, true);
    return refuse("数据集未通过校验（{} 项问题）——先用 `ardvex finetune validate {} {}` 查看并修正后再提交",
                  report.errors.size(), recipe_id, data_path);
  }
  print_report_lines(*io.err, report, false);

  std::vector<nlohmann::json> rows = cloud::dataset_rows(data->recipe, data->text);
  const std::uint64_t estimate = estimate_of(data->recipe, rows);
  const std::uint64_t amount = options.confirmed_mc.value_or(estimate);
  const std::string_view unit = cloud::row_unit_label(data->recipe);
  if (!options.yes) {
    auto accepted = confirm_charge(*data, rows.size(), amount, io);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    if (!*accepted) return {};
  }
  const std::string request_id = options.request_id.value_or(generate_request_id());
  *io.err << fmt::format("提交微调：方案 {} · {} 条{} · requestId={}\n", recipe_id, rows.size(), unit,
                         request_id);

  if (options.yes && !options.confirmed_mc) {
    const std::uint64_t fixed = data->recipe.estimatedMc;
    const bool over = fixed < kUnconfirmedLimitOff && estimate > fixed * kUnconfirmedEstimateFactor;
    if (over) {
      return refuse(
          "数据集过大：预计消耗 {}mc，超出未报确认额时的口径上限\n请显式带 --confirmed-mc {} "
          "重试（该值即本次扣费上限）",
          estimate, estimate);
    }
  }

  cloud::CreateJobRequest request;
  request.request_id = request_id;
  request.recipe_id = std::string(recipe_id);
  request.input_kind = data->recipe.input.kind;
  request.rows = std::move(rows);
  // An amount of 0 means no estimate was known: sent as a ceiling it would
  // cap a job the user agreed to pay by use, so none is sent.
  request.confirmed = (options.confirmed_mc.has_value() || !options.yes) && amount > 0;
  request.confirmed_mc = amount;
  auto job = cloud::create_job(request);
  if (!job) return failed(job.error());
  if (json) {
    print_json(*io.out, records::job_row(*job));
  } else {
    *io.out << job->id << '\n';
    io.out->flush();
    *io.err << fmt::format("已提交（状态 {}）。轮询：ardvex finetune status {}\n", job->status, job->id);
  }
  return {};
}

CommandResult<> run_finetune_status(std::string_view job_id, bool json, const FinetuneIo& io) {
  if (auto checked = check_job_id(job_id); !checked) return checked;
  auto job = cloud::fetch_job(job_id);
  if (!job) return failed(job.error());
  print_job(*job, json, io);
  return {};
}

CommandResult<> run_finetune_list(bool json, const FinetuneIo& io) {
  auto jobs = cloud::fetch_jobs();
  if (!jobs) return failed(jobs.error());
  if (json) {
    print_json(*io.out, records::finetune_jobs_document(*jobs));
    return {};
  }
  if (jobs->empty()) *io.err << "（暂无微调任务）\n";
  for (const records::JobView& j : *jobs) *io.out << j.id << '\t' << j.status << '\t' << j.recipeId << '\n';
  return {};
}

CommandResult<> run_finetune_cancel(std::string_view job_id, bool json, const FinetuneIo& io) {
  if (auto checked = check_job_id(job_id); !checked) return checked;
  auto job = cloud::cancel_job(job_id);
  if (!job) return failed(job.error());
  if (json) {
    print_json(*io.out, records::job_row(*job));
  } else {
    *io.err << "已取消（状态 " << job->status << "）\n";
  }
  return {};
}

CommandResult<> run_finetune_models(bool json, const FinetuneIo& io) {
  auto store = cloud::load_custom_model_store();
  if (!store) return failed(store.error());
  if (json) {
    print_json(*io.out, records::finetune_models_document(store->models, models::resolve_models_root(),
                                                          catalog_category_name));
    return {};
  }
  if (store->models.empty())
    *io.err << "（暂无专属模型——先 finetune create 炼制、done 后 finetune download）\n";
  for (const records::CustomModel& m : store->models) {
    *io.out << m.id << '\t' << (cloud::custom_model_gguf_exists(m) ? "✓" : "缺文件") << '\t' << m.base_id
            << '\t' << m.name << '\n';
  }
  return {};
}

CommandResult<> run_finetune_rm(std::string_view model_id, const FinetuneIo& io) {
  auto removed = cloud::remove_custom_model(model_id, *io.err);
  if (!removed) return failed(removed.error());
  return {};
}

}  // namespace ardvex::cli::finetune_cmd
