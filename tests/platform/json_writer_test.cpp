#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <string>

#include "platform/dispatch/dispatch.hpp"
#include "platform/json.hpp"

namespace velm::platform {
namespace {

TEST(JsonWriter, WritesCompactlyWithEscapes) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json::object({{"a", 1}, {"b", Json::array({true, nullptr})}}), R"({"a":1,"b":[true,null]})"},
      {"a/b", R"("a\/b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\x01\n\t\x1f", 4), R"("\u0001\n\t\u001f")"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {std::string("\x7f"), "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(writeJson(c.value), c.text);
}

TEST(JsonWriter, ClosesNestedAndEmptyContainersInOrder) {
  const Json value = parseJson(R"({"a":[],"b":{},"c":[{"d":[1,{"e":[[]]}]},2],"f":"g"})");
  EXPECT_EQ(writeJson(value), R"({"a":[],"b":{},"c":[{"d":[1,{"e":[[]]}]},2],"f":"g"})");
  EXPECT_EQ(writeJson(Json::array()), "[]");
  EXPECT_EQ(writeJson(Json::object()), "{}");
}

// A host frame may nest arrays as deep as its size allows, under a key that decoding
// ignores; rewriting such a request on the link's 1 MiB serve stack must not overflow it.
TEST(JsonWriter, WritesNestingAsDeepAsAFrameAllowsOnASmallStack) {
  const size_t depth = 131000;
  const std::string text = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  const Json value = parseJson(text);
  std::promise<std::string> written;
  startThread("json-writer-test", size_t{1} << 20, [&] {
    try {
      written.set_value(writeJson(value));
    } catch (...) {
      written.set_exception(std::current_exception());
    }
  });
  EXPECT_EQ(written.get_future().get(), text);
}

TEST(JsonWriter, MeasuresAStringAsItWritesIt) {
  std::string everyAscii;
  for (int c = 0; c < 128; ++c) everyAscii.push_back(static_cast<char>(c));
  for (const std::string& text : {std::string(), everyAscii, std::string("a/b\\\"c"),
                                  std::string("\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80")}) {
    EXPECT_EQ(writtenStringLength(text), writeJson(Json(text)).size()) << text;
  }
  EXPECT_THROW((void)writtenStringLength("\xC3"), JsonWriteError);
}

TEST(JsonWriter, KeepsIntegersAndRealsApart) {
  EXPECT_EQ(writeJson(Json(int64_t{-9007199254740993})), "-9007199254740993");
  EXPECT_EQ(writeJson(Json(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(writeJson(Json(0.1)), "0.1");
  EXPECT_EQ(writeJson(Json(1.5)), "1.5");
  EXPECT_EQ(writeJson(Json(1e300)), "1e+300");
}

TEST(JsonWriter, RefusesWhatJsonCannotHold) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW((void)writeJson(Json::object({{"x", Json::array({1, bad})}})), JsonWriteError);
  }
  EXPECT_THROW((void)writeJson(Json("\xC3")), JsonWriteError);
  EXPECT_THROW((void)writeJson(Json("\xED\xA0\x80")), JsonWriteError);  // a UTF-16 surrogate
}

TEST(JsonWriter, AppendLeavesOutputWholeOnError) {
  std::string out = "prefix";
  EXPECT_THROW(appendJson(out, Json::array({1, std::nan("")})), JsonWriteError);
  EXPECT_EQ(out, "prefix");
}

TEST(JsonReader, RefusesInvalidUtf8AndTrailingBytes) {
  EXPECT_THROW((void)parseJson("\"\xC3\""), Json::exception);
  EXPECT_THROW((void)parseJson("{} x"), Json::exception);
  EXPECT_THROW((void)parseJson(std::string_view("{}\0", 3)), Json::exception);
  EXPECT_THROW((void)parseJson(std::string_view("{}\0x", 4)), Json::exception);
  EXPECT_TRUE(parseJson("1").is_number_integer());
  EXPECT_TRUE(parseJson("1.0").is_number_float());
}

}  // namespace
}  // namespace velm::platform
