#include "ardvex/records/report_records.hpp"

namespace ardvex::records {

nlohmann::json memory_tier_value(std::optional<MemoryTier> tier) {
  if (!tier) return nullptr;
  return to_value(*tier);
}

nlohmann::json translation_value(const std::optional<TranslationMeta>& meta) {
  if (!meta) return nullptr;
  return to_value(*meta);
}

}  // namespace ardvex::records
