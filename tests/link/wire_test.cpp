#include "computer-use/link/wire.hpp"
#include "tests/support/failure_code.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace velm::link {
namespace {

using platform::Json;

using tests::failureCode;

std::string header(uint32_t json, uint32_t binary) {
  std::string out;
  for (const uint32_t value : {json, binary}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  }
  return out;
}

// A frame taken apart the way its reader does: header, then the JSON, then the tail.
struct Parsed {
  Json json;
  std::string tail;
};

Parsed parse(const std::string& frame, bool request = false) {
  const auto [json, binary] = Wire::lengths(std::string_view(frame).substr(0, 8), request);
  EXPECT_EQ(frame.size(), 8U + json + binary);
  return {platform::parseJson(std::string_view(frame).substr(8, json)),
          frame.substr(8 + json, binary)};
}

// The signature, an IHDR chunk for the given size and a CRC that is never checked.
std::string minimalPng(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += header(13, 0).substr(0, 4) + "IHDR" + header(width, height);
  png += std::string("\x08\x06\x00\x00\x00", 5);
  png += "CRC!";
  return png;
}

TEST(WireInteger, FoldsBytesBigEndianAsUnsigned) {
  EXPECT_EQ(Wire::integer(""), 0U);
  EXPECT_EQ(Wire::integer("\x01\x80"), 0x0180U);
  EXPECT_EQ(Wire::integer(std::string("\xff\x00\x00\x01", 4)), 0xFF000001U);
}

TEST(WireLengths, AcceptsAndRefusesHeadersAtTheLimits) {
  struct Case {
    const char* name;
    std::string header;
    bool request;
    std::string code;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"seven bytes", header(1, 0).substr(0, 7), true, "invalid_frame"},
      {"nine bytes", header(1, 0) + '\0', true, "invalid_frame"},
      {"nine bytes from the agent", header(1, 0) + '\0', false, "invalid_frame"},
      {"all zero", header(0, 0), true, "frame_limit"},
      {"empty JSON from the agent", header(0, 5), false, "frame_limit"},
      {"one JSON byte", header(1, 0), true, ""},
      {"JSON at the limit", header(262144, 0), true, ""},
      {"JSON over the limit", header(262145, 0), true, "frame_limit"},
      {"JSON over the limit from the agent", header(262145, 0), false, "frame_limit"},
      {"largest JSON length", header(0xFFFFFFFF, 0), true, "frame_limit"},
      {"a tail from the host", header(10, 1), true, "frame_limit"},
      {"tail at the limit from the agent", header(10, 8388608), false, ""},
      {"tail over the limit from the agent", header(10, 8388609), false, "frame_limit"},
      {"largest tail from the agent", header(10, 0xFFFFFFFF), false, "frame_limit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureCode([&] { (void)Wire::lengths(c.header, c.request); }), c.code) << c.name;
  }
}

TEST(WireLengths, ReadsBothLengthsBigEndian) {
  EXPECT_EQ(Wire::lengths(header(0x00030102, 0), true), std::make_pair(0x30102U, 0U));
  EXPECT_EQ(Wire::lengths(header(0x80, 0x007F0001), false), std::make_pair(0x80U, 0x7F0001U));
}

TEST(WireFrame, JoinsHeaderCompactJsonAndTail) {
  const auto tail = std::make_shared<const std::string>("\0\x01\xff", 3);
  const Wire::Frame frame = Wire::frame({{"v", 1}, {"path", "a/b"}}, tail);
  EXPECT_EQ(frame.bytes(), header(21, 3) + R"({"path":"a\/b","v":1})" + *tail);
  // The tail travels as it is, not copied into the frame.
  EXPECT_EQ(frame.tail, tail);
  EXPECT_EQ(frame.head, header(21, 3) + R"({"path":"a\/b","v":1})");
}

TEST(WireFrame, RefusesATailOverTheImageLimit) {
  const auto tail = std::make_shared<const std::string>(Wire::imageLimit + 1, 'x');
  EXPECT_EQ(failureCode([&] { (void)Wire::frame({{"v", 1}}, tail); }), "frame_limit");
  EXPECT_EQ(parse(Wire::frame({{"v", 1}}, std::make_shared<const std::string>(Wire::imageLimit, 'x')))
                .tail.size(),
            Wire::imageLimit);
}

TEST(WireFrame, PassesTheWritersRefusalOfNonFiniteNumbersThrough) {
  for (const double number : {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW((void)Wire::frame({{"x", number}}), platform::JsonWriteError);
    EXPECT_THROW((void)Wire::reply("r", {{"nested", {{"x", number}}}}), platform::JsonWriteError);
  }
}

// Pads a reply's result so that its whole JSON part is exactly `size` bytes.
Json resultOfReplySize(size_t size) {
  const size_t bare = platform::writeJson({{"v", 1}, {"id", "r"}, {"ok", true},
                                           {"result", {{"pad", ""}}}}).size();
  return {{"pad", std::string(size - bare, 'p')}};
}

TEST(WireReply, FailsWithFrameLimitOneByteOverTheJsonLimit) {
  const std::string atLimit = Wire::reply("r", resultOfReplySize(Wire::metadataLimit));
  EXPECT_EQ(atLimit.size(), 8U + Wire::metadataLimit);
  EXPECT_EQ(parse(atLimit).json["result"]["pad"].get<std::string>().size(),
            resultOfReplySize(Wire::metadataLimit)["pad"].get<std::string>().size());

  std::optional<std::string> written;
  EXPECT_EQ(failureCode([&] { written = Wire::reply("r", resultOfReplySize(262145)); }),
            "frame_limit");
  EXPECT_FALSE(written.has_value());
}

TEST(WireReply, WithoutImageCarriesTheResultAndNoTail) {
  const Parsed anonymous = parse(Wire::reply(std::nullopt, {{"stop", "running"}}));
  EXPECT_EQ(anonymous.json, Json({{"v", 1}, {"id", nullptr}, {"ok", true},
                                  {"result", {{"stop", "running"}}}}));
  EXPECT_TRUE(anonymous.tail.empty());
  EXPECT_EQ(parse(Wire::reply("r7", Json::object())).json["id"], "r7");
}

// A reply is written around its result; its bytes are those of the whole envelope written
// as one object, whatever the id holds.
TEST(WireReply, WritesTheBytesOfItsEnvelopeObject) {
  const Json result = {{"tree", "window\n1 AXWindow {\"title\":\"a/b\"}"}, {"truncated", false},
                       {"window", {{"bounds", {1, 2, 3, 4}}, {"title", "\u00e9\u2028"}}}};
  for (const std::optional<std::string>& id :
       {std::optional<std::string>("r1"), std::optional<std::string>("a/\"b\\\n"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    const Json envelope = {{"v", 1}, {"id", id ? Json(*id) : Json(nullptr)}, {"ok", true},
                           {"result", result}};
    EXPECT_EQ(Wire::reply(id, result).bytes(), Wire::frame(envelope).bytes());
  }
  EXPECT_THROW((void)Wire::reply(std::string("\xC3"), result), platform::JsonWriteError);
}

TEST(WireReply, DescribesTheImageAndReplacesAHostGivenScreenshot) {
  const Wire::Image image(minimalPng(1568, 1), 1568, 1);
  const Json result = {{"screenshot", {{"mimeType", "image/jpeg"}, {"extra", true}}},
                       {"tree", "t"}};
  const Parsed reply = parse(Wire::reply("r", result, image));
  EXPECT_EQ(reply.tail, image.png());
  EXPECT_EQ(reply.json["result"],
            Json({{"tree", "t"},
                  {"screenshot",
                   {{"mimeType", "image/png"}, {"width", 1568}, {"height", 1},
                    {"bytes", reply.tail.size()}}}}));
}

WindowOccluder occluder() {
  WindowOccluder o;
  o.pid = 412;
  o.bundleId = "com.example.cover";
  o.app = "Cover";
  o.layer = 3;
  o.window = 77;
  o.bounds = {10, 20, 300, 200};
  return o;
}

TEST(WireFailure, MasksPromptAndCoverCodesUnlessTheHelloOptedIn) {
  struct Case {
    std::string code;
    bool promptCode;
    bool coverCode;
    bool withOccluder;
    std::string sent;
    bool occluderSent;
  };
  const std::vector<Case> cases = {
      {"screen_covered", false, false, true, "console_unavailable", false},
      {"screen_covered", true, false, true, "console_unavailable", false},
      {"screen_covered", false, true, true, "screen_covered", true},
      {"screen_covered", false, true, false, "screen_covered", false},
      {"security_prompt_active", false, false, false, "console_unavailable", false},
      {"security_prompt_active", false, true, false, "console_unavailable", false},
      {"security_prompt_active", true, false, false, "security_prompt_active", false},
      // A masked code must not be recognisable by an occluder that travels with it.
      {"security_prompt_active", false, false, true, "console_unavailable", false},
      {"window_occluded", false, false, true, "window_occluded", true},
      {"window_occluded", true, true, true, "window_occluded", true},
      {"console_unavailable", false, false, true, "console_unavailable", true},
      {"invalid_request", true, true, false, "invalid_request", false},
  };
  for (const Case& c : cases) {
    const std::optional<WindowOccluder> given =
        c.withOccluder ? std::optional(occluder()) : std::nullopt;
    const Json error =
        parse(Wire::failure("r", c.code, c.promptCode, c.coverCode, given)).json["error"];
    Json expected = {{"code", c.sent}};
    if (c.occluderSent) expected["occluder"] = occluder().metadata();
    EXPECT_EQ(error, expected) << c.code << " prompt " << c.promptCode << " cover "
                               << c.coverCode << " occluder " << c.withOccluder;
  }
}

TEST(WireFailure, WritesTheEnvelopeWithNullIdForTheLinkItself) {
  const Parsed link = parse(Wire::failure(std::nullopt, "invalid_request"));
  EXPECT_EQ(link.json, Json({{"v", 1}, {"id", nullptr}, {"ok", false},
                             {"error", {{"code", "invalid_request"}}}}));
  EXPECT_TRUE(link.tail.empty());
  EXPECT_EQ(parse(Wire::failure("q-1", "window_unavailable")).json["id"], "q-1");
}

TEST(WireFailure, WritesCompletedStepsWhenCountedEvenWhenZero) {
  const auto error = [](std::optional<int64_t> steps) {
    return parse(Wire::failure("r", "invalid_value", false, false, std::nullopt, steps))
        .json["error"];
  };
  EXPECT_EQ(error(0), Json({{"code", "invalid_value"}, {"completedSteps", 0}}));
  EXPECT_EQ(error(31), Json({{"code", "invalid_value"}, {"completedSteps", 31}}));
  EXPECT_FALSE(error(std::nullopt).contains("completedSteps"));
}

TEST(WireImage, AcceptsTheMinimalSignatureAndIhdr) {
  const std::string png = minimalPng(800, 600);
  ASSERT_EQ(png.size(), 33U);
  const Wire::Image image(png, 800, 600);
  EXPECT_EQ(image.png(), png);
  EXPECT_EQ(image.width(), 800);
  EXPECT_EQ(image.height(), 600);
}

TEST(WireImage, RefusesPngsThatDoNotMatch) {
  struct Case {
    const char* name;
    std::string png;
  };
  const std::string good = minimalPng(800, 600);
  const auto changed = [&](size_t at, char byte) {
    std::string png = good;
    png[at] = byte;
    return png;
  };
  const std::vector<Case> cases = {
      {"swapped size", minimalPng(600, 800)},
      {"32 bytes", good.substr(0, 32)},
      {"empty", ""},
      {"signature", changed(0, '\x88')},
      {"signature line ending", changed(4, '\n')},
      {"IHDR length", changed(11, '\x0e')},
      {"chunk type", changed(12, 'i')},
      {"width high byte", changed(16, '\x01')},
      {"over the image limit", good + std::string(Wire::imageLimit + 1 - good.size(), '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureCode([&] { (void)Wire::Image(c.png, 800, 600); }), "capture_limit")
        << c.name;
  }
  const std::string atLimit = good + std::string(Wire::imageLimit - good.size(), '\0');
  EXPECT_EQ(Wire::Image(atLimit, 800, 600).png().size(), Wire::imageLimit);
}

TEST(WireImage, BoundsBothSidesToOneThroughTheDimensionLimit) {
  struct Case {
    int width;
    int height;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {1, 1, true},        {1568, 1568, true},  {0, 1, false},         {1, 0, false},
      {1569, 1, false},    {1, 1569, false},    {-1, 1, false},        {1568, 1, true},
      {std::numeric_limits<int>::min(), 1, false},
  };
  for (const Case& c : cases) {
    const std::string expected = c.accepted ? "" : "capture_limit";
    EXPECT_EQ(failureCode([&] { Wire::Image::checkSize(c.width, c.height); }), expected)
        << c.width << "x" << c.height;
    // The PNG says the same (wrapped) size, so only the size rule can refuse it.
    const std::string png =
        minimalPng(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height));
    EXPECT_EQ(failureCode([&] { (void)Wire::Image(png, c.width, c.height); }), expected)
        << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace velm::link
