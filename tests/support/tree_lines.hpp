// The lines of a tree the agent sends ("12 AXButton {...}") as number, role and fields;
// lines of another shape are passed over.
#pragma once

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace velm::testing {

struct TreeLine {
  int64_t number = 0;
  std::string role;
  platform::Json fields;
};

inline std::vector<TreeLine> treeLines(const std::string& tree) {
  std::vector<TreeLine> lines;
  std::istringstream text(tree);
  std::string raw;
  static const std::regex shape(R"(^\s*(\d+) (\S+) (\{.*\})$)");
  while (std::getline(text, raw)) {
    std::smatch match;
    if (!std::regex_match(raw, match, shape)) continue;
    platform::Json fields = platform::Json::parse(match[3].str(), nullptr, false);
    if (fields.is_discarded()) continue;
    lines.push_back({std::stoll(match[1].str()), match[2].str(), std::move(fields)});
  }
  return lines;
}

}  // namespace velm::testing
