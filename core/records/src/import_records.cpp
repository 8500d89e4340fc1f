#include "ardvex/records/import_records.hpp"

#include <fmt/format.h>

#include "ardvex/records/record_io.hpp"
#include "file_text.hpp"

namespace ardvex::records {

namespace {

struct StoreTexts {
  std::string_view damaged;
  std::string_view version_prefix;
};

constexpr StoreTexts kImportedTexts{"导入模型注册表损坏（请检查或删除）：", "导入模型注册表版本 "};

template <class Store>
RecordResult<Store> load_store(const std::filesystem::path& path, const StoreTexts& texts) {
  std::error_code ec;
  const auto bytes = read_file_bytes(path, ec);
  if (!bytes) {
    if (!ec) return Store{};
    return ardvex::fail(RecordErrc::Io, fmt::format("读 {} 失败: {}", path.string(), ec.message()));
  }
  auto store = parse_record_text<Store>(*bytes);
  if (!store) {
    return ardvex::fail(store.error().kind,
                        fmt::format("{}{}: {}", texts.damaged, path.string(), store.error().context));
  }
  if (store->version > kImportStoreVersion) {
    return ardvex::fail(RecordErrc::Data,
                        fmt::format("{}{} 高于本程序支持的 {}（请升级 ardvex）：{}", texts.version_prefix,
                                    store->version, kImportStoreVersion, path.string()));
  }
  return store;
}

}  // namespace

RecordResult<ImportedModelsStore> load_imported_models_store(const std::filesystem::path& path) {
  return load_store<ImportedModelsStore>(path, kImportedTexts);
}

}  // namespace ardvex::records
