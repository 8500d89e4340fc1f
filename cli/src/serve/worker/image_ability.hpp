// Whether a chat model can see images, asked in two places: by the worker
// once the model is resident (the final word), and by the routes before any
// picture of the request is decoded, so a request that will be refused for
// its images costs no decoding.
//
// Invariants: the early answer refuses only what the worker would refuse for
// the same model; whenever the model or its files are not settled before the
// job runs (a download, a missing projector, a name that falls back), it
// says nothing and leaves the answer to the worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/resolution/directory.hpp"
#include "serve/worker.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kNotVisionText =
    "模型 {} 不支持图像（非视觉模型）；带图对话请用视觉模型（如 Qwen3.6-27B）";

std::string not_vision_message(std::string_view model_id);

// Whether the model is loaded with a projector: the catalog (or a fine-tuned
// model's base) says it takes images, or an unknown model's folder holds one.
bool model_needs_projector(const ModelDirectory& dir, const std::string& name);

// The projector of `id` (a fine-tuned model's through its base) exists and
// has a vision encoder.
bool model_sees_images(const ModelDirectory& dir, const std::string& id);

// The refusal a chat job with images will meet for lack of vision, known
// before the job is queued; nothing when the model may see images or is not
// settled yet.
std::optional<std::string> image_refusal_before_decode(const ModelDirectory& dir,
                                                       const ModelPathPolicy& policy,
                                                       const std::optional<std::string>& requested,
                                                       const std::optional<std::string>& resident_id);

}  // namespace ardvex::serve
