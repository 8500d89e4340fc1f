#include "serve/openai/models.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/json_writer.hpp"
#include "engine/abilities.hpp"
#include "engine/resolution/store_directory.hpp"
#include "serve/http/error.hpp"
#include "serve/http/model_name.hpp"
#include "serve/resolve.hpp"

namespace ardvex::http {
namespace {

constexpr std::string_view kModelNotListed = "模型 {} 不在本机可用的模型列表中（GET /v1/models 列出可用模型）";
constexpr std::string_view kModelNotFoundCode = "model_not_found";

// The catalog's task order matches the resolution's.
serve::Category to_task(models::Category c) {
  switch (c) {
    case models::Category::chat:
      return serve::Category::Chat;
    case models::Category::code_agent:
      return serve::Category::CodeAgent;
    case models::Category::embed:
      return serve::Category::Embed;
    case models::Category::ocr:
      return serve::Category::Ocr;
    case models::Category::asr:
      return serve::Category::Asr;
    case models::Category::translate:
      return serve::Category::Translate;
  }
  return serve::Category::Other;
}

bool has_context_window(models::Category c) {
  return c != models::Category::embed && c != models::Category::ocr && c != models::Category::asr;
}

// Two spellings of one file (relative and absolute, or through a link) are one model.
bool names_same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  const bool same =
      std::filesystem::equivalent(serve::model_file_spelled(a), serve::model_file_spelled(b), ec);
  return same && !ec;
}

bool names_same_model(const nlohmann::json& listed, const nlohmann::json& entry) {
  return names_same_file(listed["id"].get<std::string>(), entry["id"].get<std::string>());
}

}  // namespace

nlohmann::json model_list_entry(const models::CatalogModel& model, const ApiState& state) {
  const std::string run_id = models::format_family_variant_run_id(model);
  nlohmann::json tasks = nlohmann::json::array();
  for (auto t : model.tasks) tasks.push_back(std::string(models::category_name(t)));
  nlohmann::json entry = {{"category", std::string(serve::task_display_label(to_task(model.category)))},
                          {"id", run_id},
                          {"installed", true},
                          {"min_mac_gb", model.min_mac_gb},
                          {"object", "model"},
                          {"owned_by", "ardvex"},
                          {"params", model.params},
                          {"ready", true},
                          {"size_bytes", models::variant_unique_blob_bytes(model)},
                          {"tasks", std::move(tasks)}};
  if (has_context_window(model.category)) {
    entry["context_window"] = serve::catalog_model_context_size(*state.directory, state.settings.get(),
                                                                serve::catalog_entry_of(model, model.id));
  }
  return entry;
}

std::optional<nlohmann::json> served_model_entry(const ApiState& state, const std::string& name) {
  const serve::ModelDirectory& dir = *state.directory;
  if (name.empty() || serve::is_default_model_alias(name) || dir.find_catalog_model(name)) return std::nullopt;
  std::string id;
  if (auto custom = dir.lookup_custom_model(name)) {
    id = custom->id;
  } else if (auto imported = dir.lookup_imported_model(name)) {
    id = imported->id;
  } else if (serve::names_gguf_model_file(name)) {
    id = name;
  } else {
    return std::nullopt;
  }
  // A file named in bytes that are not UTF-8 is listed under the escaped
  // spelling, which requests may name it by.
  nlohmann::json entry = {{"id", records::recordable_text(id)},
                          {"installed", true},
                          {"object", "model"},
                          {"owned_by", "ardvex"},
                          {"ready", true}};
  if (const auto kind = serve::served_model_kind(dir, id)) {
    entry["category"] = std::string(serve::task_display_label(*kind));
  }
  return entry;
}

nlohmann::json listed_models(const ApiState& state) {
  nlohmann::json data = nlohmann::json::array();
  std::vector<const models::CatalogModel*> offered;
  std::vector<std::string> run_ids;
  for (const auto& model : state.catalog) {
    if (!model.ready || model.companion) continue;
    offered.push_back(&model);
    run_ids.push_back(models::format_family_variant_run_id(model));
  }
  const std::vector<bool> installed = state.directory->are_models_installed(run_ids);
  for (size_t i = 0; i < offered.size(); ++i) {
    if (installed[i]) data.push_back(model_list_entry(*offered[i], state));
  }
  // The server's own model and the resident one answer requests whatever
  // they are named, so clients that pick from this list must find them.
  std::vector<std::string> served;
  if (state.served_model) served.push_back(*state.served_model);
  if (state.resident_model) {
    if (auto resident = state.resident_model()) served.push_back(*resident);
  }
  for (const std::string& name : served) {
    auto entry = served_model_entry(state, name);
    if (!entry) continue;
    const bool listed = std::any_of(data.begin(), data.end(),
                                    [&](const nlohmann::json& e) { return names_same_model(e, *entry); });
    if (!listed) data.push_back(std::move(*entry));
  }
  return data;
}

void handle_list_models(const ApiState& state, httplib::Response& res) {
  json_response(res, 200, {{"data", listed_models(state)}, {"object", "list"}});
}

void handle_get_model(const ApiState& state, std::string_view id, httplib::Response& res) {
  if (auto refusal = serve::model_name_refusal(id)) return openai_error_response(res, 400, *refusal);
  auto listed = listed_models(state);
  for (auto& entry : listed) {
    if (entry["id"] == id) return json_response(res, 200, entry);
  }
  // A listed file named another way (as an answer names it when the request
  // did) is the same model, under the name asked for.
  for (auto& entry : listed) {
    if (!serve::names_gguf_model_file(serve::model_file_spelled(std::string(id))) ||
        !names_same_file(entry["id"].get<std::string>(), std::string(id))) {
      continue;
    }
    entry["id"] = std::string(id);
    return json_response(res, 200, entry);
  }
  openai_error_response_with_code(res, 404, fmt::format(fmt::runtime(kModelNotListed), id), kModelNotFoundCode);
}

void handle_abilities(const ApiState& state, httplib::Response& res) {
  const auto entries = cli::build_abilities_matrix(*state.directory);
  json_response(res, 200, records::abilities_route_body(cli::ability_records(entries)));
}

}  // namespace ardvex::http
