// Report and catalog records written for other subsystems: store roots and
// disk probes (written as free-form objects, members sorted by name),
// translation metadata and the memory tier of catalog rows, and the expected
// files of a catalog variant or backend package (a fixed record, members in
// declaration order, unset ones left out).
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
#include "ardvex/records/record_io.hpp"

namespace ardvex::records {

// A record as a free-form value: the same members, sorted by name.
template <class T>
nlohmann::json to_value(const T& record) {
  auto value = parse_record_text<nlohmann::json>(write_record_compact(record));
  return value ? std::move(*value) : nlohmann::json();
}

template <class T>
nlohmann::json to_values(const std::vector<T>& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const T& r : records) out.push_back(to_value(r));
  return out;
}

struct RootReport {
  std::string id;      // the disk's name, or "builtin"
  std::string role;    // "frontier" or "general"
  std::string status;  // "online", "read_only", "unavailable" or "identity_conflict"
  std::string storePath;
  std::string mountPoint;
  std::string label;
  bool builtin = false;
  bool operator==(const RootReport&) const = default;
};

struct VolumeReport {
  std::string mountPoint;
  std::string fsType;
  std::uint64_t freeBytes = 0;
  std::optional<bool> isExternal;
  std::optional<std::string> uuid;
  std::string hardlink;
  bool hardlinkCapable = false;
  bool isNetwork = false;
  bool cloudBacked = false;
  bool backupTarget = false;
  bool operator==(const VolumeReport&) const = default;
};

struct TranslationLang {
  std::string code;
  std::string zh;
  std::string en;
  bool operator==(const TranslationLang&) const = default;
};

struct TranslationMeta {
  std::vector<TranslationLang> langs;
  std::string promptZh;
  bool operator==(const TranslationMeta&) const = default;
};

enum class MemoryTier { Entry, Main, High };

enum class Consumer {
  LlamacppWeights,
  LlamacppMmproj,
  OnnxSegmentation,
  OnnxSpeaker,
  OnnxPlda,
  OnnxOcrDet,
  OnnxOcrRec,
  OnnxOcrDict,
  OnnxAsrEncoder,
  OnnxAsrDecoder,
  OnnxAsrCtc,
  OnnxAsrTokens,
  OnnxAsrCmvn,
  OnnxPuncModel,
  OnnxPuncTokenizer,
  OnnxPuncDict,
};

enum class Necessity { Required, Recommended, Optional };

struct ExpectedBlob {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<Necessity> necessity;
  std::optional<Consumer> consumer;
  std::vector<std::string> enables;
  std::optional<std::string> role;
  bool operator==(const ExpectedBlob&) const = default;
};

// A listing row's memory tier: the spelling, or null without one.
nlohmann::json memory_tier_value(std::optional<MemoryTier> tier);
// A listing row's translation metadata, or null without any.
nlohmann::json translation_value(const std::optional<TranslationMeta>& meta);

template <>
struct RecordTraits<RootReport> {
  using R = RootReport;
  static constexpr std::string_view expecting = "struct RootReport";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("role", &R::role),
      member("status", &R::status),
      member("storePath", &R::storePath),
      member("mountPoint", &R::mountPoint),
      member("label", &R::label),
      member("builtin", &R::builtin),
  };
};

template <>
struct RecordTraits<VolumeReport> {
  using R = VolumeReport;
  static constexpr std::string_view expecting = "struct VolumeReport";
  static constexpr auto members = std::tuple{
      member("mountPoint", &R::mountPoint),
      member("fsType", &R::fsType),
      member("freeBytes", &R::freeBytes),
      member("isExternal", &R::isExternal),
      member("uuid", &R::uuid),
      member("hardlink", &R::hardlink),
      member("hardlinkCapable", &R::hardlinkCapable),
      member("isNetwork", &R::isNetwork),
      member("cloudBacked", &R::cloudBacked),
      member("backupTarget", &R::backupTarget),
  };
};

template <>
struct RecordTraits<TranslationLang> {
  static constexpr std::string_view expecting = "struct TranslationLang";
  static constexpr auto members = std::tuple{
      member("code", &TranslationLang::code),
      member("zh", &TranslationLang::zh),
      member("en", &TranslationLang::en),
  };
};

template <>
struct RecordTraits<TranslationMeta> {
  static constexpr std::string_view expecting = "struct TranslationMeta";
  static constexpr auto members = std::tuple{
      member("langs", &TranslationMeta::langs),
      member("promptZh", &TranslationMeta::promptZh),
  };
};

template <>
struct EnumTraits<MemoryTier> {
  static constexpr std::array<std::pair<MemoryTier, std::string_view>, 3> spellings = {{
      {MemoryTier::Entry, "entry"},
      {MemoryTier::Main, "main"},
      {MemoryTier::High, "high"},
  }};
};

template <>
struct EnumTraits<Consumer> {
  using C = Consumer;
  static constexpr std::array<std::pair<Consumer, std::string_view>, 16> spellings = {{
      {C::LlamacppWeights, "llamacpp-weights"},
      {C::LlamacppMmproj, "llamacpp-mmproj"},
      {C::OnnxSegmentation, "onnx-segmentation"},
      {C::OnnxSpeaker, "onnx-speaker"},
      {C::OnnxPlda, "onnx-plda"},
      {C::OnnxOcrDet, "onnx-ocr-det"},
      {C::OnnxOcrRec, "onnx-ocr-rec"},
      {C::OnnxOcrDict, "onnx-ocr-dict"},
      {C::OnnxAsrEncoder, "onnx-asr-encoder"},
      {C::OnnxAsrDecoder, "onnx-asr-decoder"},
      {C::OnnxAsrCtc, "onnx-asr-ctc"},
      {C::OnnxAsrTokens, "onnx-asr-tokens"},
      {C::OnnxAsrCmvn, "onnx-asr-cmvn"},
      {C::OnnxPuncModel, "onnx-punc-model"},
      {C::OnnxPuncTokenizer, "onnx-punc-tokenizer"},
      {C::OnnxPuncDict, "onnx-punc-dict"},
  }};
};

template <>
struct EnumTraits<Necessity> {
  static constexpr std::array<std::pair<Necessity, std::string_view>, 3> spellings = {{
      {Necessity::Required, "required"},
      {Necessity::Recommended, "recommended"},
      {Necessity::Optional, "optional"},
  }};
};

template <>
struct RecordTraits<ExpectedBlob> {
  using R = ExpectedBlob;
  static constexpr std::string_view expecting = "struct ExpectedBlob";
  static constexpr unsigned kWhenSet = kDefaulted | kOmitIfAbsent;
  static constexpr auto members = std::tuple{
      member("path", &R::path),
      member("sha256", &R::sha256),
      member("size", &R::size),
      member("necessity", &R::necessity, kWhenSet),
      member("consumer", &R::consumer, kWhenSet),
      member("enables", &R::enables, kWhenSet),
      member("role", &R::role, kWhenSet),
  };
};

}  // namespace ardvex::records
