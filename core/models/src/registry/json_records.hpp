// How the records of the model registry read and write as JSON: member
// tables (keys in declared order, which keys may be left out) and the
// spellings of the enumerations. Private to the registry; the public headers
// offer parse and write functions.
#pragma once

#include <array>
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
