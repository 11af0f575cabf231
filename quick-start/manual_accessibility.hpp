// Switches an application's accessibility publishing on just before pick mode first reads
// it ("AXManualAccessibility", or "AXEnhancedUserInterface" for a Chromium-embedding
// application that refuses the first), and off again when pick mode ends. An application
// that had it on already is never recorded, so it is never turned off.
//
// Linux has no per-application switch: AT-SPI applications publish their trees to every
// client, the accessibility service refuses both attributes and no bundle embeds a framework,
// so ensure() answers false for every application, as for one that publishes already.
//
// Used only on pick mode's reader queue; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/running_applications.hpp"

namespace velm::quickstart {

class ManualAccessibility {
 public:
  // The entry names of a folder; empty when it is missing or unreadable.
  using ListFolder = std::function<std::vector<std::string>(const std::string& path)>;

  ManualAccessibility(const platform::Accessibility& accessibility,
                      const platform::RunningApplications& applications, int32_t ownPID,
                      ListFolder listFolder = {});

  // True exactly when this call has just turned an attribute on for the application.
  bool ensure(int32_t pid);
  // Turns off everything recorded and forgets all three sets.
  void restore();
  // Whether the application's bundle embeds the Chromium framework.
  [[nodiscard]] bool isChromium(int32_t pid) const;

  [[nodiscard]] const std::set<int32_t>& asked() const { return asked_; }
  [[nodiscard]] const std::set<int32_t>& manual() const { return manual_; }
  [[nodiscard]] const std::set<int32_t>& enhanced() const { return enhanced_; }

 private:
  [[nodiscard]] platform::AXElement application(int32_t pid) const;

  const platform::Accessibility& accessibility_;
  const platform::RunningApplications& applications_;
  const int32_t ownPID_;
  ListFolder listFolder_;
  std::set<int32_t> asked_;
  std::set<int32_t> manual_;
  std::set<int32_t> enhanced_;
};

}  // namespace velm::quickstart
