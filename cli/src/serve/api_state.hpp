// What every API route handler of the runner shares: the sending end of the
// worker's job queue, the model library as resolution sees it, the per-model
// settings store and the built-in catalog. Built once when the runner starts;
// handlers only read it (the queue sender is safe to use from many threads).
#pragma once

#include <memory>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "serve/resolve_directory.hpp"
#include "serve/resolve_params.hpp"
#include "serve/store_directory.hpp"
#include "serve/worker_job.hpp"

namespace ardvex::http {

struct ApiState {
  serve::JobSender jobs;
  std::shared_ptr<const serve::ModelDirectory> directory = std::make_shared<serve::StoreModelDirectory>();
  std::shared_ptr<serve::SettingsHandle> settings;  // none: no saved per-model settings
  std::vector<models::CatalogModel> catalog;        // the built-in catalog, in its order
};

}  // namespace ardvex::http
