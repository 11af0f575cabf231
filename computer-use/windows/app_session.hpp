// One application binding: the host's handle on one running instance of an application,
// for one owner. Held by the window worker under the binding's name; worker queue only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "computer-use/common/process_identity.hpp"
#include "computer-use/windows/element_numbers.hpp"
#include "computer-use/windows/window_elements.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace velm::windows {

class AppSession {
 public:
  AppSession(link::ProcessIdentity identity, std::optional<std::string> owner)
      : identity(std::move(identity)), owner(std::move(owner)) {}
  // Discarding the session ends its exit watch; nothing else.
  ~AppSession() {
    if (exit) exit->cancel();
  }
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  const link::ProcessIdentity identity;
  // The owning link's id in decimal; absent when the "bind" request had none.
  const std::optional<std::string> owner;
  // Shared by every window of the binding.
  const std::shared_ptr<ElementNumbers> numbers = std::make_shared<ElementNumbers>();
  // The window binding selected for acting, once one is.
  std::optional<std::string> selected;
  // The element tables of the trees last read, by window number.
  std::map<uint32_t, std::shared_ptr<WindowElements>> elements;
  // The watch on the bound process.
  std::shared_ptr<platform::ProcessExitSource> exit;
};

// The instance id of a process: its generation's unique id and id version in decimal,
// joined by a hyphen.
[[nodiscard]] inline std::string instanceID(const link::ProcessIdentity& identity) {
  return std::to_string(identity.generation.uniqueID) + "-" +
         std::to_string(identity.generation.idVersion);
}

}  // namespace velm::windows
