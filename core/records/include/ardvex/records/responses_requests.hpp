// Request body of the Responses-style route /v1/responses. Any JSON object
// reads as an input item; what an item means (message, function call, call
// output) is the handler's decision. Read with read_request_body<ResponsesRequest>().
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

namespace ardvex::records::responses {

// A plain record, unlike the tagged part of the chat route. An "input_image"
// part names its picture by `image_url`, a URL given as a plain string.
struct ContentPart {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> image_url;
  // An "input_file" part: inline base64, or a reference to a file elsewhere.
  std::optional<std::string> file_data;
  std::optional<std::string> file_id;
  std::optional<std::string> file_url;
  std::optional<std::string> filename;
  bool operator==(const ContentPart&) const = default;
};

struct ItemContent : std::variant<std::string, std::vector<ContentPart>> {
  using Base = std::variant<std::string, std::vector<ContentPart>>;
  using Base::Base;
  bool operator==(const ItemContent&) const = default;
};

struct InputItem {
  std::optional<std::string> type;
  std::optional<std::string> role;
  std::optional<ItemContent> content;
  std::string call_id;
  std::string name;
  std::string arguments;
  // A function call's result: its text, or parts as a message's content.
  std::optional<ItemContent> output;
  bool operator==(const InputItem&) const = default;
};

struct ResponsesInput : std::variant<std::string, std::vector<InputItem>> {
  using Base = std::variant<std::string, std::vector<InputItem>>;
  using Base::Base;
  bool operator==(const ResponsesInput&) const = default;
};

// `text.format`: "text", "json_object", or "json_schema" with its schema.
struct TextFormat {
  std::string type;
  std::string name;
  // Members in the client's order: the answer's keys follow it.
  std::optional<nlohmann::ordered_json> schema;
  std::optional<bool> strict;
  bool operator==(const TextFormat&) const = default;
};

struct TextOptions {
  std::optional<TextFormat> format;
  bool operator==(const TextOptions&) const = default;
};

struct ResponsesRequest {
  std::optional<std::string> model;
  std::optional<std::string> instructions;
  ResponsesInput input;
  bool stream = false;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint64_t> max_output_tokens;
  std::vector<nlohmann::ordered_json> tools;  // members in the client's order
  std::optional<TextOptions> text;
  std::optional<nlohmann::json> tool_choice;  // a string or an object, read by the handler
  std::optional<std::uint64_t> top_logprobs;
  std::optional<std::uint64_t> top_k;  // as on llama.cpp-based servers
  // Conversation state: earlier answers are continued by id; conversation
  // objects and background runs are read so that they are refused.
  std::optional<std::string> previous_response_id;
  std::optional<nlohmann::json> conversation;
  std::optional<bool> store;
  std::optional<bool> background;
  // Extra outputs asked for ("message.output_text.logprobs", …), and a
  // stored prompt template: read so that what cannot be given is refused.
  std::optional<std::vector<std::string>> include;
  std::optional<nlohmann::json> prompt;
  // "disabled" or "auto": an input that does not fit is refused either way.
  std::optional<std::string> truncation;
  bool operator==(const ResponsesRequest&) const = default;
};

}  // namespace ardvex::records::responses

namespace ardvex::records {

template <>
struct RecordTraits<responses::ContentPart> {
  using R = responses::ContentPart;
  static constexpr std::string_view expecting = "struct ContentPart";
  static constexpr auto members = std::tuple{
      member("type", &R::type),
      member("text", &R::text, kDefaulted),
      member("image_url", &R::image_url, kDefaulted),
      member("file_data", &R::file_data, kExtra),
      member("file_id", &R::file_id, kExtra),
      member("file_url", &R::file_url, kExtra),
      member("filename", &R::filename, kExtra),
  };
};

template <>
struct UntaggedTraits<responses::ItemContent> {
  static constexpr std::string_view name = "ItemContent";
  static constexpr std::string_view described = "a string or an array of content parts";
};

template <>
struct RecordTraits<responses::InputItem> {
  using R = responses::InputItem;
  static constexpr std::string_view expecting = "struct InputItem";
  static constexpr auto members = std::tuple{
      member("type", &R::type, kDefaulted),       member("role", &R::role, kDefaulted),
      member("content", &R::content, kDefaulted), member("call_id", &R::call_id, kDefaulted),
      member("name", &R::name, kDefaulted),       member("arguments", &R::arguments, kDefaulted),
      member("output", &R::output, kDefaulted),
  };
};

template <>
struct UntaggedTraits<responses::ResponsesInput> {
  static constexpr std::string_view name = "ResponsesInput";
  static constexpr std::string_view described = "a string or an array of input items";
};

template <>
struct RecordTraits<responses::TextFormat> {
  using R = responses::TextFormat;
  static constexpr std::string_view expecting = "struct TextFormat";
  static constexpr auto members = std::tuple{
      member("type", &R::type),
      member("name", &R::name, kDefaulted),
      member("schema", &R::schema, kDefaulted),
      member("strict", &R::strict, kDefaulted),
  };
};

template <>
struct RecordTraits<responses::TextOptions> {
  static constexpr std::string_view expecting = "struct TextOptions";
  static constexpr auto members = std::tuple{member("format", &responses::TextOptions::format, kDefaulted)};
};

template <>
struct RecordTraits<responses::ResponsesRequest> {
  using R = responses::ResponsesRequest;
  static constexpr std::string_view expecting = "struct ResponsesRequest";
  static constexpr auto members = std::tuple{
      member("model", &R::model),
      member("instructions", &R::instructions),
      member("input", &R::input),
      member("stream", &R::stream, kDefaulted),
      member("temperature", &R::temperature),
      member("top_p", &R::top_p),
      member<AsUsize>("max_output_tokens", &R::max_output_tokens),
      member("tools", &R::tools, kDefaulted),
      member("text", &R::text, kExtra),
      member("tool_choice", &R::tool_choice, kExtra),
      member<AsUsize>("top_logprobs", &R::top_logprobs, kExtra),
      member<AsUsize>("top_k", &R::top_k, kExtra),
      member("previous_response_id", &R::previous_response_id, kExtra),
      member("conversation", &R::conversation, kExtra),
      member("store", &R::store, kExtra),
      member("background", &R::background, kExtra),
      member("include", &R::include, kExtra),
      member("prompt", &R::prompt, kExtra),
      member("truncation", &R::truncation, kExtra),
  };
};

}  // namespace ardvex::records
