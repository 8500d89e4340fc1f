// Screenshot rows of the model dialogs, each over the models page in a
// state set directly (the screenshot tool runs no `ardvex`).
#include "app/page_registry.hpp"
#include "app/params_operations.hpp"
#include "app/update_frame.hpp"

namespace ardvex::desktop {

namespace {

ModelEntryView shot_model(std::string id, std::string family, std::string category) {
  ModelEntryView model;
  model.id = std::move(id);
  model.family = std::move(family);
  model.category = std::move(category);
  model.ready = true;
  return model;
}

void params_shot(Frame& frame) {
  signed_in_shot(frame);
  Desktop& desktop = frame.state();
  desktop.library.models = {shot_model("qwen3:4b-q4_k_m", "qwen3", "chat")};
  ParamsPanel panel = open_params_panel_state("qwen3:4b-q4_k_m", "Qwen3 4B", "chat", "");
  panel.busy = false;
  panel.entries = {{"thinking", "true", "user"},           {"temperature", "0.6", "factory"},
                   {"top-p", "0.95", "factory"},           {"top-k", "20", "user"},
                   {"repeat-penalty", "1.0", "builtin"},   {"n-ctx", "8192", "builtin"},
                   {"max-output-tokens", "4096", "builtin"}};
  for (auto& [key, text] : panel.inputs)
    for (const ModelParamView& entry : panel.entries)
      if (entry.key == key) text = entry.value;
  desktop.library.param_panel = std::move(panel);
  frame.rerender();
}

void speech_params_shot(Frame& frame) {
  signed_in_shot(frame);
  Desktop& desktop = frame.state();
  ModelEntryView speech = shot_model("sensevoice:small", "sensevoice", "asr");
  speech.diarization = true;
  speech.punctuation = true;
  speech.biasing = true;
  ModelEntryView aligner = shot_model("ctc-aligner:base", "ctc-aligner", "asr");
  aligner.companion = true;
  aligner.enhances = {"sensevoice"};
  aligner.size_bytes = 1'240'000'000;
  desktop.library.models = {speech, aligner};
  desktop.settings.hotwords = "ardvex, GGUF";
  ParamsPanel panel = open_params_panel_state("sensevoice:small", "SenseVoice Small", "asr", desktop.settings.hotwords);
  panel.busy = false;
  panel.entries = {{"n-ctx", "4096", "builtin"}, {"max-output-tokens", "1024", "user"}};
  panel.inputs = {{"n-ctx", "4096"}, {"max-output-tokens", "1024"}};
  panel.pending_word_timestamps = true;
  desktop.library.param_panel = std::move(panel);
  frame.rerender();
}

ImportCandidate shot_candidate(std::string source, std::string name, std::string quant, std::string path,
                               std::uint64_t bytes) {
  ImportCandidate c;
  c.source = std::move(source);
  c.display_name = std::move(name);
  c.quant = std::move(quant);
  c.gguf_path = std::move(path);
  c.size_bytes = bytes;
  return c;
}

void import_shot(Frame& frame) {
  signed_in_shot(frame);
  ImportState& imports = frame.state().imports;
  imports.import_panel_open = true;
  imports.import_candidates = {
      shot_candidate("ollama", "qwen2.5", "Q4_K_M", "/home/lin/.ollama/models/blobs/sha256-9f3c", 4'683'000'000),
      shot_candidate("LM Studio", "lmstudio-community/Llama-3.2-3B-Instruct-GGUF", "Q8_0",
                     "/home/lin/.lmstudio/models/llama-3.2-3b-q8_0.gguf", 3'420'000'000),
      shot_candidate("HuggingFace", "bartowski/gemma-2-2b-it-GGUF", "Q5_K_M",
                     "/home/lin/.cache/huggingface/hub/gemma-2-2b-it-Q5_K_M.gguf", 1'920'000'000),
      shot_candidate("ModelScope", "qwen/Qwen2.5-0.5B-Instruct-GGUF", "Q4_0",
                     "/home/lin/.cache/modelscope/hub/qwen2.5-0.5b-q4_0.gguf", 428'000'000),
      shot_candidate("LM Studio", "pub/Broken-GGUF", "", "/home/lin/.lmstudio/models/broken.gguf", 1200),
  };
  imports.import_candidates[1].already_imported = true;
  imports.import_candidates[3].ignored = true;
  imports.import_candidates[4].importable = false;
  imports.import_candidates[4].reject_reason = "不是有效的 GGUF 文件（可能损坏或不完整）";
  imports.import_rejected_expanded = true;
  imports.import_selection = {imports.import_candidates[0].gguf_path};
  imports.import_done_count = 1;
  frame.rerender();
}

void import_running_shot(Frame& frame) {
  import_shot(frame);
  ImportState& imports = frame.state().imports;
  imports.import_done_count.reset();
  imports.import_busy = true;
  imports.import_file_position = std::pair<std::uint64_t, std::uint64_t>{1, 2};
  imports.import_progress = TextPair{"42", "85.3"};
  imports.import_copying = true;
  frame.rerender();
}

void selfcheck_shot(Frame& frame) {
  signed_in_shot(frame);
  DownloadSelfCheck check;
  check.model_id = "deepseek-v3:iq1_s";
  check.experimental = true;
  check.items = {{"memory", true, "需要 64 GB，本机 128 GB", false, false},
                 {"volume_space", true, "剩余 812 GB", false, false},
                 {"volume_fs", true, "exFAT", false, false},
                 {"volume_not_system", true, "", false, false},
                 {"download_eligible", false, "", true, false}};
  check.volumes = {{"7f3a", "Samsung T7", "online", "/media/lin/T7", true},
                   {"c019", "Backup HDD", "online", "/media/lin/Backup", false},
                   {"e552", "SanDisk", "unavailable", "/media/lin/SanDisk", false}};
  check.chosen_volume_id = "7f3a";
  check.all_required_ok = true;
  check.volume_checks_ok = true;
  frame.state().library.download_check = std::move(check);
  frame.rerender();
}

const RegisterShots kModelDialogShots{{
    {.name = "models-params", .page = DesktopPage::of(PageKind::Models), .state = params_shot},
    {.name = "models-params-speech", .page = DesktopPage::of(PageKind::Models), .state = speech_params_shot},
    {.name = "models-import", .page = DesktopPage::of(PageKind::Models), .state = import_shot},
    {.name = "models-import-running", .page = DesktopPage::of(PageKind::Models), .state = import_running_shot},
    {.name = "models-selfcheck", .page = DesktopPage::of(PageKind::Models), .state = selfcheck_shot},
}};

}  // namespace

}  // namespace ardvex::desktop
