// Questions asked of a catalog entry through its expected files and texts:
// which engine parts it carries, its download size, quantisation label and
// parameter counts. All pure.
#pragma once

#include <cstdint>
#include <string>

#include "ardvex/models/catalog_model.hpp"

namespace ardvex::models {

bool variant_has_consumer(const CatalogModel& entry, Consumer consumer);
bool variant_has_asr_blobs(const CatalogModel& entry);
bool variant_has_ocr_blobs(const CatalogModel& entry);
bool variant_has_diarization_set(const CatalogModel& entry);
bool variant_has_punctuation_set(const CatalogModel& entry);
bool variant_has_native_word_timestamps(const CatalogModel& entry);
bool variant_has_self_aligner(const CatalogModel& entry);
bool variant_supports_biasing(const CatalogModel& entry);
// Bytes to download; files with the same digest (any letter case) count once.
std::uint64_t variant_unique_blob_bytes(const CatalogModel& entry);
// "Q4", "IQ1", … from the first include pattern; empty when there is none.
std::string variant_quant_label(const CatalogModel& entry);

struct ParamBillions {
  bool has_active = false;
  double active = 0;
  double total = 0;  // 0 means unknown
};
ParamBillions parse_param_billions(const CatalogModel& entry);

}  // namespace ardvex::models
