// Request body of the Anthropic-style routes /v1/messages and
// /v1/messages/count_tokens. Blocks are one flat record whose meaningful
// members depend on `type`; the handler interprets them. Read with
// read_request_body<MessagesRequest>().
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "ardvex/records/codec.hpp"

namespace ardvex::records::anthropic {

// A block of a system array: any JSON object reads as one, a block without
// a type as text; the handler refuses every other type.
struct TextBlock {
  std::string type = "text";
  std::string text;
  bool operator==(const TextBlock&) const = default;
};

struct SystemPrompt : std::variant<std::string, std::vector<TextBlock>> {
  using Base = std::variant<std::string, std::vector<TextBlock>>;
  using Base::Base;
  bool operator==(const SystemPrompt&) const = default;
};

// A block inside a document's "content" source; only text blocks are read.
struct SourceBlock {
  std::string type;
  std::string text;
  bool operator==(const SourceBlock&) const = default;
};

struct SourceContent : std::variant<std::string, std::vector<SourceBlock>> {
  using Base = std::variant<std::string, std::vector<SourceBlock>>;
  using Base::Base;
  bool operator==(const SourceContent&) const = default;
};

// The source of an image or a document block.
struct ImageSource {
  std::string type;
  std::string data;  // Base64, or a text document's text
  std::optional<std::string> media_type;
  std::optional<SourceContent> content;  // a "content" source's blocks
  bool operator==(const ImageSource&) const = default;
};

// A block's `source`: an object, or a string a client put there by mistake,
// kept so that the refusal can name the block and where it stood.
struct BlockSource : std::variant<ImageSource, std::string> {
  using Base = std::variant<ImageSource, std::string>;
  using Base::Base;
  bool operator==(const BlockSource&) const = default;
};

// A block inside a tool result: text, or a picture or a document the tool
// returned, read as the same blocks of a message are. A block without a
// type is text, as such blocks were always read.
struct ToolResultBlock {
  std::string type = "text";
  std::string text;
  std::optional<BlockSource> source;
  std::optional<std::string> title;
  std::optional<nlohmann::json> citations;
  bool operator==(const ToolResultBlock&) const = default;
};

struct ToolResultContent : std::variant<std::string, std::vector<ToolResultBlock>> {
  using Base = std::variant<std::string, std::vector<ToolResultBlock>>;
  using Base::Base;
  bool operator==(const ToolResultContent&) const = default;
};

struct ContentBlock {
  std::string type;
  std::string text;
  std::optional<BlockSource> source;
  std::string id;
  std::string name;
  std::optional<nlohmann::ordered_json> input;  // members in the client's order
  std::optional<ToolResultContent> content;
  // The call a "tool_result" block answers; read when sent, never required.
  std::optional<std::string> tool_use_id;
  std::optional<std::string> title;         // a document's name
  std::optional<nlohmann::json> citations;  // a document's {"enabled": bool}
  bool operator==(const ContentBlock&) const = default;
};

struct MessageContent : std::variant<std::string, std::vector<ContentBlock>> {
  using Base = std::variant<std::string, std::vector<ContentBlock>>;
  using Base::Base;
  bool operator==(const MessageContent&) const = default;
};

struct InMessage {
  std::string role;
  MessageContent content;
  bool operator==(const InMessage&) const = default;
};

struct ThinkingConfig {
  std::string type;
  bool operator==(const ThinkingConfig&) const = default;
};

struct MessagesRequest {
  std::optional<std::string> model;
  std::optional<SystemPrompt> system;
  std::vector<InMessage> messages;
  std::optional<std::uint64_t> max_tokens;
  bool stream = false;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::vector<nlohmann::ordered_json> tools;  // members in the client's order
  std::optional<ThinkingConfig> thinking;
  std::vector<std::string> stop_sequences;
  std::optional<nlohmann::json> tool_choice;  // {"type": "auto" | "any" | "tool" | "none", "name"?}
  std::optional<std::uint64_t> top_k;
  // Read only so that asking for remote MCP servers is refused by name.
  std::optional<nlohmann::json> mcp_servers;
  bool operator==(const MessagesRequest&) const = default;
};

}  // namespace ardvex::records::anthropic

namespace ardvex::records {

template <>
struct RecordTraits<anthropic::TextBlock> {
  static constexpr std::string_view expecting = "struct TextBlock";
  static constexpr auto members = std::tuple{member("type", &anthropic::TextBlock::type, kDefaulted),
                                             member("text", &anthropic::TextBlock::text, kDefaulted)};
};

template <>
struct UntaggedTraits<anthropic::SystemPrompt> {
  static constexpr std::string_view name = "SystemPrompt";
  static constexpr std::string_view described = "a string or an array of text blocks";
};

template <>
struct RecordTraits<anthropic::SourceBlock> {
  using R = anthropic::SourceBlock;
  static constexpr std::string_view expecting = "struct SourceBlock";
  static constexpr auto members = std::tuple{
      member("type", &R::type),
      member("text", &R::text, kDefaulted),
  };
};

template <>
struct UntaggedTraits<anthropic::SourceContent> {
  static constexpr std::string_view name = "SourceContent";
  static constexpr std::string_view described = "a string or an array of content blocks";
};

template <>
struct RecordTraits<anthropic::ImageSource> {
  using R = anthropic::ImageSource;
  static constexpr std::string_view expecting = "struct ImageSource";
  static constexpr auto members = std::tuple{
      member("type", &R::type, kDefaulted),
      member("data", &R::data, kDefaulted),
      member("media_type", &R::media_type, kExtra),
      member("content", &R::content, kExtra),
  };
};

template <>
struct UntaggedTraits<anthropic::BlockSource> {
  static constexpr std::string_view name = "BlockSource";
  static constexpr std::string_view described = "a source object";
};

template <>
struct RecordTraits<anthropic::ToolResultBlock> {
  using R = anthropic::ToolResultBlock;
  static constexpr std::string_view expecting = "struct ToolResultBlock";
  static constexpr auto members = std::tuple{
      member("type", &R::type, kDefaulted),
      member("text", &R::text, kDefaulted),
      member("source", &R::source, kDefaulted),
      member("title", &R::title, kExtra),
      member("citations", &R::citations, kExtra),
  };
};

template <>
struct UntaggedTraits<anthropic::ToolResultContent> {
  static constexpr std::string_view name = "ToolResultContent";
  static constexpr std::string_view described = "a string or an array of content blocks";
};

template <>
struct RecordTraits<anthropic::ContentBlock> {
  using R = anthropic::ContentBlock;
  static constexpr std::string_view expecting = "struct ContentBlock";
  static constexpr auto members = std::tuple{
      member("type", &R::type),
      member("text", &R::text, kDefaulted),
      member("source", &R::source, kDefaulted),
      member("id", &R::id, kDefaulted),
      member("name", &R::name, kDefaulted),
      member("input", &R::input, kDefaulted),
      member("content", &R::content, kDefaulted),
      member("tool_use_id", &R::tool_use_id, kDefaulted | kObjectOnly | kOmitIfAbsent),
      member("title", &R::title, kExtra),
      member("citations", &R::citations, kExtra),
  };
};

template <>
struct UntaggedTraits<anthropic::MessageContent> {
  static constexpr std::string_view name = "MessageContent";
  static constexpr std::string_view described = "a string or an array of content blocks";
};

template <>
struct RecordTraits<anthropic::InMessage> {
  using R = anthropic::InMessage;
  static constexpr std::string_view expecting = "struct InMessage";
  static constexpr auto members = std::tuple{
      member("role", &R::role),
      member("content", &R::content),
  };
};

template <>
struct RecordTraits<anthropic::ThinkingConfig> {
  static constexpr std::string_view expecting = "struct ThinkingConfig";
  static constexpr auto members = std::tuple{member("type", &anthropic::ThinkingConfig::type, kDefaulted)};
};

template <>
struct RecordTraits<anthropic::MessagesRequest> {
  using R = anthropic::MessagesRequest;
  static constexpr std::string_view expecting = "struct MessagesRequest";
  static constexpr auto members = std::tuple{
      member("model", &R::model),
      member("system", &R::system),
      member("messages", &R::messages),
      member<AsUsize>("max_tokens", &R::max_tokens),
      member("stream", &R::stream, kDefaulted),
      member("temperature", &R::temperature),
      member("top_p", &R::top_p),
      member("tools", &R::tools, kDefaulted),
      member("thinking", &R::thinking, kDefaulted),
      member("stop_sequences", &R::stop_sequences, kDefaulted | kObjectOnly),
      member("tool_choice", &R::tool_choice, kExtra),
      member<AsUsize>("top_k", &R::top_k, kExtra),
      member("mcp_servers", &R::mcp_servers, kExtra),
  };
};

}  // namespace ardvex::records
