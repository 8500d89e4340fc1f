// The figures of a speed-test result as (label, value) rows, built afresh
// at every render in the current language, and the tray's label of one
// capability with its model.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/bench_result.hpp"
#include "app/capability_kind.hpp"

namespace ardvex::desktop {

using BenchRow = std::pair<std::string, std::string>;

// Load, the two task rows ("chat"/"translate", "ocr", "embed", "asr"; none
// for another task), then peak memory.
std::vector<BenchRow> bench_display_rows(const BenchResultView& result);

// "n/a (remote service)" for a record of a remote service, else "not
// measured".
std::string bench_missing_value_text(bool remote);

// The shortest decimal text that reads back as `value`, never in exponent
// form, without a decimal point for a whole number.
std::string shortest_decimal(double value);

// "Chat · qwen3", "Chat · Get", "Chat · qwen3 · Get".
std::string format_capability_label_with_model(CapabilityKind capability, const std::string& model, bool ready);

}  // namespace ardvex::desktop
