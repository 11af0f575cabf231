// One chat that the host offers as the target of a message.
#pragma once

#include <string>

namespace velm::quickstart {

struct Chat {
  // The host's identifier, sent back as "chatId".
  std::string id;
  // The display name; a main chat is always shown with the `mainChat` text instead.
  std::string name;
  // True for a main chat, false for a topic chat.
  bool main = false;

  friend bool operator==(const Chat&, const Chat&) = default;
};

}  // namespace velm::quickstart
