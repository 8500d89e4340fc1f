// What an assistant message shows, cut from the model's text: the
// reasoning between "<think>" and "</think>" apart from the answer, display
// math turned into code blocks the Markdown view can show, and the lines of
// an unfolded reasoning block. Pure functions, run on every render.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::desktop {

struct ReasoningSplit {
  std::optional<std::string> reasoning;  // absent when blank
  std::string answer;                    // trimmed
};

// Every "<think>…</think>" block goes to the reasoning (an unclosed one, as
// while streaming, too); the rest is the answer. A "</think>" without an
// opening tag stays in the answer.
ReasoningSplit split_reasoning(std::string_view content);

// Lines "$$ … $$", "\[ … \]" and blocks between "$$", "\[" … "\]" or "["
// … "]" lines (the last only when a line between holds a backslash) become
// fenced code blocks. Existing code fences are left alone, and no math
// block reaches across one.
std::string fence_display_math(std::string_view answer);

// The reasoning's lines (split at line feeds only) that are not blank,
// untrimmed.
std::vector<std::string_view> reasoning_lines(std::string_view reasoning);

}  // namespace ardvex::desktop
