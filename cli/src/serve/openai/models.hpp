// GET /v1/models and GET /v1/abilities: what this machine can serve, read
// from the built-in catalog and the model store on every request without
// touching the inference worker. Ready, installed, stand-alone catalog
// models are listed, and the models this server serves.
#pragma once

#include <cpp-httplib/httplib.h>

#include <string_view>

#include "ardvex/models/catalog_model.hpp"
#include "nlohmann/json.hpp"
#include "serve/http/api_state.hpp"

namespace ardvex::http {

nlohmann::json model_list_entry(const models::CatalogModel& model, const ApiState& state);
// Besides the catalog models, the model the server was started with and the
// resident one when the catalog does not list them (a file, an imported or
// fine-tuned model).
void handle_list_models(const ApiState& state, httplib::Response& res);
// One model of that list by its id; 404 for any other.
void handle_get_model(const ApiState& state, std::string_view id, httplib::Response& res);
void handle_abilities(const ApiState& state, httplib::Response& res);

}  // namespace ardvex::http
