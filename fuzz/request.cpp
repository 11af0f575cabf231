// Arbitrary bytes as a host frame's JSON: the request decoder, the window checks and the
// hello decoder must either succeed or throw Failure, never crash or throw anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/hello.hpp"
#include "computer-use/link/wire_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velm::link;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const Request request = Wire::request(bytes);
    (void)request.windowBudgetMs();
    try {
      request.validateWindowFields();
    } catch (const Failure&) {
    }
    (void)Wire::failure(request, Failure("window_occluded", std::nullopt, 1));
  } catch (const Failure&) {
  }
  try {
    (void)Hello(bytes, {"en-US", "zh-Hant-TW"});
  } catch (const Failure&) {
  }
  return 0;
}
