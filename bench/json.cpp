// The JSON text a window read writes, alone: element lines written from typed fields, each
// line measured as a JSON string for the byte budget, and the reply's JSON with the tree
// text in it (a text full of quotation marks and line feeds, each of them escaped), for a
// tree of plain ASCII and for one whose titles hold non-ASCII text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "computer-use/windows/tree_text.hpp"
#include "platform/json.hpp"

namespace {

using velm::platform::Json;
using velm::windows::TreeLineFields;

// The fields of a form's rows: a group, then ten labelled text fields.
std::vector<TreeLineFields> formFields(bool accented) {
  std::vector<TreeLineFields> lines;
  for (int row = 0; row < 6; ++row) {
    TreeLineFields group;
    group.description = "row " + std::to_string(row * 11 + 1);
    lines.push_back(group);
    for (int field = 0; field < 10; ++field) {
      TreeLineFields control;
      control.actions = {"AXConfirm", "AXShowMenu"};
      control.settable = true;
      control.title = accented ? "Quantit\u00e9 \u2014 r\u00e9sum\u00e9" : "Quantity";
      control.value = std::to_string(row * 11 + field + 2);
      lines.push_back(control);
    }
  }
  return lines;
}

std::string treeText(const std::vector<TreeLineFields>& lines) {
  std::string tree = "window";
  for (size_t i = 0; i < lines.size(); ++i) {
    tree.push_back('\n');
    velm::windows::appendTreeLine(tree, static_cast<int64_t>(i + 1), "AXTextField", lines[i],
                                  i % 11 == 0 ? 1 : 2);
  }
  return tree;
}

void lines(benchmark::State& state) {
  const std::vector<TreeLineFields> fields = formFields(state.range(0) != 0);
  std::string tree;
  for (auto _ : state) {
    tree.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      velm::windows::appendTreeLine(tree, static_cast<int64_t>(i + 1), "AXTextField", fields[i],
                                    2);
      tree.push_back('\n');
    }
    benchmark::DoNotOptimize(tree.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fields.size()));
}
BENCHMARK(lines)->Arg(0)->Arg(1);

void cost(benchmark::State& state) {
  const std::string tree = treeText(formFields(state.range(0) != 0));
  std::vector<std::string_view> split;
  for (size_t start = 0; start < tree.size();) {
    const size_t end = std::min(tree.find('\n', start), tree.size());
    split.push_back(std::string_view(tree).substr(start, end - start));
    start = end + 1;
  }
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string_view line : split) total += velm::windows::treeLineCost(line);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.size()));
}
BENCHMARK(cost)->Arg(0)->Arg(1);

void reply(benchmark::State& state) {
  const Json object = {
      {"v", 1},
      {"id", "g"},
      {"ok", true},
      {"result",
       {{"tree", treeText(formFields(state.range(0) != 0))},
        {"truncated", true},
        {"window", {{"appName", "Notes"}, {"bounds", {100, 100, 800, 600}}, {"window", 11}}}}}};
  size_t size = 0;
  for (auto _ : state) {
    const std::string written = velm::platform::writeJson(object);
    size = written.size();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(reply)->Arg(0)->Arg(1);

}  // namespace
