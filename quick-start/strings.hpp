// The nine texts that the host may send, each with its English default.
#pragma once

#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace velm::quickstart {

struct Strings {
  std::string placeholder = "Ask Velm anything";
  std::string placeholderIn = "Message in {name}";
  std::string mainChat = "Main chat";
  std::string findTopic = "Find a topic chat";
  std::string noTopic = "No topic chat matches";
  std::string send = "Send";
  std::string pickPlaceholder = "Ask about this";
  std::string cantPick = "Can't pick from {app}";
  std::string area = "Area {size}";

  // The defaults.
  Strings() = default;
  // Every field from its key in `object` when that value is a string, else its default: a
  // text the host sent earlier is never kept. A non-object gives the defaults.
  explicit Strings(const platform::Json& object);

  friend bool operator==(const Strings&, const Strings&) = default;
};

// `text` with every occurrence of `token` replaced by `value`.
[[nodiscard]] std::string replacing(std::string text, std::string_view token,
                                    std::string_view value);

}  // namespace velm::quickstart
