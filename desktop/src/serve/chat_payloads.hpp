// Workspace state turned into what the engine takes: the "messages" of a
// chat request, the "words" field of a speaker pass, and the word list the
// subtitle export falls back to.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "common/transcript_records.hpp"

namespace ardvex::desktop {

enum class ChatRole : std::uint8_t { Assistant = 0, User = 1 };

// How a reply ended: whole, stopped by the user, or cut by the engine
// (its text so far kept, the engine's reason beside it).
enum class ReplyEnd : std::uint8_t { Whole, Stopped, Cut };

struct ChatTurn {
  ChatRole role = ChatRole::User;
  std::string content;
  ReplyEnd end = ReplyEnd::Whole;
  std::string cut_reason;
};

// One {"role","content"} object per turn, in order. An assistant turn that
// was a failure notice ("⚠ …") is left out, and an answer's "<think>"
// reasoning is not sent back: neither is conversation the model should see.
nlohmann::ordered_json build_chat_messages_json(std::span<const ChatTurn> turns);

// The compact JSON array of {"word","start","end"[,"surface"]}; a time that
// is not finite is null; empty text when writing fails.
std::string build_word_timings_json(std::span<const TranscriptWord> words);

// The words with their surface form, trimmed, as the word; no surface forms.
std::vector<TranscriptWord> words_for_subtitles(std::span<const TranscriptWord> words);

}  // namespace ardvex::desktop
