// `Desktop`: the one application state of the desktop program. A plain
// record owned by the UI thread; it changes only inside the update frame
// (update_frame.hpp), and the views render from it. Background work never
// holds a reference into it: tasks get copies and hand results back.
//
// Fields are grouped by feature. Generation counters are raised by one
// (wrapping) and compared only for equality: a result carrying another
// value than its counter holds is stale and dropped. A busy flag is set by
// its feature's start and cleared by the current run's final result, its
// cancel or a failure. Child slots and stream stops are the only parts
// shared with other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/capability_kind.hpp"
#include "app/child_slot.hpp"
#include "app/clear_mark.hpp"
#include "app/session_cell.hpp"
#include "app/desktop_page.hpp"
#include "app/desktop_prefs.hpp"
#include "app/download_self_check.hpp"
#include "app/params_panel.hpp"
#include "app/stream_stop.hpp"
#include "ardvex/history/records.hpp"
#include "common/bench_result.hpp"
#include "common/ocr_segment.hpp"
#include "common/response_timings.hpp"
#include "common/transcript_records.hpp"
#include "serve/account_queries.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/chat_payloads.hpp"
#include "serve/cli_reply.hpp"
#include "serve/engine_health.hpp"
#include "serve/engine_queries.hpp"
#include "serve/library_queries.hpp"
#include "serve/update_check.hpp"
#include "ui/ui_notice.hpp"

namespace ardvex::desktop {

// The signed-in account as `auth status --json` last reported it.
struct AccountInfo {
  std::string email;  // empty when the report had none
  std::optional<std::string> plan;
  std::optional<double> available;  // compute hours

  bool operator==(const AccountInfo&) const = default;
};

// The preference copies that the state works on (the persisted ones are
// written back whole to desktop.toml by persist_desktop_prefs) and the
// settings as the settings page shows them.
struct DesktopSettings {
  std::string theme = "light";
  std::string lang = "zh";
  bool idle_sleep = true;
  bool auto_update = true;
  bool hide_dock_icon = false;
  std::string hotwords;
  std::map<std::string, std::string> model_overrides;
  std::map<std::string, bool> word_timestamps;
  std::map<std::string, bool> diarization;
  std::map<std::string, bool> punctuation;
  std::map<std::string, bool> biasing;
  std::string finetune_job;  // the followed fine-tuning job's id, or empty
  // Set while desktop.toml's content is unknown (its read at start came
  // late or failed): the values the window opened with. Nothing saves the
  // file meanwhile; once it is read, what changed since goes on top of it.
  std::optional<DesktopPrefs> prefs_unread;
  bool prefs_reading = false;  // a read of desktop.toml is under way
  // Why the last save of desktop.toml failed: what was chosen applies now
  // and is lost at restart.
  std::optional<std::string> prefs_unsaved;

  std::string download_source = "auto";
  std::string memory_guard = "balanced";
  std::string models_dir_display = "~/.ardvex/models";
  std::string models_dir_source = "default";
  std::string app_version{desktop_version()};
  std::string device_name;
  std::string device_summary;
  bool autostart = false;
  bool copy_input = false;
};

using Counter = uint64_t;
// (percent, speed) or another pair of display texts.
using TextPair = std::pair<std::string, std::string>;

// How the last log export ended: the archive's path, or the error text.
struct LogExportResult {
  bool exported = false;
  std::string text;
  bool operator==(const LogExportResult&) const = default;
};

// Settings page state.
struct SettingsPageState {
  std::string port_input;  // text of the port field; starts as the engine port
  std::optional<std::string> port_notice;
  bool port_saving = false;
  std::optional<std::string> download_source_error;
  bool download_source_saving = false;
  bool download_source_loaded = false;
  Counter download_source_gen = 0;
  bool memory_guard_saving = false;
  std::optional<bool> memory_guard_saved;
  Counter memory_guard_notice_gen = 0;
  bool autostart_busy = false;
  bool copy_input_busy = false;
  // Why the last change of a switch or of the memory guard failed; shown
  // under it until the next change.
  std::optional<std::string> idle_sleep_error;
  std::optional<std::string> copy_input_error;
  std::optional<std::string> memory_guard_error;
  struct ModelsDirMove {
    std::string target;
    uint64_t model_count = 0;
    double size_gb = 0;
    bool reset = false;
    bool space_ok = false;
  };
  std::optional<UiNotice> models_dir_notice;
  std::optional<ModelsDirMove> models_dir_pending;
  bool models_dir_busy = false;
  bool models_dir_panel_open = false;
  bool migration_running = false;
  std::optional<TextPair> migration_progress;
  std::optional<std::filesystem::path> migration_log_path;
  ChildSlot migration_child;
  Counter migration_generation = 0;
  std::optional<LogExportResult> log_export_result;
  bool log_export_running = false;
  std::optional<std::string> api_key_display;
  std::optional<std::string> api_key_error;
  bool api_key_saving = false;
  bool api_key_revealed = false;
  std::optional<std::string> cli_install_message;
  bool cli_install_running = false;
};

struct LoadedModel {
  std::string model_id;
  CapabilityKind kind = CapabilityKind::None;
};

// Engine status and control.
struct EngineState {
  // The port shown and probed: the running server's own, else the
  // configured one, which a start asks for.
  uint16_t engine_port = 0;
  uint16_t configured_port = 0;
  // The saved port has not been read yet (`ardvex` did not answer): the
  // configured port above is a guess that nothing starts the engine on.
  bool configured_port_unread = false;
  // Why the last start left the engine unreachable; shown on the engine
  // page, worded in the language of the moment.
  std::optional<UiNotice> start_error;
  // A start runs, from the click until the engine answers or the start fails.
  bool start_busy = false;
  // This profile's engine does not run and another program (another
  // profile's engine included) holds this port, as `serve status` says: the
  // window shows it, starts nothing there and sends it no request.
  std::optional<uint16_t> port_taken;
  // One status refresh at a time: one asked for while another runs starts
  // when that one ends, and the periodic tick is skipped meanwhile.
  bool status_refresh_running = false;
  bool status_refresh_wanted = false;
  // The last refresh ended an `ardvex` that did not answer in time; the
  // engine page says so and offers to ask again.
  bool status_unanswered = false;
  // The last status read found `ardvex` missing or answering garbage.
  std::optional<UiNotice> status_problem;
  bool engine_reachable = false;
  // Whether a status read has answered yet: before it, not reachable only
  // means not known.
  bool status_known = false;
  bool engine_on_cpu = false;
  // The capabilities whose model this CPU engine has run: their slow-CPU
  // hint stays when the model is unloaded (a restart, an idle unload), so
  // the row kept for it does not empty again. Cleared by an engine that
  // answers from a GPU.
  std::vector<CapabilityKind> cpu_run_kinds;
  bool engine_degraded = false;
  std::optional<LoadedModel> loaded_model;
  std::optional<std::string> load_error_model;
  std::optional<double> loaded_model_speed;
  uint32_t ready_capability_count = 0;
  uint32_t capability_total = 6;
  // Read while a transcription or OCR runs.
  std::optional<EngineSchedView> engine_sched;
  bool sched_poll_active = false;
  std::map<std::string, std::string> engine_default_models;
  std::optional<std::string> pending_switch_model;
  CapabilityKind pending_switch_capability = CapabilityKind::None;
  std::optional<std::string> switch_notice;
  CapabilityKind switch_notice_capability = CapabilityKind::None;
  bool restart_busy = false;
  std::optional<std::string> restart_error;
  std::optional<std::string> recommended_backend;
  std::optional<TextPair> backend_download_progress;
  std::optional<std::string> backend_download_error;
  bool backend_download_busy = false;
  ChildSlot backend_download_child;
  std::unordered_map<std::string, double> model_memory_medians;
  Counter device_summary_generation = 0;
  Counter backend_download_generation = 0;
};

// Model library: engine models, the user's own models and the models page.
struct LibraryState {
  std::vector<ModelEntryView> models;
  // Why the last read of `models` failed, in the program's own words; the
  // list keeps what the read before it gave.
  std::optional<std::string> models_error;
  // Set from the window's opening until the first read of `models` answers:
  // an empty list then means "not read yet", not an empty library.
  bool models_first_read_pending = false;
  std::unordered_set<std::string> installed_model_ids;
  bool installed_ids_empty_pending = false;
  std::optional<std::chrono::system_clock::time_point> catalog_refresh_requested_at;
  std::vector<OwnModelView> custom_models;
  std::vector<OwnModelView> imported_models;
  // Raised by every read of each list: a read set off before a removal
  // must not bring the removed model back when it answers last.
  Counter custom_models_generation = 0;
  Counter imported_models_generation = 0;
  std::optional<bool> models_view_discover;
  std::string models_search_input;
  uint64_t my_models_page = 0;
  uint64_t discover_page = 0;
  std::string discover_sort = "size";
  std::optional<std::string> discover_task;
  std::optional<std::string> discover_memory;
  std::optional<std::string> discover_maturity;
  std::optional<std::string> discover_installed;
  bool discover_runnable_only = false;
  std::vector<ModelEntryView> discover_models;
  std::optional<std::string> discover_error;
  bool discover_loaded = false;
  bool discover_sort_reversed = false;
  Counter discover_generation = 0;
  // Raised by every read of `models`: a read set off earlier (a slow one
  // that refreshes the catalog) must not bring back a model removed since.
  Counter models_generation = 0;
  std::optional<std::string> open_menu_key;
  std::optional<std::string> remove_confirm_model_id;
  std::optional<std::string> capability_edit_model_id;
  std::optional<std::string> copied_model_key;
  std::optional<std::string> expanded_variant_group;
  std::optional<uint8_t> my_models_filter;
  std::optional<std::string> removing_model_id;
  std::optional<std::string> remove_error;
  std::optional<ParamsPanel> param_panel;
  std::optional<std::string> downloading_model_id;
  std::optional<std::string> download_error;
  // Whose download `download_error` tells of, so that a model gate shows
  // only its own model's failure.
  std::optional<std::string> download_error_model_id;
  std::optional<std::string> download_destination;
  std::optional<TextPair> download_blocked;  // (model, message)
  std::optional<TextPair> download_progress;
  std::optional<std::filesystem::path> download_log_path;
  std::optional<DownloadSelfCheck> download_check;
  bool download_verifying = false;
  ChildSlot download_child;
  Counter download_generation = 0;
  CapabilityKind model_gate_capability = CapabilityKind::None;
};

// Import panel: models found in other local tools.
struct ImportState {
  bool import_panel_open = false;
  bool import_busy = false;
  // A scan runs (one kind of busy work): the import button says so.
  bool import_scanning = false;
  bool import_copying = false;
  bool import_move_confirm = false;
  bool import_move_source = false;
  bool import_rejected_expanded = false;
  bool import_ignored_expanded = false;
  bool import_scan_started = false;
  std::vector<ImportCandidate> import_candidates;
  std::set<std::string> import_selection;  // ticked candidates' GGUF paths
  std::optional<std::string> import_error;
  std::optional<TextPair> import_progress;
  std::optional<std::filesystem::path> import_log_path;
  std::optional<uint64_t> import_done_count;
  std::optional<std::pair<uint64_t, uint64_t>> import_file_position;  // (index from 1, total)
  ChildSlot import_child;
  Counter import_generation = 0;
};

// One message of a chat or code conversation, as the request sends it.
using ChatMessage = ChatTurn;

// Translate, chat and code, transcription and OCR workspaces.
struct WorkspaceState {
  std::string translate_input;
  std::string translate_output;
  std::string translate_foreign_lang = "en";
  bool translate_into_chinese = false;
  bool translate_direction_manual = false;
  bool translating = false;
  bool translate_truncated = false;
  bool translate_lang_picker_open = false;
  std::optional<ResponseTimings> translate_timings;
  Counter translate_generation = 0;
  // Set to close the request of the run in flight (stream_stop.hpp).
  StreamStop translate_stop;

  std::string chat_input;
  std::vector<ChatMessage> chat_messages;
  std::vector<ChatMessage> code_messages;
  bool chat_busy = false;
  bool code_busy = false;
  bool chat_truncated = false;
  bool code_truncated = false;
  std::optional<ResponseTimings> chat_timings;
  std::optional<ResponseTimings> code_timings;
  SessionCell chat_session;
  SessionCell code_session;
  // Stored sessions of each kind, newest first.
  std::vector<history::HistorySessionSummary> chat_history;
  std::vector<history::HistorySessionSummary> code_history;
  // Raised by every read of each list: a read that set off before a delete
  // must not bring the deleted session back.
  Counter chat_history_generation = 0;
  Counter code_history_generation = 0;
  bool history_panel_open = false;
  // The stored session whose delete waits for the user's confirmation.
  std::optional<int64_t> history_delete_confirm;
  // Asks the conversation list to scroll to its end at the next layout.
  bool conversation_scroll_to_end = false;
  std::unordered_set<std::string> expanded_reasoning;
  Counter chat_generation = 0;
  Counter code_generation = 0;
  StreamStop chat_stop;
  StreamStop code_stop;
  ClearMark chat_cleared;
  ClearMark code_cleared;

  std::string transcript_source_path;
  std::string ocr_source_path;
  std::vector<TranscriptLine> transcript_lines;  // one per chunk with text
  std::vector<TranscriptWord> transcript_words;
  std::vector<TranscriptSegment> speaker_segments;
  std::optional<std::string> transcript_notice;
  std::optional<std::string> diarization_notice;
  // The chunks' readouts merged into one for the whole run.
  std::optional<ResponseTimings> transcript_summary;
  bool transcribing = false;
  bool diarizing = false;
  uint64_t transcript_chunks_done = 0;
  Counter transcript_generation = 0;
  // Closes the running transcription's request when the run is stopped.
  StreamStop transcript_stop;
  // Why the last subtitle file could not be written.
  std::optional<std::string> subtitle_export_error;
  // Where the last subtitle file was written.
  std::optional<std::string> subtitle_saved_path;
  std::vector<OcrSegment> ocr_blocks;
  std::string ocr_markdown;
  std::optional<ResponseTimings> ocr_timings;
  std::optional<std::chrono::system_clock::time_point> ocr_started_at;
  bool ocr_busy = false;
  Counter ocr_generation = 0;
  StreamStop ocr_stop;
};

struct KbIndexConfirm {
  int64_t kb_id = 0;
  uint64_t estimated_chunks = 0;
  uint64_t estimated_seconds = 0;
  bool warning = false;
};

// Knowledge-base search and indexing.
struct KnowledgeBaseState {
  std::string search_input;
  std::vector<KbListEntryView> kb_list;
  std::optional<int64_t> kb_search_scope;
  std::vector<KbSearchHit> kb_search_hits;
  std::string kb_search_query;
  bool kb_searching = false;
  std::optional<std::string> kb_search_error;
  std::optional<std::string> kb_error;
  std::optional<ResponseTimings> kb_search_readout;
  std::optional<int64_t> kb_indexing;
  std::optional<KbIndexConfirm> kb_index_confirm;
  // The knowledge base whose indexing waits for the gate's embedding model;
  // it goes on once that model has landed.
  std::optional<int64_t> kb_index_after_gate;
  uint64_t kb_indexed_chunks = 0;
  std::optional<std::filesystem::path> kb_index_log_path;
  bool kb_estimating = false;
  // The bases whose `kb rm` runs: a second delete of one of them waits
  // for the first to end instead of failing on a base already gone.
  std::set<int64_t> kb_removing;
  bool kb_search_scope_initialised = false;
  ChildSlot kb_index_child;
  Counter kb_search_generation = 0;
  Counter kb_index_generation = 0;
  // Raised by every read of the full list (and by an index tick, which
  // carries one): a slower earlier read must not bring back a base removed
  // since.
  Counter kb_list_generation = 0;
};

// Benchmark dialog: open while `bench_model` is set.
struct BenchState {
  std::optional<BenchResultView> bench_result;  // holds the benchmark record id
  std::optional<std::string> bench_model;
  std::optional<std::string> bench_error;
  std::optional<std::string> bench_export_message;
  std::optional<std::string> bench_copy_error;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> bench_output_files;
  bool bench_running = false;
  // The run's clock: when it was asked for, whether its program started,
  // and the whole seconds since, as the last tick saw them.
  std::optional<std::chrono::system_clock::time_point> bench_started_at;
  bool bench_program_started = false;
  std::uint64_t bench_elapsed_s = 0;
  ChildSlot bench_child;
  Counter bench_generation = 0;
};

enum class FinetuneStep : uint8_t { Home = 0, PickRecipe = 1, Prepare = 2, Training = 3, Done = 4 };

// One data file chosen for a fine-tuning job.
struct FinetuneDataFile {
  std::string display_name;  // the file's name, or the "app.file_fallback" text
  std::string path;
  bool operator==(const FinetuneDataFile&) const = default;
};

// Fine-tuning wizard.
struct FinetuneState {
  FinetuneStep ft_step = FinetuneStep::Home;
  std::vector<FinetuneRecipeView> ft_recipes;
  std::optional<std::string> ft_recipe_id;
  std::vector<FinetuneDataFile> ft_data_files;  // in the order picked, no path twice
  std::optional<FinetuneValidationView> ft_validation;
  std::optional<std::filesystem::path> ft_prepared_path;
  bool ft_validating = false;
  bool ft_submitting = false;
  std::optional<FinetuneJobStatusView> ft_job;  // the submitted job the page follows
  // A status poll follows `ft_job` (it ends at a final status, when given
  // up, or when the job generation moves on).
  bool ft_polling = false;
  // A cancel was asked for; the job stays followed until the cloud reports
  // it cancelled or the cancel fails.
  bool ft_cancelling = false;
  // The tuned model whose delete waits for the user's confirmation.
  std::optional<std::string> ft_delete_confirm_id;
  std::optional<std::string> ft_error;
  std::optional<std::string> ft_request_id;
  std::optional<std::string> ft_downloading_id;  // job whose model downloads
  std::optional<std::filesystem::path> ft_download_log;
  std::optional<uint8_t> ft_download_pct;
  ChildSlot ft_download_child;
  Counter ft_data_gen = 0;
  Counter ft_job_gen = 0;
  Counter ft_download_gen = 0;
};

using UpdateOffer = UpdateOfferInfo;

// Sign-in and application update.
struct SignInState {
  bool login_running = false;
  std::optional<std::string> login_user_code;
  std::optional<std::string> login_verification_uri;
  std::optional<std::string> login_verification_uri_complete;
  std::optional<std::string> login_message;
  ChildSlot login_child;
  Counter login_generation = 0;
  std::optional<UpdateOffer> update_available;
  std::optional<VerifiedInstaller> update_downloaded_installer;
  std::optional<VerifiedInstaller> update_staged_installer;
  std::optional<std::string> update_staged_version;
  std::optional<std::string> update_message;
  bool update_busy = false;
};

struct Desktop {
  // `engine_port` is the configured server port (11520 when the
  // configuration cannot be read); `device` the name and summary line of
  // this computer when they could be gathered.
  explicit Desktop(const DesktopPrefs& prefs, uint16_t engine_port = kDefaultEnginePort,
                   std::optional<TextPair> device = std::nullopt);

  DesktopPage page = DesktopPage::of(PageKind::Engine);
  std::optional<std::string> copied_feedback_id;
  Counter copied_feedback_generation = 0;
  DesktopSettings settings;

  // Engine counters: `engine_generation` is raised by every engine start,
  // stop and restart; `status_sequence` by every status refresh and guards
  // only `installed_model_ids`.
  Counter engine_generation = 0;
  Counter status_sequence = 0;

  // Account fields stay at the top level: the sidebar and the account page
  // read them on every render.
  bool logged_in = false;
  std::optional<AccountInfo> account;
  // Whether any refresh has answered yet: before it the account is being
  // loaded, after it signed out means signed out.
  bool account_status_known = false;
  Counter account_generation = 0;
  // Why the last account read failed (the program missing, hung or
  // answering garbage), in the UI language; cleared by the next answer.
  std::optional<std::string> account_error;

  SettingsPageState settings_page;
  EngineState engine;
  LibraryState library;
  ImportState imports;
  WorkspaceState workspace;
  KnowledgeBaseState kb;
  BenchState bench;
  FinetuneState finetune;
  SignInState sign_in;
};

void copy_prefs_into_settings(const DesktopPrefs& prefs, DesktopSettings& settings);
DesktopPrefs prefs_from_settings(const DesktopSettings& settings, DesktopPrefs base);
inline DesktopPrefs prefs_from_desktop(const Desktop& desktop, DesktopPrefs base) {
  return prefs_from_settings(desktop.settings, std::move(base));
}

}  // namespace ardvex::desktop
