#include "quick-start/strings.hpp"

namespace velm::quickstart {
namespace {

void take(const platform::Json& object, const char* key, std::string& field) {
  const auto found = object.find(key);
  if (found != object.end() && found->is_string()) field = found->get<std::string>();
}

}  // namespace

Strings::Strings(const platform::Json& object) {
  if (!object.is_object()) return;
  take(object, "placeholder", placeholder);
  take(object, "placeholderIn", placeholderIn);
  take(object, "mainChat", mainChat);
  take(object, "findTopic", findTopic);
  take(object, "noTopic", noTopic);
  take(object, "send", send);
  take(object, "pickPlaceholder", pickPlaceholder);
  take(object, "cantPick", cantPick);
  take(object, "area", area);
}

std::string replacing(std::string text, std::string_view token, std::string_view value) {
  if (token.empty()) return text;
  size_t at = 0;
  while ((at = text.find(token, at)) != std::string::npos) {
    text.replace(at, token.size(), value);
    at += value.size();
  }
  return text;
}

}  // namespace velm::quickstart
