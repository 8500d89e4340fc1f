// How the records of the model registry read and write as JSON: member
// tables (keys in declared order, which keys may be left out) and the
// spellings of the enumerations. Private to the registry; the public headers
// offer parse and write functions.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/records.hpp"
#include "ardvex/records/codec.hpp"

namespace ardvex::records {

template <>
struct EnumTraits<models::Necessity> {
  using E = models::Necessity;
  static constexpr std::array<std::pair<E, std::string_view>, 3> spellings{
      {{E::required, "required"}, {E::recommended, "recommended"}, {E::optional, "optional"}}};
};

template <>
struct EnumTraits<models::Consumer> {
  using E = models::Consumer;
  static constexpr std::array<std::pair<E, std::string_view>, 16> spellings{{
      {E::llamacpp_weights, "llamacpp-weights"},
      {E::llamacpp_mmproj, "llamacpp-mmproj"},
      {E::onnx_segmentation, "onnx-segmentation"},
      {E::onnx_speaker, "onnx-speaker"},
      {E::onnx_plda, "onnx-plda"},
      {E::onnx_ocr_det, "onnx-ocr-det"},
      {E::onnx_ocr_rec, "onnx-ocr-rec"},
      {E::onnx_ocr_dict, "onnx-ocr-dict"},
      {E::onnx_asr_encoder, "onnx-asr-encoder"},
      {E::onnx_asr_decoder, "onnx-asr-decoder"},
      {E::onnx_asr_ctc, "onnx-asr-ctc"},
      {E::onnx_asr_tokens, "onnx-asr-tokens"},
      {E::onnx_asr_cmvn, "onnx-asr-cmvn"},
      {E::onnx_punc_model, "onnx-punc-model"},
      {E::onnx_punc_tokenizer, "onnx-punc-tokenizer"},
      {E::onnx_punc_dict, "onnx-punc-dict"},
  }};
};

template <>
struct EnumTraits<models::Category> {
  using E = models::Category;
  static constexpr std::array<std::pair<E, std::string_view>, 6> spellings{{{E::chat, "chat"},
                                                                            {E::code_agent, "code_agent"},
                                                                            {E::embed, "embed"},
                                                                            {E::ocr, "ocr"},
                                                                            {E::asr, "asr"},
                                                                            {E::translate, "translate"}}};
};

template <>
struct EnumTraits<models::MemoryTier> {
  using E = models::MemoryTier;
  static constexpr std::array<std::pair<E, std::string_view>, 3> spellings{
      {{E::entry, "entry"}, {E::main, "main"}, {E::high, "high"}}};
};

template <>
struct RecordTraits<models::ExpectedBlob> {
  using R = models::ExpectedBlob;
  static constexpr std::string_view expecting = "struct ExpectedBlob";
  static constexpr auto members = std::tuple{
      member("path", &R::path),
      member("sha256", &R::sha256),
      member("size", &R::size),
      member("necessity", &R::necessity, kDefaulted | kOmitIfAbsent),
      member("consumer", &R::consumer, kDefaulted | kOmitIfAbsent),
      member("enables", &R::enables, kDefaulted),
      member("role", &R::role, kDefaulted | kOmitIfAbsent),
  };
};

// An expected blob leaves out its empty feature list when written.
template <>
struct Codec<models::ExpectedBlob> {
  using R = models::ExpectedBlob;
  static bool read(JsonReader& r, R& out) { return RecordCodec<R>::read(r, out); }
  static void write(JsonWriter& w, const R& v) {
    w.begin_object();
    w.key("path");
    w.string(v.path);
    w.key("sha256");
    w.string(v.sha256);
    w.key("size");
    w.u64(v.size);
    if (v.necessity) {
      w.key("necessity");
      Codec<models::Necessity>::write(w, *v.necessity);
    }
    if (v.consumer) {
      w.key("consumer");
      Codec<models::Consumer>::write(w, *v.consumer);
    }
    if (!v.enables.empty()) {
      w.key("enables");
      Codec<std::vector<std::string>>::write(w, v.enables);
    }
    if (v.role) {
      w.key("role");
      w.string(*v.role);
    }
    w.end_object();
  }
};

}  // namespace ardvex::records

namespace ardvex::records {

// Kind tags of the catalog's narrower integers.
struct AsU16 {};
struct AsI32 {};

struct U16Codec {
  static bool read(JsonReader& r, std::uint16_t& out) { return detail::read_unsigned(r, out, "u16"); }
  static void write(JsonWriter& w, std::uint16_t v) { w.u64(v); }
};

struct I32Codec {
  static bool read(JsonReader& r, std::int32_t& out) {
    JsonNumber n;
    if (!detail::read_number(r, n, "i32")) return false;
    switch (n.kind) {
      case JsonNumber::Kind::U64:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
          return r.fail_invalid_value(describe_number(n), "i32");
        out = static_cast<std::int32_t>(n.u);
        return true;
      case JsonNumber::Kind::I64:
        if (n.i < std::numeric_limits<std::int32_t>::min())
          return r.fail_invalid_value(describe_number(n), "i32");
        out = static_cast<std::int32_t>(n.i);
        return true;
      case JsonNumber::Kind::F64:
        break;
    }
    return r.fail_invalid_type(describe_number(n), "i32");
  }
  static void write(JsonWriter& w, std::int32_t v) { w.i64(v); }
};

template <>
struct SelectCodec<std::uint16_t, AsU16> {
  using type = U16Codec;
};
template <>
struct SelectCodec<std::int32_t, AsI32> {
  using type = I32Codec;
};

template <>
struct RecordTraits<models::DownloadSource> {
  using R = models::DownloadSource;
  static constexpr std::string_view expecting = "struct DownloadSource";
  static constexpr auto members = std::tuple{member("provider", &R::provider), member("repo", &R::repo)};
};

template <>
struct RecordTraits<models::ModelParams> {
  using R = models::ModelParams;
  static constexpr std::string_view expecting = "struct ModelParams";
  static constexpr auto members = std::tuple{
      member("nCtx", &R::n_ctx),
      member("enableThinking", &R::enable_thinking),
      member("temperature", &R::temperature),
      member("topP", &R::top_p),
      member<AsI32>("topK", &R::top_k),
      member<AsI32>("repeatLastN", &R::repeat_last_n),
      member("repeatPenalty", &R::repeat_penalty),
      member("maxOutputTokens", &R::max_output_tokens),
  };
};

template <>
struct RecordTraits<models::TranslationLang> {
  using R = models::TranslationLang;
  static constexpr std::string_view expecting = "struct TranslationLang";
  static constexpr auto members =
      std::tuple{member("code", &R::code), member("zh", &R::zh), member("en", &R::en)};
};

template <>
struct RecordTraits<models::TranslationMeta> {
  using R = models::TranslationMeta;
  static constexpr std::string_view expecting = "struct TranslationMeta";
  static constexpr auto members = std::tuple{member("langs", &R::langs), member("promptZh", &R::prompt_zh)};
};

template <>
struct RecordTraits<models::RequiresEngine> {
  using R = models::RequiresEngine;
  static constexpr std::string_view expecting = "struct RequiresEngine";
  static constexpr auto members =
      std::tuple{member("engine", &R::engine), member("features", &R::features, kDefaulted)};
};

template <>
struct RecordTraits<models::ReviewedLicense> {
  using R = models::ReviewedLicense;
  static constexpr std::string_view expecting = "struct ReviewedLicense";
  static constexpr auto members =
      std::tuple{member("id", &R::id), member("commercialUse", &R::commercial_use), member("spdx", &R::spdx)};
};

}  // namespace ardvex::records
