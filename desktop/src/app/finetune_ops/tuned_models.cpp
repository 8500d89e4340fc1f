#include "app/finetune_ops/tuned_models.hpp"

#include "app/background.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/model_routing.hpp"
#include "app/model_switch.hpp"
#include "app/update_frame.hpp"
#include "common/file_cleanup.hpp"
#include "serve/account_queries.hpp"
#include "app/engine_status.hpp"
#include "serve/cli_error_text.hpp"
#include "serve/cli_runners.hpp"
#include "serve/log_readers.hpp"
#include "serve/long_runs.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr auto kDownloadTick = std::chrono::seconds(1);

std::uint64_t download_generation_of(const Desktop& state) { return state.finetune.ft_download_gen; }

void finish_tuned_model_download(Frame& f, std::uint64_t generation, ChildSlot slot, const std::filesystem::path& log,
                                 std::optional<std::string> error) {
  slot.end();
  remove_file_quietly(log);
  apply_if_current(f, &download_generation_of, generation, [&](Frame& frame) {
    FinetuneState& ft = frame.state().finetune;
    ft.ft_downloading_id.reset();
    ft.ft_download_pct.reset();
    ft.ft_download_log.reset();
    if (error) {
      ft.ft_error = std::move(*error);
    } else {
      ft.ft_step = FinetuneStep::Home;
      ft.ft_recipe_id.reset();
      ft.ft_data_files.clear();
      ft.ft_job.reset();
      remember_followed_finetune_job(frame, std::nullopt);
    }
    frame.rerender();
    spawn_refresh_custom_models(frame);
  });
}

// One look at the running download, on the UI thread: still ours, ended,
// or a new percentage in its log.
void follow_tuned_model_download(QPointer<UpdateFrame> weak, std::uint64_t generation, ChildSlot slot,
                                 std::filesystem::path log) {
  if (!weak) return;
  weak->update([&](Frame& f) {
    // A cancel has ended the child and removed the log already.
    if (!is_current(f.state(), &download_generation_of, generation)) return;
    const auto exit = slot.poll_exit();
    if (!exit) return;
    if (*exit) {
      std::optional<std::string> error;
      if (**exit != 0)
        error = extract_cli_error_line(log).value_or(std::string(translate_ui_key("finetune.err.download")));
      finish_tuned_model_download(f, generation, slot, log, std::move(error));
      return;
    }
    if (const auto percent = read_log_last_percent(log)) {
      f.state().finetune.ft_download_pct = static_cast<std::uint8_t>(*percent);
      f.rerender();
    }
    f.host().start_timer(kDownloadTick, [weak, generation, slot, log] {
      follow_tuned_model_download(weak, generation, slot, log);
    });
  });
}

}  // namespace

void start_tuned_model_download(Frame& frame, const std::string& job_id) {
  FinetuneState& ft = frame.state().finetune;
  if (ft.ft_downloading_id) return;
  ft.ft_downloading_id = job_id;
  ft.ft_download_pct = 0;
  ft.ft_error.reset();
  const std::uint64_t generation = ++ft.ft_download_gen;
  frame.rerender();
  run_in_background(
      frame.owner(), [job_id] { return start_finetune_download_run(job_id); },
      [generation](Frame& f, std::expected<LongRun, std::error_code> run) {
        if (!run) {
          apply_if_current(f, &download_generation_of, generation, [](Frame& current) {
            FinetuneState& state = current.state().finetune;
            state.ft_downloading_id.reset();
            state.ft_download_pct.reset();
            show_finetune_error(current, std::string(translate_ui_key("serve.err.unreachable_plain")));
          });
          return;
        }
        // Cancelled while the child started: it is ours to end.
        if (!is_current(f.state(), &download_generation_of, generation)) {
          end_long_run(*run);
          return;
        }
        ChildSlot slot = f.state().finetune.ft_download_child;
        slot.put(std::move(run->child));
        f.state().finetune.ft_download_log = run->log_path;
        f.host().start_timer(kDownloadTick, [weak = QPointer<UpdateFrame>(&f.owner()), generation, slot,
                                             log = run->log_path] {
          follow_tuned_model_download(weak, generation, slot, log);
        });
      });
}

void cancel_tuned_model_download(Frame& frame) {
  FinetuneState& ft = frame.state().finetune;
  ++ft.ft_download_gen;
  ft.ft_downloading_id.reset();
  ft.ft_download_pct.reset();
  ft.ft_download_child.end();
  if (ft.ft_download_log) remove_file_quietly(*ft.ft_download_log);
  ft.ft_download_log.reset();
  frame.rerender();
}

void use_tuned_model(Frame& frame, const std::string& gguf_path, const std::string& category) {
  // A model of a known capability becomes that capability's model (the
  // switch shows its workspace); any other is loaded into the engine.
  if (const CapabilityKind kind = capability_order_index(category); kind != CapabilityKind::None) {
    set_capability_model(frame, kind, gguf_path);
    return;
  }
  run_in_background(frame.owner(), [gguf_path] { return run_cli_checked({"serve", "load", "--", gguf_path}, CliRunKind::EngineControl); },
                    [](Frame& f, Result<std::string, CliRunErrc> loaded) {
                      if (!loaded) f.state().finetune.ft_error = loaded.error().context;
                      f.rerender();
                    });
}

void spawn_refresh_custom_models(Frame& frame) {
  const Counter generation = ++frame.state().library.custom_models_generation;
  run_in_background(frame.owner(), [] { return query_finetuned_models_json(); },
                    [generation](Frame& f, AccountResult<std::vector<OwnModelView>> models) {
                      apply_custom_models_reply(f, generation, std::move(models));
                    });
}

void apply_custom_models_reply(Frame& frame, Counter generation, AccountResult<std::vector<OwnModelView>> models) {
  const auto counter = [](const Desktop& d) { return d.library.custom_models_generation; };
  apply_if_current(frame, counter, generation, [&models](Frame& f) {
    if (!models) {
      show_finetune_error(f, models.error().context);
      return;
    }
    f.state().library.custom_models = std::move(*models);
    f.state().engine.ready_capability_count = count_ready_capabilities(f.state());
    // A tuned model now listed may be the one the engine has loaded: the
    // status names it only when read again.
    spawn_refresh_engine_status(f);
    f.rerender();
  });
}

void ask_delete_custom_model(Frame& frame, const std::string& model_id) {
  frame.state().finetune.ft_delete_confirm_id = model_id;
  frame.rerender();
}

void dismiss_delete_custom_model(Frame& frame) {
  frame.state().finetune.ft_delete_confirm_id.reset();
  frame.rerender();
}

void spawn_delete_custom_model(Frame& frame, const std::string& model_id, TunedDeleteFailure shown_on) {
  frame.state().finetune.ft_delete_confirm_id.reset();
  frame.rerender();
  run_in_background(frame.owner(), [model_id] { return run_cli_checked({"finetune", "rm", "--", model_id}); },
                    [shown_on](Frame& f, Result<std::string, CliRunErrc> removed) {
                      if (!removed) {
                        const std::string& why = removed.error().context;
                        if (shown_on == TunedDeleteFailure::ModelsPage)
                          f.state().library.remove_error = why;
                        else
                          show_finetune_error(f, why);
                      }
                      f.rerender();
                      spawn_refresh_custom_models(f);
                    });
}

}  // namespace ardvex::desktop
