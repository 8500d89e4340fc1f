// The two messages between a process that needs a chat template rendered
// and the sandbox child that renders it: the call (the template and
// everything it is rendered with) and the reply (the prompt and the runs
// of it that came from the conversation, or the failure). Both go over a
// pipe as compact documents, one per frame.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ardvex/records/codec.hpp"

namespace ardvex::records {

struct RenderToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

struct RenderMessage {
  std::string role;
  std::string content;
  std::string toolCallId;
  bool nullContent = false;
  std::vector<RenderToolCall> toolCalls;
  // Images never reach a template, but whether a message has any decides
  // how system messages are merged.
  std::uint64_t imageCount = 0;
};

struct RenderCall {
  std::string chatTemplate;
  std::vector<RenderMessage> messages;
  std::string bosToken;
  std::string eosToken;
  std::vector<nlohmann::ordered_json> tools;
  std::optional<bool> enableThinking;
  bool addGenerationPrompt = true;
  // What is known of whether the template takes a null content as none.
  std::optional<bool> takesNone;
  std::optional<std::int64_t> nowUnixSeconds;
  // The caller watches the prompt as it is printed: the child sends it on
  // in pieces before its reply.
  bool watchPieces = false;
};

enum class RenderFailureKind { NoTemplate, TemplateError, Refused, LimitExceeded, PromptTooLong };

struct RenderFailureRecord {
  RenderFailureKind kind = RenderFailureKind::TemplateError;
  std::string context;
};

struct RenderSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The reply, or (piece set) a piece of the prompt printed so far, with its
// runs of conversation text counted from the piece's start; the render goes on.
struct RenderReply {
  std::string text;
  std::vector<RenderSpan> conversationSpans;
  std::optional<RenderFailureRecord> failure;
  std::optional<bool> takesNone;
  bool piece = false;
};

template <>
struct RecordTraits<RenderToolCall> {
  using R = RenderToolCall;
  static constexpr std::string_view expecting = "struct RenderToolCall";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("name", &R::name),
      member("arguments", &R::arguments),
  };
};

template <>
struct RecordTraits<RenderMessage> {
  using R = RenderMessage;
  static constexpr std::string_view expecting = "struct RenderMessage";
  static constexpr auto members = std::tuple{
      member("role", &R::role),
      member("content", &R::content),
      member("toolCallId", &R::toolCallId, kDefaulted),
      member("nullContent", &R::nullContent, kDefaulted),
      member("toolCalls", &R::toolCalls, kDefaulted),
      member("imageCount", &R::imageCount, kDefaulted),
  };
};

template <>
struct RecordTraits<RenderCall> {
  using R = RenderCall;
  static constexpr std::string_view expecting = "struct RenderCall";
  static constexpr auto members = std::tuple{
      member("chatTemplate", &R::chatTemplate),
      member("messages", &R::messages),
      member("bosToken", &R::bosToken),
      member("eosToken", &R::eosToken),
      member("tools", &R::tools, kDefaulted),
      member("enableThinking", &R::enableThinking, kDefaulted | kOmitIfAbsent),
      member("addGenerationPrompt", &R::addGenerationPrompt),
      member("takesNone", &R::takesNone, kDefaulted | kOmitIfAbsent),
      member("nowUnixSeconds", &R::nowUnixSeconds, kDefaulted | kOmitIfAbsent),
      member("watchPieces", &R::watchPieces, kDefaulted),
  };
};

template <>
struct EnumTraits<RenderFailureKind> {
  static constexpr std::array<std::pair<RenderFailureKind, std::string_view>, 5> spellings = {{
      {RenderFailureKind::NoTemplate, "no_template"},
      {RenderFailureKind::TemplateError, "template_error"},
      {RenderFailureKind::Refused, "refused"},
      {RenderFailureKind::LimitExceeded, "limit_exceeded"},
      {RenderFailureKind::PromptTooLong, "prompt_too_long"},
  }};
};

template <>
struct RecordTraits<RenderFailureRecord> {
  using R = RenderFailureRecord;
  static constexpr std::string_view expecting = "struct RenderFailureRecord";
  static constexpr auto members = std::tuple{
      member("kind", &R::kind),
      member("context", &R::context),
  };
};

template <>
struct RecordTraits<RenderSpan> {
  using R = RenderSpan;
  static constexpr std::string_view expecting = "struct RenderSpan";
  static constexpr auto members = std::tuple{
      member("offset", &R::offset),
      member("length", &R::length),
  };
};

template <>
struct RecordTraits<RenderReply> {
  using R = RenderReply;
  static constexpr std::string_view expecting = "struct RenderReply";
  static constexpr auto members = std::tuple{
      member("text", &R::text, kDefaulted),
      member("conversationSpans", &R::conversationSpans, kDefaulted),
      member("failure", &R::failure, kDefaulted | kOmitIfAbsent),
      member("takesNone", &R::takesNone, kDefaulted | kOmitIfAbsent),
      member("piece", &R::piece, kDefaulted),
  };
};

}  // namespace ardvex::records
