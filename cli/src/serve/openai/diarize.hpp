// POST /v1/diarize: who spoke when in an uploaded recording, as speaker
// turns and, when the words of a transcript come along, as the transcript
// cut into speaker-labelled segments. The named speech model must ship the
// diarization parts; everything about them is checked before a job is queued.
#pragma once

#include <cpp-httplib/httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/http/api_state.hpp"
#include "serve/http/route_helpers.hpp"

namespace ardvex::http {

void handle_diarize(const ApiState& state, const httplib::Request& req, httplib::Response& res);

// The words of a transcript sent as a JSON array; elements that lack a word
// text or numeric times are skipped, anything but an array gives none.
std::vector<RecognisedWord> parse_words_json(std::string_view text);

struct DiarizationResources {
  std::optional<std::string> entry_id;
  bool supported = false;
  bool installed = false;
  std::optional<std::string> upgrade_message;
};
DiarizationResources probe_diarization_resources(const resolution::ModelDirectory& directory,
                                                 std::string_view model);

}  // namespace ardvex::http
