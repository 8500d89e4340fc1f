// Readers of the model card, the catalog document and the records they share.
#include <array>

#include "ardvex/models/model_card.hpp"
#include "document_readers.hpp"
#include "yaml_reader.hpp"

namespace ardvex::models {
namespace dialect {
namespace {

YamlResult<void> read_text_list(Reader& r, std::size_t& pos, std::vector<std::string>& out) {
  return read_list(r, pos, out, read_text);
}

YamlResult<void> read_opt_text(Reader& r, std::size_t& pos, std::optional<std::string>& out) {
  return read_optional(r, pos, out, read_text);
}

template <class E>
auto enum_reader(std::span<const std::string_view> words) {
  return [words](Reader& r, std::size_t& pos, E& out) -> YamlResult<void> {
    std::size_t index = 0;
    auto done = read_word(r, pos, words, index);
    if (done) out = static_cast<E>(index);
    return done;
  };
}

constexpr std::array<Field, 7> kBlobFields{{{"path", true},
                                            {"sha256", true},
                                            {"size", true},
                                            {"necessity", false},
                                            {"consumer", false},
                                            {"enables", false},
                                            {"role", false}}};

YamlResult<void> read_blob(Reader& r, std::size_t& pos, ExpectedBlob& out) {
  return read_struct(
      r, pos, "ExpectedBlob", kBlobFields, false, [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
        switch (i) {
          case 0:
            return read_text(r, p, out.path);
          case 1:
            return read_text(r, p, out.sha256);
          case 2:
            return read_u64(r, p, out.size);
          case 3:
            return read_optional(r, p, out.necessity, enum_reader<Necessity>(necessity_names()));
          case 4:
            return read_optional(r, p, out.consumer, enum_reader<Consumer>(consumer_names()));
          case 5:
            return read_text_list(r, p, out.enables);
          default:
            return read_opt_text(r, p, out.role);
        }
      });
}

YamlResult<void> read_blob_list(Reader& r, std::size_t& pos, std::vector<ExpectedBlob>& out) {
  return read_list(r, pos, out, read_blob);
}

constexpr std::array<Field, 8> kParamsFields{{{"nCtx", false},
                                              {"enableThinking", false},
                                              {"temperature", false},
                                              {"topP", false},
                                              {"topK", false},
                                              {"repeatLastN", false},
                                              {"repeatPenalty", false},
                                              {"maxOutputTokens", false}}};

YamlResult<void> read_params(Reader& r, std::size_t& pos, ModelParams& out) {
  return read_struct(r, pos, "ModelParams", kParamsFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_optional(r, p, out.n_ctx, read_u32);
                         case 1:
                           return read_optional(r, p, out.enable_thinking, read_bool);
                         case 2:
                           return read_optional(r, p, out.temperature, read_f32);
                         case 3:
                           return read_optional(r, p, out.top_p, read_f32);
                         case 4:
                           return read_optional(r, p, out.top_k, read_i32);
                         case 5:
                           return read_optional(r, p, out.repeat_last_n, read_i32);
                         case 6:
                           return read_optional(r, p, out.repeat_penalty, read_f32);
                         default:
                           return read_optional(r, p, out.max_output_tokens, read_u64);
                       }
                     });
}

constexpr std::array<Field, 3> kLangFields{{{"code", true}, {"zh", true}, {"en", true}}};

YamlResult<void> read_lang(Reader& r, std::size_t& pos, TranslationLang& out) {
  return read_struct(r, pos, "TranslationLang", kLangFields, false, [&](std::size_t i, std::size_t& p) {
    return read_text(r, p, i == 0 ? out.code : i == 1 ? out.zh : out.en);
  });
}

constexpr std::array<Field, 2> kTranslationFields{{{"langs", true}, {"promptZh", true}}};

YamlResult<void> read_translation(Reader& r, std::size_t& pos, TranslationMeta& out) {
  return read_struct(r, pos, "TranslationMeta", kTranslationFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       if (i == 0) return read_list(r, p, out.langs, read_lang);
                       return read_text(r, p, out.prompt_zh);
                     });
}

constexpr std::array<Field, 2> kRequiresFields{{{"engine", true}, {"features", false}}};

YamlResult<void> read_requires(Reader& r, std::size_t& pos, RequiresEngine& out) {
  return read_struct(r, pos, "RequiresEngine", kRequiresFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       if (i == 0) return read_text(r, p, out.engine);
                       return read_text_list(r, p, out.features);
                     });
}

constexpr std::array<Field, 3> kLicenseFields{{{"id", true}, {"commercialUse", true}, {"spdx", false}}};

YamlResult<void> read_license(Reader& r, std::size_t& pos, ReviewedLicense& out) {
  return read_struct(r, pos, "ReviewedLicense", kLicenseFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       if (i == 0) return read_text(r, p, out.id);
                       if (i == 1) return read_bool(r, p, out.commercial_use);
                       return read_opt_text(r, p, out.spdx);
                     });
}

constexpr std::array<Field, 5> kSourceFields{
    {{"type", true}, {"user", true}, {"repo", true}, {"commit", false}, {"include", false}}};

YamlResult<void> read_source(Reader& r, std::size_t& pos, Source& out) {
  return read_struct(r, pos, "Source", kSourceFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_text(r, p, out.type);
                         case 1:
                           return read_text(r, p, out.user);
                         case 2:
                           return read_text(r, p, out.repo);
                         case 3:
                           return read_opt_text(r, p, out.commit);
                         default:
                           return read_text_list(r, p, out.include);
                       }
                     });
}

YamlResult<void> read_source_list(Reader& r, std::size_t& pos, std::vector<Source>& out) {
  return read_list(r, pos, out, read_source);
}

constexpr std::array<Field, 2> kComponentFields{{{"expectedBlobs", false}, {"sources", false}}};

YamlResult<void> read_component(Reader& r, std::size_t& pos, Component& out) {
  return read_struct(r, pos, "Component", kComponentFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       if (i == 0) return read_blob_list(r, p, out.expected_blobs);
                       return read_source_list(r, p, out.sources);
                     });
}

constexpr std::array<Field, 4> kBaseFields{
    {{"key", true}, {"expectedBlobs", false}, {"sources", false}, {"components", false}}};

YamlResult<void> read_base(Reader& r, std::size_t& pos, Base& out) {
  return read_struct(r, pos, "Base", kBaseFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_text(r, p, out.key);
                         case 1:
                           return read_blob_list(r, p, out.expected_blobs);
                         case 2:
                           return read_source_list(r, p, out.sources);
                         default:
                           return read_list(r, p, out.components, read_component);
                       }
                     });
}

constexpr std::array<Field, 10> kOverrideFields{{{"domain", false},
                                                 {"architectures", false},
                                                 {"compatibilityTypes", false},
                                                 {"paramsStrings", false},
                                                 {"minMemoryUsageBytes", false},
                                                 {"contextLengths", false},
                                                 {"vision", false},
                                                 {"reasoning", false},
                                                 {"trainedForToolUse", false},
                                                 {"fim", false}}};

YamlResult<void> read_overrides(Reader& r, std::size_t& pos, MetadataOverrides& out) {
  return read_struct(r, pos, "MetadataOverrides", kOverrideFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_opt_text(r, p, out.domain);
                         case 1:
                           return read_text_list(r, p, out.architectures);
                         case 2:
                           return read_text_list(r, p, out.compatibility_types);
                         case 3:
                           return read_text_list(r, p, out.params_strings);
                         case 4:
                           return read_optional(r, p, out.min_memory_usage_bytes, read_u64);
                         case 5:
                           return read_list(r, p, out.context_lengths, read_u64);
                         case 6:
                           return read_bool_or_mixed(r, p, out.vision);
                         case 7:
                           return read_bool_or_mixed(r, p, out.reasoning);
                         case 8:
                           return read_bool_or_mixed(r, p, out.trained_for_tool_use);
                         default:
                           return read_bool_or_mixed(r, p, out.fim);
                       }
                     });
}

constexpr std::array<Field, 4> kProvenanceFields{
    {{"publisher", true}, {"packager", true}, {"quantizer", true}, {"sourceTrust", true}}};

YamlResult<void> read_provenance(Reader& r, std::size_t& pos, Provenance& out) {
  return read_struct(r, pos, "Provenance", kProvenanceFields, false, [&](std::size_t i, std::size_t& p) {
    return read_text(r, p,
                     i == 0   ? out.publisher
                     : i == 1 ? out.packager
                     : i == 2 ? out.quantizer
                              : out.source_trust);
  });
}

constexpr std::array<Field, 4> kAdapterFields{
    {{"base", true}, {"baseBlobDigest", false}, {"ref", false}, {"expectedBlobs", false}}};

YamlResult<void> read_adapter(Reader& r, std::size_t& pos, Adapter& out) {
  return read_struct(r, pos, "Adapter", kAdapterFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_text(r, p, out.base);
                         case 1:
                           return read_opt_text(r, p, out.base_blob_digest);
                         case 2:
                           return read_opt_text(r, p, out.ref);
                         default:
                           return read_blob_list(r, p, out.expected_blobs);
                       }
                     });
}

constexpr std::array<Field, 21> kXardvexFields{{{"runId", true},
                                                {"revision", true},
                                                {"tasks", true},
                                                {"provenance", true},
                                                {"name", true},
                                                {"note", true},
                                                {"system", false},
                                                {"template", false},
                                                {"requiresEngine", false},
                                                {"reviewedLicense", false},
                                                {"licenseHints", false},
                                                {"adapter", false},
                                                {"translation", false},
                                                {"paramsDefault", false},
                                                {"aliases", false},
                                                {"minMacGb", true},
                                                {"ready", false},
                                                {"companion", false},
                                                {"enhances", false},
                                                {"frontierAdd", false},
                                                {"experimental", false}}};

YamlResult<void> read_xardvex(Reader& r, std::size_t& pos, Xardvex& out) {
  return read_struct(r, pos, "Xardvex", kXardvexFields, true,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_text(r, p, out.run_id);
                         case 1:
                           return read_u32(r, p, out.revision);
                         case 2:
                           return read_list(r, p, out.tasks, enum_reader<Category>(category_names()));
                         case 3:
                           return read_provenance(r, p, out.provenance);
                         case 4:
                           return read_text(r, p, out.name);
                         case 5:
                           return read_text(r, p, out.note);
                         case 6:
                           return read_opt_text(r, p, out.system);
                         case 7:
                           return read_opt_text(r, p, out.template_text);
                         case 8:
                           return read_optional(r, p, out.requires_engine, read_requires);
                         case 9:
                           return read_optional(r, p, out.reviewed_license, read_license);
                         case 10:
                           return read_optional(r, p, out.license_hints, read_value);
                         case 11:
                           return read_optional(r, p, out.adapter, read_adapter);
                         case 12:
                           return read_optional(r, p, out.translation, read_translation);
                         case 13:
                           return read_params(r, p, out.params_default);
                         case 14:
                           return read_text_list(r, p, out.aliases);
                         case 15:
                           return read_u16(r, p, out.min_mac_gb);
                         case 16:
                           return read_bool(r, p, out.ready);
                         case 17:
                           return read_bool(r, p, out.companion);
                         case 18:
                           return read_text_list(r, p, out.enhances);
                         case 19:
                           return read_bool(r, p, out.frontier_add);
                         default:
                           return read_bool(r, p, out.experimental);
                       }
                     });
}

constexpr std::array<Field, 8> kModelFields{{{"model", true},
                                             {"base", true},
                                             {"metadataOverrides", false},
                                             {"config", false},
                                             {"customFields", false},
                                             {"suggestions", false},
                                             {"system", false},
                                             {"x-ardvex", true}}};

YamlResult<void> read_model(Reader& r, std::size_t& pos, ModelYaml& out) {
  return read_struct(r, pos, "ModelYaml", kModelFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_text(r, p, out.model);
                         case 1:
                           return read_list(r, p, out.base, read_base);
                         case 2:
                           return read_overrides(r, p, out.metadata_overrides);
                         case 3:
                           return read_optional(r, p, out.config, read_value);
                         case 4:
                           return read_optional(r, p, out.custom_fields, read_value);
                         case 5:
                           return read_optional(r, p, out.suggestions, read_value);
                         case 6:
                           return read_opt_text(r, p, out.system);
                         default:
                           return read_xardvex(r, p, out.x_ardvex);
                       }
                     });
}

constexpr std::array<Field, 2> kFeaturedFields{{{"tier", true}, {"variant", true}}};

YamlResult<void> read_featured(Reader& r, std::size_t& pos, FeaturedYaml& out) {
  return read_struct(r, pos, "FeaturedYaml", kFeaturedFields, false, [&](std::size_t i, std::size_t& p) {
    return read_text(r, p, i == 0 ? out.tier : out.variant);
  });
}

YamlResult<void> read_featured_list(Reader& r, std::size_t& pos, std::vector<FeaturedYaml>& out) {
  return read_list(r, pos, out, read_featured);
}

constexpr std::array<Field, 3> kFamilyFields{{{"default", true}, {"members", true}, {"sortOrder", true}}};

YamlResult<void> read_family(Reader& r, std::size_t& pos, FamilyEntry& out) {
  return read_struct(r, pos, "FamilyEntry", kFamilyFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       if (i == 0) return read_text(r, p, out.default_run_id);
                       if (i == 1) return read_text_list(r, p, out.members);
                       return read_i32(r, p, out.sort_order);
                     });
}

constexpr std::array<Field, 4> kCatalogFields{
    {{"version", true}, {"families", true}, {"featured", false}, {"moreTiers", false}}};

YamlResult<void> read_catalog(Reader& r, std::size_t& pos, CatalogYaml& out) {
  return read_struct(r, pos, "CatalogYaml", kCatalogFields, false,
                     [&](std::size_t i, std::size_t& p) -> YamlResult<void> {
                       switch (i) {
                         case 0:
                           return read_i64(r, p, out.version);
                         case 1:
                           return read_name_map(r, p, out.families, read_family);
                         case 2:
                           return read_name_map(r, p, out.featured, read_featured_list);
                         default:
                           return read_name_map(r, p, out.more_tiers, read_featured_list);
                       }
                     });
}

}  // namespace
}  // namespace dialect

namespace {

template <class T, class Source, class F>
CardResult<T> read_as(const Source& source, F&& root) {
  auto value = dialect::read_document_as<T>(source, std::forward<F>(root));
  if (!value) return std::unexpected(CardError::parse_error(value.error()));
  return std::move(*value);
}

}  // namespace

CardResult<ModelYaml> parse_model_yaml(std::string_view text) {
  return read_as<ModelYaml>(text, dialect::read_model);
}

CardResult<CatalogYaml> parse_catalog_yaml(std::string_view text) {
  return read_as<CatalogYaml>(text, dialect::read_catalog);
}

CardResult<ModelYaml> parse_model_document(const dialect::YamlDocument& doc) {
  return read_as<ModelYaml>(doc, dialect::read_model);
}

CardResult<CatalogYaml> parse_catalog_document(const dialect::YamlDocument& doc) {
  return read_as<CatalogYaml>(doc, dialect::read_catalog);
}

}  // namespace ardvex::models
