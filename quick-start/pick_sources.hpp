// The pick reader and the accessibility switch as pick mode's reads and switch.
#pragma once

#include "quick-start/manual_accessibility.hpp"
#include "quick-start/pick_mode.hpp"
#include "quick-start/pick_reader.hpp"

namespace velm::quickstart {

class ReaderSource final : public PickSource {
 public:
  explicit ReaderSource(PickReader::Services services) : reader_(services) {}
  std::optional<Pick> element(platform::Point point, bool full,
                              const std::function<void(int32_t)>& before) override {
    return reader_.element(point, full, before);
  }
  Pick area(const platform::Rect& rect, const std::string& label) override {
    return reader_.area(rect, label);
  }

 private:
  PickReader reader_;
};

class ManualSwitch final : public AccessibilitySwitch {
 public:
  template <typename... Args>
  explicit ManualSwitch(Args&&... args) : manual_(std::forward<Args>(args)...) {}
  bool ensure(int32_t pid) override { return manual_.ensure(pid); }
  void restore() override { manual_.restore(); }

 private:
  ManualAccessibility manual_;
};

}  // namespace velm::quickstart
