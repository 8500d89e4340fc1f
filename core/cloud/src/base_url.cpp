#include "ardvex/cloud/base_url.hpp"

#include "ardvex/common/cloud_url.hpp"

namespace ardvex::cloud {
namespace {

CloudResult<std::string> as_cloud_result(Result<std::string, CloudUrlErrc> url) {
  if (url) return std::move(*url);
  const CloudErrc kind = url.error().kind == CloudUrlErrc::Config ? CloudErrc::Config : CloudErrc::Address;
  return cloud_fail(kind, std::move(url.error().context));
}

}  // namespace

CloudResult<std::string> check_cloud_base_url(std::string_view address) {
  return as_cloud_result(ardvex::check_cloud_base_url(address));
}

CloudResult<std::string> resolve_cloud_base_url() {
  return as_cloud_result(ardvex::resolve_cloud_base_url());
}

}  // namespace ardvex::cloud
