// Request bodies of the OpenAI-style routes (/v1/chat/completions,
// /v1/embeddings) and of the runner's /admin/load. The records carry only
// what the caller sent; checks on content (empty lists, image URLs) belong to
// the handlers. Read them with read_request_body<T>().
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "ardvex/records/codec.hpp"

namespace ardvex::records {

struct LoadReq {
  std::string model;
  bool operator==(const LoadReq&) const = default;
};

template <>
struct RecordTraits<LoadReq> {
  static constexpr std::string_view expecting = "struct LoadReq";
  static constexpr auto members = std::tuple{member("model", &LoadReq::model)};
};

namespace openai {

struct ImageUrlSpec {
  std::string url;
  bool operator==(const ImageUrlSpec&) const = default;
};

struct TextPart {
  std::string text;
  bool operator==(const TextPart&) const = default;
};

struct ImageUrlPart {
  ImageUrlSpec image_url;
  bool operator==(const ImageUrlPart&) const = default;
};

// An attached file: inline base64 (a data: URL or bare), or a reference to
// an uploaded one.
struct FileSpec {
  std::optional<std::string> file_data;
  std::optional<std::string> file_id;
  std::optional<std::string> filename;
  bool operator==(const FileSpec&) const = default;
};

struct FilePart {
  FileSpec file;
  bool operator==(const FilePart&) const = default;
};

// Audio inside a chat message; what it holds does not matter, as the chat
// route cannot hear it.
struct InputAudioPart {
  std::optional<nlohmann::json> input_audio;
  bool operator==(const InputAudioPart&) const = default;
};

// A part of a kind the server does not read; only its type is kept, so
// that the part is refused by name rather than dropped.
struct OtherPart {
  std::string spelling;  // the part's "type" as sent
  bool operator==(const OtherPart&) const = default;
};

// One part of a message, tagged by "type".
struct ContentPart : std::variant<TextPart, ImageUrlPart, FilePart, InputAudioPart, OtherPart> {
  using Base = std::variant<TextPart, ImageUrlPart, FilePart, InputAudioPart, OtherPart>;
  using Base::Base;
  bool operator==(const ContentPart&) const = default;
};

// The whole text of a message, or its parts.
struct ReqContent : std::variant<std::string, std::vector<ContentPart>> {
  using Base = std::variant<std::string, std::vector<ContentPart>>;
  using Base::Base;
  bool operator==(const ReqContent&) const = default;
};

struct ReqFunction {
  std::string name;
  std::string arguments;  // JSON text as sent
  bool operator==(const ReqFunction&) const = default;
};

struct ReqToolCall {
  std::string id;
  ReqFunction function;
  bool operator==(const ReqToolCall&) const = default;
};

struct ReqMessage {
  std::string role;
  std::optional<ReqContent> content;
  std::vector<ReqToolCall> tool_calls;
  // Pairs a tool result with the call it answers; read when sent, never required.
  std::optional<std::string> tool_call_id;
  bool operator==(const ReqMessage&) const = default;
};

struct TemplateKwargs {
  std::optional<bool> enable_thinking;
  bool operator==(const TemplateKwargs&) const = default;
};

struct StreamOptions {
  bool include_usage = false;
  bool operator==(const StreamOptions&) const = default;
};

// One stop text, or several.
struct StopTexts : std::variant<std::string, std::vector<std::string>> {
  using Base = std::variant<std::string, std::vector<std::string>>;
  using Base::Base;
  bool operator==(const StopTexts&) const = default;
};

struct JsonSchemaSpec {
  std::string name;
  // Members in the client's order: the answer's keys follow it.
  std::optional<nlohmann::ordered_json> schema;
  std::optional<bool> strict;
  bool operator==(const JsonSchemaSpec&) const = default;
};

// "text", "json_object", or "json_schema" with its schema.
struct ResponseFormat {
  std::string type;
  std::optional<JsonSchemaSpec> json_schema;
  bool operator==(const ResponseFormat&) const = default;
};

struct ChatRequest {
  std::optional<std::string> model;
  std::vector<ReqMessage> messages;
  bool stream = false;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint64_t> max_tokens;
  std::vector<nlohmann::ordered_json> tools;  // members in the client's order
  std::optional<TemplateKwargs> chat_template_kwargs;
  std::optional<StreamOptions> stream_options;
  // Members that shape the answer beyond the conversation; each is honoured
  // or refused by the handler, never dropped.
  std::optional<std::uint64_t> max_completion_tokens;
  std::optional<StopTexts> stop;
  std::optional<std::int64_t> seed;
  std::optional<std::uint64_t> n;
  std::optional<bool> logprobs;
  std::optional<std::uint64_t> top_logprobs;
  std::optional<ResponseFormat> response_format;
  std::optional<nlohmann::json> tool_choice;               // a string or an object, read by the handler
  std::optional<std::map<std::string, float>> logit_bias;  // token id (as text) -> bias
  std::optional<float> presence_penalty;
  std::optional<float> frequency_penalty;
  // Sampling members of llama.cpp-based servers, over the model's settings.
  std::optional<std::uint64_t> top_k;
  std::optional<float> min_p;
  std::optional<float> repeat_penalty;
  // Read only so that asking for them is refused by name: legacy function
  // calling, spoken answers, web search and predicted outputs.
  std::optional<nlohmann::json> functions;
  std::optional<nlohmann::json> function_call;
  std::optional<std::vector<std::string>> modalities;
  std::optional<nlohmann::json> audio;
  std::optional<nlohmann::json> web_search_options;
  std::optional<nlohmann::json> prediction;
  bool operator==(const ChatRequest&) const = default;
};

using TokenIds = std::vector<std::uint32_t>;

// One text, several, or the same as token ids of the model's vocabulary.
struct EmbedInput : std::variant<std::string, std::vector<std::string>, TokenIds, std::vector<TokenIds>> {
  using Base = std::variant<std::string, std::vector<std::string>, TokenIds, std::vector<TokenIds>>;
  using Base::Base;
  bool operator==(const EmbedInput&) const = default;
};

struct EmbedRequest {
  std::optional<std::string> model;
  EmbedInput input;
  std::optional<std::string> encoding_format;  // "float" or "base64"
  std::optional<std::uint64_t> dimensions;
  bool operator==(const EmbedRequest&) const = default;
};

}  // namespace openai

template <>
struct RecordTraits<openai::ImageUrlSpec> {
  static constexpr std::string_view expecting = "struct ImageUrlSpec";
  static constexpr auto members = std::tuple{member("url", &openai::ImageUrlSpec::url)};
};

template <>
struct RecordTraits<openai::TextPart> {
  static constexpr std::string_view expecting = "struct variant ContentPart::Text";
  static constexpr auto members = std::tuple{member("text", &openai::TextPart::text)};
};

template <>
struct RecordTraits<openai::ImageUrlPart> {
  static constexpr std::string_view expecting = "struct variant ContentPart::ImageUrl";
  static constexpr auto members = std::tuple{member("image_url", &openai::ImageUrlPart::image_url)};
};

template <>
struct RecordTraits<openai::FileSpec> {
  using R = openai::FileSpec;
  static constexpr std::string_view expecting = "struct FileSpec";
  static constexpr auto members = std::tuple{
      member("file_data", &R::file_data, kExtra),
      member("file_id", &R::file_id, kExtra),
      member("filename", &R::filename, kExtra),
  };
};

template <>
struct RecordTraits<openai::FilePart> {
  static constexpr std::string_view expecting = "struct variant ContentPart::File";
  static constexpr auto members = std::tuple{member("file", &openai::FilePart::file)};
};

template <>
struct RecordTraits<openai::InputAudioPart> {
  static constexpr std::string_view expecting = "struct variant ContentPart::InputAudio";
  static constexpr auto members =
      std::tuple{member("input_audio", &openai::InputAudioPart::input_audio, kExtra)};
};

template <>
struct TaggedTraits<openai::ContentPart> {
  static constexpr std::string_view name = "ContentPart";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 4> spellings = {"text", "image_url", "file", "input_audio"};
  // Written for a catch-all that kept no spelling of its own.
  static constexpr std::string_view other_spelling = "other";
};

template <>
struct UntaggedTraits<openai::ReqContent> {
  static constexpr std::string_view name = "ReqContent";
  static constexpr std::string_view described = "a string or an array of content parts";
};

template <>
struct RecordTraits<openai::ReqFunction> {
  using R = openai::ReqFunction;
  static constexpr std::string_view expecting = "struct ReqFunction";
  static constexpr auto members = std::tuple{
      member("name", &R::name),
      member("arguments", &R::arguments, kDefaulted),
  };
};

template <>
struct RecordTraits<openai::ReqToolCall> {
  using R = openai::ReqToolCall;
  static constexpr std::string_view expecting = "struct ReqToolCall";
  // `id` is defaulted, yet the array form needs both elements: a defaulted
  // member may only be left off at the end.
  static constexpr auto members = std::tuple{
      member("id", &R::id, kDefaulted),
      member("function", &R::function),
  };
};

template <>
struct RecordTraits<openai::ReqMessage> {
  using R = openai::ReqMessage;
  static constexpr std::string_view expecting = "struct ReqMessage";
  static constexpr auto members = std::tuple{
      member("role", &R::role),
      member("content", &R::content, kDefaulted),
      member("tool_calls", &R::tool_calls, kDefaulted),
      member("tool_call_id", &R::tool_call_id, kDefaulted | kObjectOnly | kOmitIfAbsent),
  };
};

template <>
struct RecordTraits<openai::TemplateKwargs> {
  static constexpr std::string_view expecting = "struct TemplateKwargs";
  static constexpr auto members = std::tuple{
      member("enable_thinking", &openai::TemplateKwargs::enable_thinking, kDefaulted),
  };
};

template <>
struct RecordTraits<openai::StreamOptions> {
  static constexpr std::string_view expecting = "struct StreamOptions";
  static constexpr auto members = std::tuple{
      member("include_usage", &openai::StreamOptions::include_usage, kDefaulted),
  };
};

template <>
struct UntaggedTraits<openai::StopTexts> {
  static constexpr std::string_view name = "StopTexts";
  static constexpr std::string_view described = "a string or an array of strings";
};

template <>
struct RecordTraits<openai::JsonSchemaSpec> {
  using R = openai::JsonSchemaSpec;
  static constexpr std::string_view expecting = "struct JsonSchemaSpec";
  static constexpr auto members = std::tuple{
      member("name", &R::name, kDefaulted),
      member("schema", &R::schema, kDefaulted),
      member("strict", &R::strict, kDefaulted),
  };
};

template <>
struct RecordTraits<openai::ResponseFormat> {
  using R = openai::ResponseFormat;
  static constexpr std::string_view expecting = "struct ResponseFormat";
  static constexpr auto members = std::tuple{
      member("type", &R::type),
      member("json_schema", &R::json_schema, kDefaulted),
  };
};

template <>
struct RecordTraits<openai::ChatRequest> {
  using R = openai::ChatRequest;
  static constexpr std::string_view expecting = "struct ChatRequest";
  static constexpr auto members = std::tuple{
      member("model", &R::model),
      member("messages", &R::messages),
      member("stream", &R::stream, kDefaulted),
      member("temperature", &R::temperature),
      member("top_p", &R::top_p),
      member<AsUsize>("max_tokens", &R::max_tokens),
      member("tools", &R::tools, kDefaulted),
      member("chat_template_kwargs", &R::chat_template_kwargs, kDefaulted),
      member("stream_options", &R::stream_options, kDefaulted),
      member<AsUsize>("max_completion_tokens", &R::max_completion_tokens, kExtra),
      member("stop", &R::stop, kExtra),
      member("seed", &R::seed, kExtra),
      member<AsUsize>("n", &R::n, kExtra),
      member("logprobs", &R::logprobs, kExtra),
      member<AsUsize>("top_logprobs", &R::top_logprobs, kExtra),
      member("response_format", &R::response_format, kExtra),
      member("tool_choice", &R::tool_choice, kExtra),
      member("logit_bias", &R::logit_bias, kExtra),
      member("presence_penalty", &R::presence_penalty, kExtra),
      member("frequency_penalty", &R::frequency_penalty, kExtra),
      member<AsUsize>("top_k", &R::top_k, kExtra),
      member("min_p", &R::min_p, kExtra),
      member("repeat_penalty", &R::repeat_penalty, kExtra),
      member("functions", &R::functions, kExtra),
      member("function_call", &R::function_call, kExtra),
      member("modalities", &R::modalities, kExtra),
      member("audio", &R::audio, kExtra),
      member("web_search_options", &R::web_search_options, kExtra),
      member("prediction", &R::prediction, kExtra),
  };
};

template <>
struct UntaggedTraits<openai::EmbedInput> {
  static constexpr std::string_view name = "EmbedInput";
  static constexpr std::string_view described =
      "a string, an array of strings, an array of token ids or an array of token-id arrays";
};

template <>
struct RecordTraits<openai::EmbedRequest> {
  using R = openai::EmbedRequest;
  static constexpr std::string_view expecting = "struct EmbedRequest";
  static constexpr auto members = std::tuple{
      member("model", &R::model),
      member("input", &R::input),
      member("encoding_format", &R::encoding_format, kExtra),
      member<AsUsize>("dimensions", &R::dimensions, kExtra),
  };
};

}  // namespace ardvex::records
