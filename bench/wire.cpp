// Frame building and reading against a plain copy of the same bytes: a reply whose JSON
// part fills the metadata limit, and a reply that carries a tail at the image limit (its
// bytes counted whole, though the frame shares them with the image instead of copying).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "computer-use/link/wire.hpp"

namespace {

using velm::platform::Json;
namespace Wire = velm::link::Wire;

// A window-tree-like result whose reply is exactly `jsonSize` bytes of JSON.
Json treeResult(size_t jsonSize) {
  const std::string line = "[12] AXButton \"Save / Export\" focused\n";
  const auto replySize = [](const Json& result) {
    return velm::platform::writeJson(
               {{"v", 1}, {"id", "r1"}, {"ok", true}, {"result", result}})
        .size();
  };
  std::string tree;
  Json result = {{"tree", tree}, {"truncated", false}, {"pad", ""}};
  while (replySize(result) + line.size() + 8 < jsonSize) {
    tree += line;
    result["tree"] = tree;
  }
  result["pad"] = std::string(jsonSize - replySize(result), 'p');
  return result;
}

// The tail: an image-shaped buffer at the image limit (the frame never looks past IHDR).
std::string tail() {
  std::string png(Wire::imageLimit, '\x5a');
  const std::string head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x06\x20\0\0\x04\x00", 24);
  png.replace(0, head.size(), head);
  return png;
}

void read(const std::string& frame) {
  const auto [json, binary] = Wire::lengths(std::string_view(frame).substr(0, 8), false);
  Json body = velm::platform::parseJson(std::string_view(frame).substr(8, json));
  const std::string_view image = std::string_view(frame).substr(8 + json, binary);
  benchmark::DoNotOptimize(body);
  benchmark::DoNotOptimize(image.data());
}

void BM_BuildJsonLimit(benchmark::State& state) {
  const Json result = treeResult(Wire::metadataLimit);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string frame = Wire::reply("r1", result);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ReadJsonLimit(benchmark::State& state) {
  const std::string frame = Wire::reply("r1", treeResult(Wire::metadataLimit));
  for (auto _ : state) read(frame);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_BuildImageLimit(benchmark::State& state) {
  const Wire::Image image(tail(), 1568, 1024);
  const Json result = {{"tree", "[1] AXWindow \"Notes\"\n"}, {"truncated", false}};
  size_t bytes = 0;
  for (auto _ : state) {
    // What goes to the connection: the head built, the tail shared with the image.
    const Wire::Frame frame = Wire::reply("r1", result, image);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.head.data());
    benchmark::DoNotOptimize(frame.tail.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ReadImageLimit(benchmark::State& state) {
  const Wire::Image image(tail(), 1568, 1024);
  const std::string frame =
      Wire::reply("r1", {{"tree", "[1] AXWindow \"Notes\"\n"}, {"truncated", false}}, image);
  for (auto _ : state) read(frame);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

// The floor for both: copying the same frame once into a buffer of its own.
void memcpyFrame(benchmark::State& state, const std::string& frame) {
  std::string copy(frame.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_MemcpyJsonLimit(benchmark::State& state) {
  memcpyFrame(state, Wire::reply("r1", treeResult(Wire::metadataLimit)));
}

void BM_MemcpyImageLimit(benchmark::State& state) {
  const Wire::Image image(tail(), 1568, 1024);
  memcpyFrame(state, Wire::reply("r1", {{"tree", "[1] AXWindow \"Notes\"\n"}}, image));
}

BENCHMARK(BM_BuildJsonLimit);
BENCHMARK(BM_ReadJsonLimit);
BENCHMARK(BM_MemcpyJsonLimit);
BENCHMARK(BM_BuildImageLimit);
BENCHMARK(BM_ReadImageLimit);
BENCHMARK(BM_MemcpyImageLimit);

}  // namespace
