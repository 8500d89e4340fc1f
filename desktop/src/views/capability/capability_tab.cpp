#include "views/capability/capability_tab.hpp"

#include <vector>

namespace ardvex::desktop {

namespace {
// Filled by static registrations before main(); read-only afterwards.
std::vector<CapabilityTabRegistration>& tabs() {
  static std::vector<CapabilityTabRegistration> registered;
  return registered;
}
}  // namespace

RegisterCapabilityTab::RegisterCapabilityTab(const CapabilityTabRegistration& tab) {
  tabs().push_back(tab);
}

const CapabilityTabRegistration* find_capability_tab(CapabilityTab tab) {
  for (const CapabilityTabRegistration& registered : tabs())
    if (registered.tab == tab) return &registered;
  return nullptr;
}

}  // namespace ardvex::desktop
