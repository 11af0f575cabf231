#include "quick-start/manual_accessibility.hpp"

#include <dirent.h>

#include <memory>

#include "quick-start/pick_reader.hpp"

namespace velm::quickstart {
namespace {

constexpr std::string_view manualAttribute = "AXManualAccessibility";
constexpr std::string_view enhancedAttribute = "AXEnhancedUserInterface";

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
  if (!folder) return names;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

}  // namespace

ManualAccessibility::ManualAccessibility(const platform::Accessibility& accessibility,
                                         const platform::RunningApplications& applications,
                                         int32_t ownPID, ListFolder list)
    : accessibility_(accessibility),
      applications_(applications),
      ownPID_(ownPID),
      listFolder_(list ? std::move(list) : ListFolder(listFolder)) {}

platform::AXElement ManualAccessibility::application(int32_t pid) const {
  platform::AXElement element = accessibility_.createApplication(pid);
  (void)platform::Accessibility::setMessagingTimeout(element, PickReader::timeout);
  return element;
}

bool ManualAccessibility::ensure(int32_t pid) {
  if (asked_.count(pid) || pid == ownPID_) return false;
  asked_.insert(pid);
  const platform::AXElement app = application(pid);
  auto on = [&](std::string_view attribute) {
    const auto value = accessibility_.copyAttributeValue(app, attribute);
    return value.succeeded() && value.value->boolean() == true;
  };
  if (on(manualAttribute)) return false;
  if (accessibility_.setAttributeValue(app, manualAttribute, platform::AXValue(true)) ==
      platform::kAXErrorSuccess) {
    manual_.insert(pid);
    return true;
  }
  if (!isChromium(pid)) return false;
  if (on(enhancedAttribute)) return false;
  // Chromium answers this set with an error even when it takes it.
  (void)accessibility_.setAttributeValue(app, enhancedAttribute, platform::AXValue(true));
  enhanced_.insert(pid);
  return true;
}

void ManualAccessibility::restore() {
  for (int32_t pid : manual_) {
    (void)accessibility_.setAttributeValue(application(pid), manualAttribute, platform::AXValue(false));
  }
  for (int32_t pid : enhanced_) {
    (void)accessibility_.setAttributeValue(application(pid), enhancedAttribute, platform::AXValue(false));
  }
  asked_.clear();
  manual_.clear();
  enhanced_.clear();
}

bool ManualAccessibility::isChromium(int32_t pid) const {
  const auto app = applications_.application(pid);
  if (!app || !app->bundlePath) return false;
  constexpr std::string_view suffix = " Framework.framework";
  for (const std::string& name : listFolder_(*app->bundlePath + "/Contents/Frameworks")) {
    if (name.size() >= suffix.size() && name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace velm::quickstart
