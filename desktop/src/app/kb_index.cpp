// The estimate, the confirmation and the index run of a knowledge base.
// The run is a long `kb index <id> -y` child followed every 2 s; progress
// comes from one listing per tick, the log is read only once it ended.
#include <algorithm>
#include <utility>

#include "app/background.hpp"
#include "app/kb_operations.hpp"
#include "serve/log_readers.hpp"
#include "serve/long_runs.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

constexpr std::chrono::seconds kIndexTick{2};

std::uint64_t index_generation_of(const Desktop& state) {
  return state.kb.kb_index_generation;
}

std::uint64_t not_negative(std::int64_t value) {
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

const KbListEntryView* listed(const std::vector<KbListEntryView>& list, std::int64_t kb_id) {
  for (const KbListEntryView& entry : list)
    if (entry.id == kb_id) return &entry;
  return nullptr;
}

void follow_kb_index(Frame& frame, std::uint64_t generation, ChildSlot slot,
                     std::filesystem::path log_path) {
  QPointer<UpdateFrame> weak(&frame.owner());
  LongRunFollow run{.generation_of = index_generation_of,
                    .generation = generation,
                    .slot = std::move(slot),
                    .log_path = log_path,
                    .tick = kIndexTick,
                    .fallback_key = "kb.status.failed",
                    .on_progress =
                        [weak, generation](std::string_view log) {
                          KbIndexReading reading;
                          // A failed listing leaves the list where it was.
                          if (auto list = query_kb_list_json()) reading.list = std::move(*list);
                          reading.embedded = read_kb_index_embedded(log);
                          post_to_frame(weak, [generation, reading = std::move(reading)](Frame& f) {
                            apply_kb_index_progress(f, generation, reading);
                          });
                        }};
  run_long_in_background(
      frame.owner(), [weak, run] { return follow_long_run(weak, run); },
      [generation](Frame& f, const RunOutcome& outcome) { apply_kb_index_finished(f, generation, outcome); });
}

}  // namespace

void request_kb_index(Frame& frame, std::int64_t kb_id) {
  KnowledgeBaseState& kb = frame.state().kb;
  if (kb.kb_estimating || kb.kb_indexing || kb.kb_index_confirm || kb.kb_removing.contains(kb_id)) return;
  if (gate_without_embed_model(frame)) {
    kb.kb_index_after_gate = kb_id;
    return;
  }
  kb.kb_index_after_gate.reset();
  kb.kb_estimating = true;
  kb.kb_error.reset();
  frame.rerender();
  run_in_background(
      frame.owner(), [kb_id] { return query_kb_index_estimate_json(kb_id); },
      [kb_id](Frame& f, const LibraryResult<KbEstimateView>& estimate) { apply_kb_estimate(f, kb_id, estimate); });
}

void apply_kb_estimate(Frame& frame, std::int64_t kb_id, const LibraryResult<KbEstimateView>& estimate) {
  KnowledgeBaseState& kb = frame.state().kb;
  kb.kb_estimating = false;
  frame.rerender();
  if (!estimate) {
    kb.kb_error = estimate.error().context;
    return;
  }
  const KbListEntryView* entry = listed(kb.kb_list, kb_id);
  // A ready base that is not large reindexes without asking.
  if (entry && kb_is_ready(*entry) && !estimate->warn) {
    start_kb_index(frame, kb_id);
    return;
  }
  kb.kb_index_confirm =
      KbIndexConfirm{kb_id, not_negative(estimate->est_chunks), not_negative(estimate->est_seconds), estimate->warn};
}

void confirm_kb_index(Frame& frame) {
  auto& confirm = frame.state().kb.kb_index_confirm;
  if (gate_without_embed_model(frame)) {
    if (confirm) frame.state().kb.kb_index_after_gate = confirm->kb_id;
    return;
  }
  frame.state().kb.kb_index_after_gate.reset();
  if (!confirm) return;
  const std::int64_t kb_id = confirm->kb_id;
  confirm.reset();
  start_kb_index(frame, kb_id);
}

void resume_kb_index_after_gate(Frame& frame) {
  KnowledgeBaseState& kb = frame.state().kb;
  const std::optional<std::int64_t> waiting = std::exchange(kb.kb_index_after_gate, std::nullopt);
  if (!waiting) return;
  // Confirmed before the gate: the run starts; asked for: the estimate and
  // its confirmation come as they would have.
  if (kb.kb_index_confirm && kb.kb_index_confirm->kb_id == *waiting)
    confirm_kb_index(frame);
  else
    request_kb_index(frame, *waiting);
}

void cancel_kb_index_confirm(Frame& frame) {
  frame.state().kb.kb_index_confirm.reset();
  frame.rerender();
}

void start_kb_index(Frame& frame, std::int64_t kb_id) {
  KnowledgeBaseState& kb = frame.state().kb;
  kb.kb_index_confirm.reset();
  kb.kb_indexing = kb_id;
  kb.kb_indexed_chunks = 0;
  kb.kb_error.reset();
  const std::uint64_t generation = ++kb.kb_index_generation;
  frame.rerender();
  run_in_background(
      frame.owner(), [kb_id] { return start_kb_index_run(kb_id); },
      [generation](Frame& f, std::expected<LongRun, std::error_code> started) {
        KnowledgeBaseState& state = f.state().kb;
        if (!started) {
          apply_if_current(f, index_generation_of, generation, [](Frame& g) {
            g.state().kb.kb_indexing.reset();
            g.state().kb.kb_error = std::string(translate_ui_key("serve.err.unreachable_plain"));
            g.rerender();
          });
          return;
        }
        // Stopped or superseded before the child came up.
        if (state.kb_index_generation != generation) {
          end_long_run(*started);
          return;
        }
        state.kb_index_child.put(std::move(started->child));
        state.kb_index_log_path = started->log_path;
        follow_kb_index(f, generation, state.kb_index_child, started->log_path);
      });
}

void cancel_kb_index(Frame& frame) {
  KnowledgeBaseState& kb = frame.state().kb;
  ++kb.kb_index_generation;
  kb.kb_index_child.end();
  if (kb.kb_index_log_path) {
    std::error_code ignored;
    std::filesystem::remove(*kb.kb_index_log_path, ignored);
    kb.kb_index_log_path.reset();
  }
  kb.kb_indexing.reset();
  frame.rerender();
}

void apply_kb_index_progress(Frame& frame, std::uint64_t generation, const KbIndexReading& reading) {
  apply_if_current(frame, index_generation_of, generation, [&reading](Frame& f) {
    KnowledgeBaseState& kb = f.state().kb;
    std::uint64_t chunks = kb.kb_indexed_chunks;
    if (reading.list) {
      // Newer than any list read still on its way.
      ++kb.kb_list_generation;
      kb.kb_list = *reading.list;
      if (kb.kb_indexing)
        if (const KbListEntryView* entry = listed(*reading.list, *kb.kb_indexing)) chunks = not_negative(entry->chunks);
    }
    // The listing counts a run's chunks only once it ends; the log moves.
    if (reading.embedded) chunks = std::max(chunks, *reading.embedded);
    kb.kb_indexed_chunks = chunks;
    f.rerender();
  });
}

void apply_kb_index_finished(Frame& frame, std::uint64_t generation, const RunOutcome& outcome) {
  apply_if_current(frame, index_generation_of, generation, [&outcome](Frame& f) {
    KnowledgeBaseState& kb = f.state().kb;
    if (outcome.kind == RunOutcome::Kind::Cancelled) return;
    kb.kb_indexing.reset();
    kb.kb_index_log_path.reset();
    if (outcome.kind == RunOutcome::Kind::Failed) kb.kb_error = outcome.message;
    f.rerender();
    spawn_refresh_kb_list(f);
  });
}

}  // namespace ardvex::desktop
