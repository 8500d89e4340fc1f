// Listing, adding and removing knowledge bases, the scope rule, the model
// gate and the page's dismiss controls.
#include <algorithm>

#include "app/background.hpp"
#include "app/capability_workspace.hpp"
#include "app/kb_operations.hpp"
#include "app/model_routing.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/cli_runners.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

bool kb_is_ready(const KbListEntryView& entry) {
  return entry.status == "ready";
}

bool gate_without_embed_model(Frame& frame) {
  Desktop& state = frame.state();
  if (capability_has_model(state, CapabilityKind::Embed)) return false;
  open_model_gate(state, CapabilityKind::Embed);
  frame.rerender();
  return true;
}

void spawn_refresh_kb_list(Frame& frame) {
  const std::uint64_t generation = ++frame.state().kb.kb_list_generation;
  run_in_background(frame.owner(), [] { return query_kb_list_json(); },
                    [generation](Frame& f, const LibraryResult<std::vector<KbListEntryView>>& list) {
                      apply_kb_list_reply(f, generation, list);
                    });
}

void apply_kb_list_reply(Frame& frame, std::uint64_t generation,
                         const LibraryResult<std::vector<KbListEntryView>>& list) {
  const auto counter = [](const Desktop& d) { return d.kb.kb_list_generation; };
  apply_if_current(frame, counter, generation, [&list](Frame& f) { apply_kb_list(f, list); });
}

void apply_kb_list(Frame& frame, const LibraryResult<std::vector<KbListEntryView>>& list) {
  KnowledgeBaseState& kb = frame.state().kb;
  frame.rerender();
  if (!list) {
    kb.kb_error = list.error().context;
    return;
  }
  kb.kb_list = *list;
  std::vector<std::int64_t> ready;
  for (const KbListEntryView& entry : kb.kb_list)
    if (kb_is_ready(entry)) ready.push_back(entry.id);
  if (kb.kb_search_scope_initialised) {
    if (kb.kb_search_scope && std::find(ready.begin(), ready.end(), *kb.kb_search_scope) == ready.end())
      kb.kb_search_scope.reset();
  } else if (!ready.empty()) {
    kb.kb_search_scope = ready.front();
    kb.kb_search_scope_initialised = true;
  }
}

void add_kb_folder(Frame& frame) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFolder;
  request_dialog(frame, request, [](Frame& f, const DialogChoice& choice) {
    if (!choice.empty()) add_kb_folder_path(f, choice.front());
  });
}

void add_kb_folder_path(Frame& frame, const std::filesystem::path& folder) {
  const std::string text = folder.string();
  if (text.empty()) return;
  // A mangled name would register a folder that does not exist.
  if (!is_valid_utf8(text)) {
    frame.state().kb.kb_error = std::string(translate_ui_key("kb.err.non_utf8_folder"));
    frame.rerender();
    return;
  }
  // The base is bound to the embedding model the Search tab shows, which
  // its index then needs; a model file of the user's own is no catalog id
  // the program can bind, so that one leaves the program's default.
  std::vector<std::string> args{"kb", "add"};
  const std::string model = model_for_capability(frame.state(), CapabilityKind::Embed);
  if (!model.empty() && !std::filesystem::path(model).is_absolute()) args.push_back("--model=" + model);
  args.insert(args.end(), {"--", text});
  run_in_background(
      frame.owner(),
      [args = std::move(args)] {
        const auto run = run_cli_checked(args);
        return run ? std::optional<std::string>() : std::optional<std::string>(run.error().context);
      },
      [](Frame& f, const std::optional<std::string>& error) {
        f.state().kb.kb_error = error;
        f.rerender();
        spawn_refresh_kb_list(f);
      });
}

void remove_kb(Frame& frame, std::int64_t kb_id) {
  KnowledgeBaseState& state = frame.state().kb;
  if (state.kb_indexing == kb_id || !state.kb_removing.insert(kb_id).second) return;
  frame.rerender();
  run_in_background(
      frame.owner(),
      [kb_id] {
        const auto removed = remove_kb_cli(kb_id);
        return removed ? std::optional<std::string>() : std::optional<std::string>(removed.error().context);
      },
      [kb_id](Frame& f, const std::optional<std::string>& error) {
        KnowledgeBaseState& kb = f.state().kb;
        kb.kb_removing.erase(kb_id);
        kb.kb_error = error;
        if (!error) {
          // A search still running may cover the removed base: drop it.
          kb.kb_search_hits.clear();
          kb.kb_search_query.clear();
          kb.kb_search_error.reset();
          kb.kb_search_readout.reset();
          ++kb.kb_search_generation;
          kb.kb_searching = false;
        }
        f.rerender();
        spawn_refresh_kb_list(f);
      });
}

void dismiss_kb_error(Frame& frame) {
  frame.state().kb.kb_error.reset();
  frame.rerender();
}

void dismiss_kb_search_error(Frame& frame) {
  frame.state().kb.kb_search_error.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
