#include "computer-use/link/hello.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/wire_request.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::link {
namespace {

using tests::failureCode;

std::string hello(const std::string& params) {
  return R"({"v":1,"id":"h","method":"hello","params":)" + params + "}";
}

TEST(Hello, JudgesTheSessionApiAfterDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"sessionApi 8", hello(R"({"sessionApi":8})"), ""},
      {"sessionApi 8.0 follows the integer rule", hello(R"({"sessionApi":8.0})"), ""},
      {"sessionApi 7", hello(R"({"sessionApi":7})"), "unsupported_version"},
      {"sessionApi 9", hello(R"({"sessionApi":9})"), "unsupported_version"},
      {"no sessionApi", hello(R"({})"), "unsupported_version"},
      {"sessionApi null", hello(R"({"sessionApi":null})"), "unsupported_version"},
      {"sessionApi a string", hello(R"({"sessionApi":"8"})"), "invalid_request"},
      {"sessionApi fractional", hello(R"({"sessionApi":8.5})"), "invalid_request"},
      {"sessionApi beyond 64 bits", hello(R"({"sessionApi":1e20})"), "invalid_request"},
      {"a mistyped option beside a wrong sessionApi",
       hello(R"({"sessionApi":7,"includeAccess":"yes"})"), "invalid_request"},
      {"locale a number", hello(R"({"sessionApi":8,"locale":1})"), "invalid_request"},
      {"coverCode a string", hello(R"({"sessionApi":8,"coverCode":"true"})"), "invalid_request"},
      {"no params", R"({"v":1,"id":"h","method":"hello"})", "invalid_request"},
      {"params null", hello("null"), "invalid_request"},
      {"params an array", hello("[8]"), "invalid_request"},
      {"not an object", "[1]", "invalid_request"},
      {"malformed", hello(R"({"sessionApi":8)"), "invalid_request"},
      {"unknown options are ignored", hello(R"({"sessionApi":8,"colour":[1]})"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureCode([&] { (void)Hello(c.bytes, {}); }), c.code) << c.name;
  }
}

TEST(Hello, ReadsItsOptionsAndResolvesTheLocale) {
  const Hello all(
      hello(R"({"sessionApi":8,"locale":"ja","includeAccess":true,"promptCode":true,"coverCode":true})"),
      {"en-US"});
  EXPECT_EQ(all, Hello(HelperLocale::ja, true, true, true));

  const Hello defaults(hello(R"({"sessionApi":8})"), {"zh-TW", "en"});
  EXPECT_EQ(defaults, Hello(HelperLocale::zhHant, false, false, false));

  const Hello nulls(hello(R"({"sessionApi":8,"locale":null,"includeAccess":null})"), {});
  EXPECT_EQ(nulls, Hello(HelperLocale::en, false, false, false));
}

// The hub decodes the hello as a request first, and that refuses null members of "params".
TEST(Hello, ANullOptionIsRefusedByTheRequestDecoding) {
  const std::string bytes = hello(R"({"sessionApi":8,"promptCode":null})");
  EXPECT_EQ(failureCode([&] { (void)Wire::request(bytes); }), "invalid_request");
  EXPECT_EQ(failureCode([&] { (void)Wire::request(hello(R"({"sessionApi":8})")); }), "");
}

}  // namespace
}  // namespace velm::link
