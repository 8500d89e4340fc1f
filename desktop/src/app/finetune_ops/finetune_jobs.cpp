#include "app/finetune_ops/finetune_jobs.hpp"

#include <unistd.h>

#include <chrono>

#include "app/account_status.hpp"
#include "app/background.hpp"
#include "app/file_filters.hpp"
#include "app/finetune_ops/data_check.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/utf8.hpp"
#include "common/file_cleanup.hpp"
#include "serve/account_queries.hpp"
#include "serve/cli_runners.hpp"
#include "serve/long_runs.hpp"
#include "ui/ui_text.hpp"

#include <QUrl>

namespace ardvex::desktop {
namespace {

constexpr auto kPollPause = std::chrono::seconds(5);
// Failed status queries in a row before the poll gives up.
constexpr std::uint32_t kPollFailureLimit = 60;

std::uint64_t job_generation_of(const Desktop& state) { return state.finetune.ft_job_gen; }
std::uint64_t data_generation_of(const Desktop& state) { return state.finetune.ft_data_gen; }

bool is_final_job_status(const std::string& status) {
  return status == "done" || status == "failed" || status == "canceled";
}

struct PollRun {
  QPointer<UpdateFrame> frame;
  std::string job_id;
  std::uint64_t generation = 0;
  std::uint32_t failures = 0;
  // Resumed after a restart or a given-up poll: the first answer sets the
  // wizard's step as entering the page would have.
  bool resumed = false;
};

void poll_job_status(Frame& frame, PollRun run);

// The poll has ended for good (final status or stale): the tuned-model
// list may have a new entry.
void finish_poll(Frame& f, const PollRun& run) {
  if (is_current(f.state(), &job_generation_of, run.generation)) f.state().finetune.ft_polling = false;
  spawn_refresh_custom_models(f);
}

// Applies one status answer; whether polling goes on.
bool apply_poll_result(Frame& f, const PollRun& run, const FinetuneJobStatusView& view) {
  FinetuneState& finetune = f.state().finetune;
  if (view.status == "failed") {
    if (view.error) {
      finetune.ft_error = *view.error;
    } else {
      finetune.ft_error.reset();
    }
  }
  if (view.status == "done") finetune.ft_step = FinetuneStep::Done;
  finetune.ft_job = view;
  if (run.resumed) derive_finetune_step(finetune);
  if (view.status == "failed" || view.status == "canceled") {
    finetune.ft_cancelling = false;
    remember_followed_finetune_job(f, std::nullopt);
  }
  f.rerender();
  return !is_final_job_status(view.status);
}

void schedule_next_poll(Frame& f, PollRun run) {
  f.host().start_timer(std::chrono::duration_cast<std::chrono::milliseconds>(kPollPause),
                       [run = std::move(run)]() mutable {
                         if (!run.frame) return;
                         run.frame->update([&](Frame& frame) { poll_job_status(frame, std::move(run)); });
                       });
}

// One poll inside an update: the staleness check, then the status query.
void poll_job_status(Frame& frame, PollRun run) {
  if (!is_current(frame.state(), &job_generation_of, run.generation)) {
    finish_poll(frame, run);
    return;
  }
  run_in_background(
      frame.owner(), [job_id = run.job_id] { return query_finetune_status_json(job_id); },
      [run](Frame& f, AccountResult<FinetuneJobStatusView> status) mutable {
        if (!is_current(f.state(), &job_generation_of, run.generation)) {
          finish_poll(f, run);
          return;
        }
        if (!status) {
          // A single failed query is not shown; a long outage is.
          if (++run.failures >= kPollFailureLimit) {
            f.state().finetune.ft_polling = false;
            show_finetune_error(f, std::string(translate_ui_key("finetune.err.poll_network")));
            return;
          }
          schedule_next_poll(f, std::move(run));
          return;
        }
        run.failures = 0;
        if (!apply_poll_result(f, run, *status)) {
          finish_poll(f, run);
          return;
        }
        run.resumed = false;
        schedule_next_poll(f, std::move(run));
      });
}

// Starts a poll of `job_id` under the current job generation.
void start_job_poll(Frame& f, std::string job_id, bool resumed) {
  f.state().finetune.ft_polling = true;
  poll_job_status(f, PollRun{QPointer<UpdateFrame>(&f.owner()), std::move(job_id),
                             f.state().finetune.ft_job_gen, 0, resumed});
}

std::string chosen_recipe_kind(const FinetuneState& finetune) {
  const FinetuneRecipeView* recipe = chosen_finetune_recipe(finetune);
  return recipe ? recipe->input_kind : std::string();
}

// The private folder of the desktop's temporary files: the prepared data
// holds the user's data and must not be readable by others.
std::expected<std::filesystem::path, std::string> prepared_data_folder() {
  auto folder = long_run_log_folder();
  if (!folder) return std::unexpected("写合并数据文件失败：" + folder.error().message());
  return *folder;
}

// What a data check found: the data refused before the cloud was asked, or
// the prepared file and the cloud's verdict on it.
struct DataCheck {
  std::optional<std::string> refusal;
  std::optional<std::filesystem::path> prepared;
  std::optional<AccountResult<FinetuneValidationView>> validation;
};

}  // namespace

std::string new_finetune_request_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return "desk-" + std::to_string(::getpid()) + "-" + std::to_string(ns > 0 ? ns : 0);
}

void enter_finetune_page(Frame& frame) {
  spawn_refresh_account_status(frame);
  FinetuneState& finetune = frame.state().finetune;
  if (finetune.ft_recipes.empty()) fetch_finetune_recipes(frame);
  if (!finetune.ft_polling) {
    // A job left unfollowed (after a restart or a given-up poll) is
    // followed again under a new generation.
    std::optional<std::string> job_id;
    if (finetune.ft_job && !is_final_job_status(finetune.ft_job->status)) job_id = finetune.ft_job->id;
    if (!finetune.ft_job && !frame.state().settings.finetune_job.empty())
      job_id = frame.state().settings.finetune_job;
    if (job_id) {
      ++finetune.ft_job_gen;
      start_job_poll(frame, *job_id, true);
    }
  }
  spawn_refresh_custom_models(frame);
  frame.rerender();
}

void fetch_finetune_recipes(Frame& frame) {
  // Signed out, the cloud's refusal is no failure to show: the page asks
  // for a sign-in instead.
  struct Fetched {
    bool signed_out = false;
    AccountResult<std::vector<FinetuneRecipeView>> recipes;
  };
  run_in_background(
      frame.owner(),
      [program = frame.host().cli_program] {
        const auto account = query_account_status(program);
        if (account && !account->logged_in) return Fetched{true, {}};
        return Fetched{false, query_finetune_recipes_json()};
      },
      // The list clears the error that stood when it was asked for (an
      // earlier failed list, say), never one that came up meanwhile, such
      // as a refused cancel.
      [shown_when_asked = frame.state().finetune.ft_error](Frame& f, Fetched fetched) {
        FinetuneState& finetune = f.state().finetune;
        if (fetched.signed_out) return;
        if (!fetched.recipes) {
          finetune.ft_error = fetched.recipes.error().context;
        } else {
          finetune.ft_recipes = std::move(*fetched.recipes);
          if (finetune.ft_error == shown_when_asked) finetune.ft_error.reset();
        }
        f.rerender();
      });
}

void open_recipe_picker(Frame& frame) {
  set_finetune_step(frame, FinetuneStep::PickRecipe);
  if (frame.state().finetune.ft_recipes.empty()) fetch_finetune_recipes(frame);
}

void pick_finetune_data_files(Frame& frame) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFile;
  request.title = dialog_title("finetune.data.name");
  request.filter = file_dialog_filter(PickedFileKind::FinetuneData);
  request_dialog(frame, request, [](Frame& f, DialogChoice choice) {
    if (choice.empty()) return;
    const std::filesystem::path& path = choice.front();
    FinetuneDataFile file;
    const std::string name = path.filename().string();
    file.display_name = is_valid_utf8(name) && !name.empty() ? name : std::string(translate_ui_key("app.file_fallback"));
    file.path = to_valid_utf8(path.string());
    add_finetune_data_file(f, std::move(file));
  });
}

void validate_finetune_data(Frame& frame) {
  FinetuneState& finetune = frame.state().finetune;
  if (finetune.ft_submitting || finetune.ft_validating || finetune.ft_downloading_id) return;
  if (!finetune.ft_recipe_id || finetune.ft_data_files.empty()) {
    show_finetune_error(frame, std::string(translate_ui_key("finetune.err.need_recipe_terms")));
    return;
  }
  finetune_data_changed(finetune);
  std::vector<std::string> paths;
  for (const FinetuneDataFile& file : finetune.ft_data_files) paths.push_back(file.path);
  finetune.ft_error.reset();
  finetune.ft_validating = true;
  frame.rerender();
  const std::uint64_t generation = finetune.ft_data_gen;
  // The files are read and joined off the UI thread: a file on a slow or
  // hung disk must not freeze the window.
  run_in_background(
      frame.owner(),
      [recipe_id = *finetune.ft_recipe_id, kind = chosen_recipe_kind(finetune), paths = std::move(paths)] {
        DataCheck check;
        auto folder = prepared_data_folder();
        auto prepared = folder ? prepare_finetune_data_file(paths, kind, *folder)
                               : std::expected<std::filesystem::path, std::string>(std::unexpected(folder.error()));
        if (!prepared) {
          check.refusal = prepared.error();
          return check;
        }
        check.prepared = *prepared;
        check.validation = validate_finetune_data_json(recipe_id, prepared->string());
        return check;
      },
      [generation](Frame& f, DataCheck check) {
        if (!is_current(f.state(), &data_generation_of, generation)) {
          if (check.prepared) remove_file_quietly(*check.prepared);
          return;
        }
        FinetuneState& ft = f.state().finetune;
        ft.ft_validating = false;
        if (check.refusal) {
          show_finetune_error(f, std::move(*check.refusal));
          return;
        }
        const std::filesystem::path& path = *check.prepared;
        auto& validation = *check.validation;
        if (!validation) {
          ft.ft_error = validation.error().context;
          remove_file_quietly(path);
        } else {
          if (validation->ok) {
            ft.ft_prepared_path = path;
          } else {
            remove_file_quietly(path);
          }
          ft.ft_validation = std::move(*validation);
        }
        f.rerender();
      });
}

void submit_finetune_job(Frame& frame) {
  FinetuneState& finetune = frame.state().finetune;
  if (finetune.ft_submitting || finetune.ft_validating || finetune.ft_downloading_id) return;
  if (!finetune.ft_validation || !finetune.ft_validation->ok) return;
  if (!finetune.ft_prepared_path || !finetune.ft_recipe_id) return;
  const std::filesystem::path prepared = *finetune.ft_prepared_path;
  const std::string recipe_id = *finetune.ft_recipe_id;
  // A retry of the same data keeps its request id, so a create that reached
  // the cloud before failing here is never charged twice.
  if (!finetune.ft_request_id) finetune.ft_request_id = new_finetune_request_id();
  const std::string request_id = *finetune.ft_request_id;
  const std::uint64_t charge = finetune_displayed_charge(finetune);
  finetune.ft_submitting = true;
  finetune.ft_error.reset();
  finetune.ft_job.reset();
  finetune.ft_validation.reset();
  finetune.ft_prepared_path.reset();  // the submission owns the file now
  const std::uint64_t generation = ++finetune.ft_job_gen;
  frame.rerender();
  run_in_background(
      frame.owner(),
      [recipe_id, prepared, request_id, charge] {
        auto created = create_finetune_job_cli(recipe_id, prepared.string(), request_id, charge);
        remove_file_quietly(prepared);
        return created;
      },
      [generation](Frame& f, AccountResult<std::string> created) {
        if (!is_current(f.state(), &job_generation_of, generation)) return;
        FinetuneState& ft = f.state().finetune;
        ft.ft_submitting = false;
        if (!created) {
          show_finetune_error(f, created.error().context);
          return;
        }
        const std::string job_id = std::string(trim_unicode_ws(*created));
        ft.ft_request_id.reset();
        ft.ft_job = FinetuneJobStatusView{job_id, "queued", std::nullopt, std::nullopt};
        ft.ft_step = FinetuneStep::Training;
        remember_followed_finetune_job(f, job_id);
        f.rerender();
        start_job_poll(f, job_id, false);
      });
}

void cancel_finetune_job(Frame& frame) {
  FinetuneState& finetune = frame.state().finetune;
  if (!finetune.ft_job || finetune.ft_cancelling || is_final_job_status(finetune.ft_job->status)) return;
  finetune.ft_cancelling = true;
  finetune.ft_error.reset();
  frame.rerender();
  const std::uint64_t generation = finetune.ft_job_gen;
  run_in_background(
      frame.owner(), [job_id = finetune.ft_job->id] { return run_cli_checked({"finetune", "cancel", "--", job_id}); },
      [generation](Frame& f, Result<std::string, CliRunErrc> cancelled) {
        if (!is_current(f.state(), &job_generation_of, generation)) return;
        FinetuneState& ft = f.state().finetune;
        if (!cancelled) {
          ft.ft_cancelling = false;
          show_finetune_error(
              f, translate_ui_key_with_args("finetune.err.cancel", {{"error", cancelled.error().context}}));
          return;
        }
        // The cloud has taken the cancel; the poll reports when it is done.
        if (!ft.ft_polling && ft.ft_job) start_job_poll(f, ft.ft_job->id, false);
        f.rerender();
      });
}

void save_sample_dataset(Frame& frame) {
  FinetuneState& finetune = frame.state().finetune;
  const FinetuneRecipeView* recipe = chosen_finetune_recipe(finetune);
  const SampleDataset sample = finetune_sample_dataset(recipe && recipe->input_kind == "chat_samples");
  std::filesystem::path folder = frame.host().downloads_dir();
  if (folder.empty()) folder = ".";
  const auto written = write_sample_dataset(sample, folder);
  if (!written) {
    show_finetune_error(frame, std::string(translate_ui_key("finetune.err.sample")));
    return;
  }
  finetune.ft_error.reset();
  frame.host().open_url(QUrl::fromLocalFile(QString::fromStdString(written->string())).toString().toStdString());
  frame.rerender();
}

}  // namespace ardvex::desktop
