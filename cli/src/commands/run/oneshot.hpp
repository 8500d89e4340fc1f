// `ardvex run <模型> [输入]`: one inference with a local model inside this
// process. The model is found the way the server's worker finds it (catalog,
// fine-tuned and imported registries, or a .gguf path), checked by the
// memory guard and loaded through the engine binding; text goes through the
// model's own chat template and streams to standard output, or comes back as
// one JSON record with `--json`. Embedding models print their vector.
//
// Invariants: nothing is loaded before the input is known to be usable (a
// terminal without input, or an input of blanks, fails first); a piece that
// cannot be written stops the generation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_error.hpp"
#include "engine/model_run.hpp"
#include "engine/resolution/directory.hpp"

namespace ardvex::cli {

// The two ways of giving `run` its text, as commands that work as written.
inline constexpr std::string_view kMissingInputText =
    "缺少输入：`ardvex run <模型> \"文本\"` 或 `echo 文本 | ardvex run <模型>`";
inline constexpr std::string_view kEmptyInputText =
    "输入为空：`ardvex run <模型> \"你的文本\"` 或 `echo 文本 | ardvex run <模型>`";
inline constexpr std::string_view kOcrNeedsImageText = "文档 OCR 需图片文件：`ardvex run {} <图片.png/jpg>`";
inline constexpr std::string_view kAsrNeedsAudioText =
    "语音识别需音频文件：`ardvex run {} <音频.wav/mp3/flac>`";
inline constexpr std::string_view kNoVectorText = "嵌入结果为空（单输入应得单向量）";

RunResult<> run_oneshot(const std::string& target, const std::optional<std::string>& input, bool json,
                        bool yes);
RunResult<> run_oneshot_with(const resolution::ModelDirectory& directory, const std::string& target,
                             const std::optional<std::string>& input, bool json, bool yes,
                             const OneshotIo& io);

// One vector as a compact JSON array: shortest round-trip numbers, null for
// values that are not finite.
std::string compact_vector_json(const std::vector<float>& vector);

}  // namespace ardvex::cli
