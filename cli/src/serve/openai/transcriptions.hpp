// POST /v1/audio/transcriptions: an uploaded audio file to text with a local
// speech model, with word times, speaker labels and punctuation on request,
// and the merge of timed words into speaker-labelled segments that the
// diarization route shares.
#pragma once

#include <cpp-httplib/httplib.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "serve/http/api_state.hpp"
#include "serve/http/route_helpers.hpp"

namespace ardvex::http {

void handle_transcription(const ApiState& state, const httplib::Request& req, httplib::Response& res);

// The "words" and "speaker_segments" lists of an answer.
nlohmann::json words_json(const std::vector<RecognisedWord>& words);
nlohmann::json speaker_turns_json(const std::vector<serve::SpeakerSegment>& turns);

// Each word joins the speaker turn its midpoint falls in, else keeps the
// previous word's speaker; runs of one speaker become one segment
// {"end","speaker","start","text"} (speaker "" when none is known).
nlohmann::json words_to_speaker_segments(const std::vector<RecognisedWord>& words,
                                         const std::vector<serve::SpeakerSegment>& speakers);

}  // namespace ardvex::http
