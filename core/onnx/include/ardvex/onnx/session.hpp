// Sessions over model files, runs, and the boundary that turns anything the
// runtime throws into an error value, so a broken model never takes the
// process down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/onnx/runtime.hpp"

namespace ardvex::onnx {

struct SessionSettings {
  int intra_op_threads = 0;  // 0: the runtime's default
  int inter_op_threads = 0;
  // Whether idle intra-op threads spin for the next piece of work instead of
  // sleeping: quicker on an idle machine, far slower on a busy one, where a
  // spinning thread takes the processor the thread with the work needs.
  bool spin_waiting = true;
  bool memory_pattern = true;
  // Sessions always run on the CPU provider, which the runtime registers
  // itself; only its memory arena is a choice.
  bool cpu_memory_arena = true;
  GraphOptimizationLevel optimization = GraphOptimizationLevel::ORT_ENABLE_ALL;
};

// Intra-op threads for a model that should use the whole machine: one per
// processor this process may run on, since more would only wait for a turn.
int usable_intra_op_threads();

// Calls `work` and returns its value, or an error of `kind` whose text is
// what the runtime or the library threw. Nothing thrown gets past it.
template <class F>
auto contained(OnnxErrc kind, F&& work) -> OnnxResult<decltype(work())> {
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const Ort::Exception& e) {
    return fail(kind, e.what());
  } catch (const std::bad_alloc&) {
    return fail(kind, "out of memory");
  } catch (const std::exception& e) {
    return fail(kind, e.what());
  } catch (...) {
    return fail(kind, "unknown failure");
  }
}

// Builds a session from a model file; ensures the runtime first. A missing,
// unreadable or malformed file is a Load error naming the file.
OnnxResult<Ort::Session> open_session(const std::filesystem::path& model, const SessionSettings& settings);

// The model's declared input and output names, in order.
std::vector<std::string> input_names(const Ort::Session& session);
std::vector<std::string> output_names(const Ort::Session& session);

// A Load error naming the first of `required` that the session lacks.
OnnxResult<void> require_inputs(const Ort::Session& session, const std::vector<std::string_view>& required);
OnnxResult<void> require_outputs(const Ort::Session& session, const std::vector<std::string_view>& required);

// Runs the session on named inputs and returns the named outputs in order.
OnnxResult<std::vector<Ort::Value>> run_session(Ort::Session& session,
                                                const std::vector<const char*>& input_names,
                                                const std::vector<Ort::Value>& inputs,
                                                const std::vector<const char*>& output_names);

}  // namespace ardvex::onnx
