// Decoding host requests: a typical "act" batch and the largest request a frame can hold.
#include <benchmark/benchmark.h>

#include <string>

#include "computer-use/link/wire.hpp"
#include "computer-use/link/wire_request.hpp"
#include "platform/json.hpp"

namespace {

using velm::platform::Json;

Json actEnvelope(Json steps) {
  return {{"v", 1}, {"id", "a-1"}, {"method", "act"}, {"budgetMs", 9000}, {"includeOccluder", true},
          {"params", {{"binding", "b-1"}, {"window", 1234}, {"screenshot", true}, {"steps", steps}}}};
}

// 32 mixed steps, as a host sends for a form fill.
std::string typicalAct() {
  Json steps = Json::array();
  for (int i = 0; i < 8; ++i) {
    steps.push_back({{"type", "click"}, {"x", 100 + i}, {"y", 200.5}});
    steps.push_back({{"type", "type_text"}, {"text", "some text for field " + std::to_string(i)}});
    steps.push_back({{"type", "key_press"}, {"key", "tab"}});
    steps.push_back({{"type", "set_value"}, {"element", 10 + i}, {"value", "value " + std::to_string(i)}});
  }
  return velm::platform::writeJson(actEnvelope(steps));
}

// 32 "set_value" steps whose texts fill the frame to just under its JSON limit.
std::string largestAct() {
  const std::string empty = velm::platform::writeJson(actEnvelope([] {
    Json steps = Json::array();
    for (int i = 0; i < 32; ++i) steps.push_back({{"type", "set_value"}, {"element", 1}, {"value", ""}});
    return steps;
  }()));
  const size_t room = velm::link::Wire::metadataLimit - empty.size();
  const size_t each = std::min<size_t>(room / 32, 16384);
  Json steps = Json::array();
  for (int i = 0; i < 32; ++i) {
    steps.push_back({{"type", "set_value"}, {"element", 1}, {"value", std::string(each, 'x')}});
  }
  return velm::platform::writeJson(actEnvelope(steps));
}

void decode(benchmark::State& state, const std::string& bytes) {
  (void)velm::link::Wire::request(bytes).validateWindowFields();  // fails loudly if it stopped decoding
  for (auto _ : state) {
    auto request = velm::link::Wire::request(bytes);
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_DecodeTypicalAct(benchmark::State& state) { decode(state, typicalAct()); }
void BM_DecodeLargestAct(benchmark::State& state) { decode(state, largestAct()); }

BENCHMARK(BM_DecodeTypicalAct);
BENCHMARK(BM_DecodeLargestAct);

}  // namespace
