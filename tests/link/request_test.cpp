#include "computer-use/link/request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "computer-use/input/action_step.hpp"
#include "computer-use/common/failure.hpp"
#include "computer-use/link/wire_request.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::link {
namespace {

using platform::Json;

// "" when the body returns; the code of the Failure it throws otherwise.
using tests::failureCode;

const Json kStep = {{"type", "click"}, {"x", 10}, {"y", 20}};

Json steps(size_t count) { return Json(std::vector<Json>(count, kStep)); }

Json envelope(const std::string& method, Json params = nullptr) {
  Json request = {{"v", 1}, {"id", "r1"}, {"method", method}};
  if (!params.is_null()) request["params"] = std::move(params);
  return request;
}

Request decoded(const Json& request) { return Wire::request(request.dump()); }

std::string decodeCode(const std::string& bytes) {
  return failureCode([&] { (void)Wire::request(bytes); });
}

TEST(WireRequest, DecodesEveryEnvelopeFieldAndParameter) {
  const Json params = {{"afterRevision", -3}, {"application", "Notes"},
                       {"bundleId", "com.example.notes"}, {"instanceId", "12-1"},
                       {"windows", {7, 4294967295U}}, {"requireAll", true},
                       {"window", 7}, {"binding", "b-1"}, {"screenshot", false},
                       {"element", 3}, {"steps", steps(2)}, {"extra", {1, 2}}};
  Json request = envelope("act", params);
  request.update({{"queueWaitMs", 250}, {"budgetMs", 700}, {"owner", "9"}, {"promptCode", true},
                  {"coverCode", true}, {"includeOccluder", true}, {"ignored", "top-level"}});

  const Request r = decoded(request);
  EXPECT_EQ(r.v, 1);
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.method, "act");
  EXPECT_EQ(r.queueWaitMs, 250);
  EXPECT_EQ(r.budgetMs, 700);
  EXPECT_EQ(r.owner, "9");
  EXPECT_TRUE(r.promptCode);
  EXPECT_TRUE(r.coverCode);
  EXPECT_TRUE(r.includeOccluder);
  ASSERT_TRUE(r.params.has_value());
  const Request::Parameters& p = *r.params;
  EXPECT_EQ(p.afterRevision, -3);
  EXPECT_EQ(p.application, "Notes");
  EXPECT_EQ(p.bundleId, "com.example.notes");
  EXPECT_EQ(p.instanceId, "12-1");
  EXPECT_EQ(p.windows, (std::vector<uint32_t>{7, 4294967295U}));
  EXPECT_EQ(p.requireAll, true);
  EXPECT_EQ(p.window, 7U);
  EXPECT_EQ(p.binding, "b-1");
  EXPECT_EQ(p.screenshot, false);
  EXPECT_EQ(p.element, 3);
  ASSERT_TRUE(p.steps.has_value());
  EXPECT_EQ(p.steps->size(), 2U);
  // An unknown key is listed although it decodes into no field.
  EXPECT_EQ(r.parameterKeys,
            (std::set<std::string>{"afterRevision", "application", "bundleId", "instanceId",
                                   "windows", "requireAll", "window", "binding", "screenshot",
                                   "element", "steps", "extra"}));
}

TEST(WireRequest, AbsentAndNullOptionalsDecodeAsDefaults) {
  Json request = envelope("status");
  request.update({{"queueWaitMs", nullptr}, {"budgetMs", nullptr}, {"owner", nullptr},
                  {"promptCode", nullptr}, {"coverCode", nullptr}, {"params", nullptr}});
  const Request r = decoded(request);
  EXPECT_FALSE(r.queueWaitMs.has_value());
  EXPECT_FALSE(r.budgetMs.has_value());
  EXPECT_FALSE(r.owner.has_value());
  EXPECT_FALSE(r.promptCode);
  EXPECT_FALSE(r.coverCode);
  EXPECT_FALSE(r.params.has_value());
  EXPECT_TRUE(r.parameterKeys.empty());
}

struct BytesCase {
  const char* name;
  std::string bytes;
  bool decodes;
};

std::string withIdAndMethod(const std::string& id, const std::string& method) {
  return Json{{"v", 1}, {"id", id}, {"method", method}}.dump();
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(WireRequest, JudgesIdAndMethodByTheirUtf8Bytes) {
  const std::vector<BytesCase> cases = {
      {"id of 64 bytes", withIdAndMethod(std::string(64, 'a'), "status"), true},
      {"id of 65 bytes", withIdAndMethod(std::string(65, 'a'), "status"), false},
      {"empty id", withIdAndMethod("", "status"), false},
      {"id of 21 three-byte characters (63 bytes)", withIdAndMethod(repeated("\u3042", 21), "status"), true},
      {"id of 22 three-byte characters (66 bytes)", withIdAndMethod(repeated("\u3042", 22), "status"), false},
      {"id of 16 four-byte characters (64 bytes)", withIdAndMethod(repeated("\U0001F600", 16), "status"), true},
      {"method of 32 bytes", withIdAndMethod("r", std::string(32, 'm')), true},
      {"method of 33 bytes", withIdAndMethod("r", std::string(33, 'm')), false},
      {"empty method", withIdAndMethod("r", ""), false},
      {"method of 11 three-byte characters (33 bytes)", withIdAndMethod("r", repeated("\u3042", 11)), false},
      {"method that no handler serves", withIdAndMethod("r", "nosuch"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeCode(c.bytes), c.decodes ? "" : "invalid_request") << c.name;
  }
}

TEST(WireRequest, RefusesMalformedEnvelopes) {
  const std::vector<BytesCase> cases = {
      {"malformed JSON", R"({"v":1,"id":"r","method":"status")", false},
      {"trailing bytes", R"({"v":1,"id":"r","method":"status"} {})", false},
      {"invalid UTF-8 in a string", "{\"v\":1,\"id\":\"\xff\",\"method\":\"status\"}", false},
      {"top level an array", R"([1])", false},
      {"top level a string", R"("status")", false},
      {"empty bytes", "", false},
      {"v missing", R"({"id":"r","method":"status"})", false},
      {"v null", R"({"v":null,"id":"r","method":"status"})", false},
      {"v a string", R"({"v":"1","id":"r","method":"status"})", false},
      {"v 2 decodes; the hub judges it", R"({"v":2,"id":"r","method":"status"})", true},
      {"id missing", R"({"v":1,"method":"status"})", false},
      {"id null", R"({"v":1,"id":null,"method":"status"})", false},
      {"id a number", R"({"v":1,"id":5,"method":"status"})", false},
      {"method missing", R"({"v":1,"id":"r"})", false},
      {"owner a number", R"({"v":1,"id":"r","method":"status","owner":1})", false},
      {"promptCode a string", R"({"v":1,"id":"r","method":"status","promptCode":"yes"})", false},
      {"coverCode a number", R"({"v":1,"id":"r","method":"status","coverCode":1})", false},
      {"params an array", R"({"v":1,"id":"r","method":"status","params":[]})", false},
      {"params a string", R"({"v":1,"id":"r","method":"status","params":"x"})", false},
      {"params empty object", R"({"v":1,"id":"r","method":"status","params":{}})", true},
      {"a known params member null", R"({"v":1,"id":"r","method":"get","params":{"window":null}})", false},
      {"an unknown params member null", R"({"v":1,"id":"r","method":"status","params":{"x":null}})", false},
      {"a null window in a window list", R"({"v":1,"id":"r","method":"bind","params":{"windows":[1,null]}})", false},
      {"windows not an array", R"({"v":1,"id":"r","method":"bind","params":{"windows":1}})", false},
      {"steps not an array", R"({"v":1,"id":"r","method":"act","params":{"steps":{}}})", false},
      {"a step the step decoder refuses", R"({"v":1,"id":"r","method":"act","params":{"steps":[{"type":"fly"}]}})", false},
      {"a step that is not an object", R"({"v":1,"id":"r","method":"act","params":{"steps":[1]}})", false},
      {"bundleId a number", R"({"v":1,"id":"r","method":"bind","params":{"bundleId":1}})", false},
      {"requireAll a number", R"({"v":1,"id":"r","method":"readWindows","params":{"requireAll":1}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeCode(c.bytes), c.decodes ? "" : "invalid_request") << c.name;
  }
}

TEST(WireRequest, ReadsIncludeOccluderOnlyForAct) {
  struct Case {
    const char* method;
    Json value;
    std::string code;
    bool includeOccluder;
  };
  const std::vector<Case> cases = {
      {"act", true, "", true},
      {"act", false, "", false},
      {"act", nullptr, "", false},
      {"act", "yes", "invalid_request", false},
      {"get", "yes", "", false},
      {"get", true, "", false},
      {"status", {{"any", 1}}, "", false},
  };
  for (const auto& c : cases) {
    Json request = envelope(c.method);
    request["includeOccluder"] = c.value;
    Request r;
    EXPECT_EQ(failureCode([&] { r = decoded(request); }), c.code) << c.method << " " << c.value;
    if (c.code.empty()) {
      EXPECT_EQ(r.includeOccluder, c.includeOccluder) << c.method << " " << c.value;
    }
  }
}

// Every integer field follows one rule: a JSON integer, or a real without a fraction,
// within the field's range. Reals beyond 64 bits must fail rather than wrap.
TEST(WireRequest, AppliesOneIntegerRuleToEveryIntegerField) {
  struct Case {
    const char* field;
    const char* number;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"v", "1.0", true},
      {"v", "1.5", false},
      {"v", "1e20", false},
      {"v", "-1e20", false},
      {"v", "9223372036854775807", true},
      {"v", "9223372036854775808", false},
      {"v", "18446744073709551615", false},
      {"v", "9223372036854775808.0", false},
      {"v", "-9223372036854775808", true},
      {"budgetMs", "5.0", true},
      {"budgetMs", "-0.0", true},
      {"budgetMs", "5.25", false},
      {"budgetMs", "1e300", false},
      {"budgetMs", "true", false},
      {"budgetMs", "\"5\"", false},
      {"queueWaitMs", "60000.0", true},
      {"queueWaitMs", "1e20", false},
      {"window", "7.0", true},
      {"window", "4294967295", true},
      {"window", "4294967296", false},
      {"window", "4294967296.0", false},
      {"window", "-1", false},
      {"window", "0.5", false},
      {"window", "1e20", false},
      {"windows", "[3.0]", true},
      {"windows", "[-1]", false},
      {"windows", "[4294967296]", false},
      {"element", "-5.0", true},
      {"element", "1e20", false},
      {"afterRevision", "2.0", true},
      {"afterRevision", "1e19", false},
  };
  for (const auto& c : cases) {
    const std::string field = c.field;
    std::string bytes;
    if (field == "v") {
      bytes = std::string(R"({"id":"r","method":"status","v":)") + c.number + "}";
    } else if (field == "budgetMs" || field == "queueWaitMs") {
      bytes = std::string(R"({"v":1,"id":"r","method":"status",")") + field + "\":" + c.number + "}";
    } else {
      bytes = std::string(R"({"v":1,"id":"r","method":"status","params":{")") + field + "\":" +
              c.number + "}}";
    }
    EXPECT_EQ(decodeCode(bytes), c.decodes ? "" : "invalid_request") << field << " " << c.number;
  }
  EXPECT_EQ(Wire::request(R"({"v":1.0,"id":"r","method":"status","params":{"window":7.0}})").params->window, 7U);
}

TEST(WireRequest, BoundsQueueWaitAndLeavesBudgetToTheWindowChecks) {
  struct Case {
    const char* key;
    Json value;
    bool decodes;
    std::optional<int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"queueWaitMs", 0, false, std::nullopt},
      {"queueWaitMs", 1, true, 1},
      {"queueWaitMs", 60000, true, 60000},
      {"queueWaitMs", 60001, false, std::nullopt},
      {"queueWaitMs", -1, false, std::nullopt},
      {"queueWaitMs", nullptr, true, std::nullopt},
      {"budgetMs", 0, true, 0},
      {"budgetMs", -7, true, -7},
      {"budgetMs", 60001, true, 60001},
      {"budgetMs", nullptr, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Json request = envelope("status");
    request[c.key] = c.value;
    Request r;
    EXPECT_EQ(failureCode([&] { r = decoded(request); }), c.decodes ? "" : "invalid_request")
        << c.key << " " << c.value;
    if (!c.decodes) continue;
    const auto& got = std::string(c.key) == "queueWaitMs" ? r.queueWaitMs : r.budgetMs;
    EXPECT_EQ(got, c.expected) << c.key << " " << c.value;
  }
}

TEST(Request, WindowBudgetDefaultsForActAndDropsOutOfRangeBudgets) {
  struct Case {
    const char* method;
    Json budgetMs;
    std::optional<int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"act", nullptr, 9500},   {"get", nullptr, std::nullopt}, {"act", 1, 1},
      {"get", 60000, 60000},    {"act", 0, std::nullopt},       {"get", 60001, std::nullopt},
      {"act", -1, std::nullopt}, {"status", 500, 500},
  };
  for (const auto& c : cases) {
    Json request = envelope(c.method);
    request["budgetMs"] = c.budgetMs;
    EXPECT_EQ(decoded(request).windowBudgetMs(), c.expected) << c.method << " " << c.budgetMs;
  }
}

struct ValidationCase {
  const char* name;
  Json request;
  bool passes;
};

Json withBudget(Json request, Json budget) {
  request["budgetMs"] = std::move(budget);
  return request;
}

TEST(Request, ValidateWindowFieldsAppliesEachMethodsRules) {
  const Json readAll = {{"binding", "b"}, {"windows", {1}}, {"requireAll", true}};
  const Json get = {{"window", 7}};
  const Json act = {{"window", 7}, {"steps", steps(1)}};
  const std::vector<ValidationCase> cases = {
      {"windows without params", envelope("windows"), true},
      {"windows with an application", envelope("windows", {{"application", "Notes"}}), true},
      {"windows with a binding", envelope("windows", {{"binding", "b"}}), false},

      {"bind", envelope("bind", {{"bundleId", "com.example.app"}}), true},
      {"bind with instance and windows", envelope("bind", {{"bundleId", "a"}, {"instanceId", std::string(64, '1')}, {"windows", {1, 2}}}), true},
      {"bind without params", envelope("bind"), false},
      {"bind without bundleId", envelope("bind", {{"windows", {1}}}), false},
      {"bind with an empty bundleId", envelope("bind", {{"bundleId", ""}}), false},
      {"bind with a bundleId of 256 bytes", envelope("bind", {{"bundleId", std::string(256, 'a')}}), true},
      {"bind with a bundleId of 257 bytes", envelope("bind", {{"bundleId", std::string(257, 'a')}}), false},
      {"bind with a space", envelope("bind", {{"bundleId", "com.example app"}}), false},
      {"bind with a tab", envelope("bind", {{"bundleId", "com.example\tapp"}}), false},
      {"bind with a line feed", envelope("bind", {{"bundleId", "com.example\napp"}}), false},
      {"bind with a zero byte", envelope("bind", {{"bundleId", std::string("com.example\0app", 15)}}), false},
      {"bind with a next line (U+0085)", envelope("bind", {{"bundleId", "com.example\u0085app"}}), false},
      {"bind with a no-break space (Zs)", envelope("bind", {{"bundleId", "com.example\u00A0app"}}), false},
      {"bind with an ideographic space (Zs)", envelope("bind", {{"bundleId", "com.example\u3000app"}}), false},
      {"bind with a line separator (Zl)", envelope("bind", {{"bundleId", "com.example\u2028app"}}), false},
      {"bind with a non-space character beyond ASCII", envelope("bind", {{"bundleId", "com.\u00E9xample"}}), true},
      {"bind with an empty instanceId", envelope("bind", {{"bundleId", "a"}, {"instanceId", ""}}), false},
      {"bind with an instanceId of 65 bytes", envelope("bind", {{"bundleId", "a"}, {"instanceId", std::string(65, '1')}}), false},
      {"bind with a window", envelope("bind", {{"bundleId", "a"}, {"window", 1}}), false},

      {"readWindows", envelope("readWindows", readAll), true},
      {"readWindows without params", envelope("readWindows"), false},
      {"readWindows without binding", envelope("readWindows", {{"windows", {1}}, {"requireAll", true}}), false},
      {"readWindows without windows", envelope("readWindows", {{"binding", "b"}, {"requireAll", false}}), false},
      {"readWindows without requireAll", envelope("readWindows", {{"binding", "b"}, {"windows", {1}}}), false},
      {"readWindows with an empty window list", envelope("readWindows", {{"binding", "b"}, {"windows", Json::array()}, {"requireAll", true}}), true},

      {"unbind without params", envelope("unbind"), true},
      {"unbind with a binding", envelope("unbind", {{"binding", "b"}}), true},
      {"unbind with a window", envelope("unbind", {{"window", 1}}), false},

      {"get", envelope("get", get), true},
      {"get without binding, with element and screenshot", envelope("get", {{"window", 7}, {"element", 1}, {"screenshot", true}}), true},
      {"get without params", envelope("get"), false},
      {"get without window", envelope("get", {{"binding", "b"}}), false},
      {"get with window 0", envelope("get", {{"window", 0}}), false},
      {"get with element 0", envelope("get", {{"window", 7}, {"element", 0}}), false},
      {"get with a negative element", envelope("get", {{"window", 7}, {"element", -1}}), false},
      {"get with steps", envelope("get", {{"window", 7}, {"steps", steps(1)}}), false},

      {"act with 1 step", envelope("act", act), true},
      {"act with 32 steps", envelope("act", {{"window", 7}, {"steps", steps(32)}}), true},
      {"act with 33 steps", envelope("act", {{"window", 7}, {"steps", steps(33)}}), false},
      {"act with no steps", envelope("act", {{"window", 7}, {"steps", Json::array()}}), false},
      {"act without steps", envelope("act", get), false},
      {"act without window", envelope("act", {{"steps", steps(1)}}), false},
      {"act with element 0", envelope("act", {{"window", 7}, {"element", 0}, {"steps", steps(1)}}), false},
      {"act with a window list", envelope("act", {{"window", 7}, {"windows", {1}}, {"steps", steps(1)}}), false},

      {"window list of 64", envelope("bind", {{"bundleId", "a"}, {"windows", [] { Json w = Json::array(); for (int i = 1; i <= 64; ++i) w.push_back(i); return w; }()}}), true},
      {"window list of 65", envelope("bind", {{"bundleId", "a"}, {"windows", [] { Json w = Json::array(); for (int i = 1; i <= 65; ++i) w.push_back(i); return w; }()}}), false},
      {"window list with 0", envelope("bind", {{"bundleId", "a"}, {"windows", {0}}}), false},
      {"window list with a repeat", envelope("bind", {{"bundleId", "a"}, {"windows", {1, 1}}}), false},
      {"window list with a distant repeat", envelope("readWindows", {{"binding", "b"}, {"windows", {5, 2, 9, 5}}, {"requireAll", true}}), false},
      {"window list with 0 on readWindows", envelope("readWindows", {{"binding", "b"}, {"windows", {0}}, {"requireAll", true}}), false},

      {"budget 1", withBudget(envelope("get", get), 1), true},
      {"budget 60000", withBudget(envelope("get", get), 60000), true},
      {"budget 0", withBudget(envelope("get", get), 0), false},
      {"budget 60001", withBudget(envelope("act", act), 60001), false},
      {"budget 0 on unbind", withBudget(envelope("unbind"), 0), false},
      {"budget 0 on status", withBudget(envelope("status"), 0), true},

      {"status with any params", envelope("status", {{"window", 0}, {"anything", 1}}), true},
      {"access_status with afterRevision", envelope("access_status", {{"afterRevision", 3}}), true},
  };
  for (const auto& c : cases) {
    const Request r = decoded(c.request);
    EXPECT_EQ(failureCode([&] { r.validateWindowFields(); }), c.passes ? "" : "invalid_request")
        << c.name;
  }
}

TEST(Request, UnknownParamsKeyPassesOnStatusAndFailsOnEveryWindowMethod) {
  const std::vector<std::pair<std::string, Json>> valid = {
      {"windows", Json::object()},
      {"bind", {{"bundleId", "a"}}},
      {"readWindows", {{"binding", "b"}, {"windows", {1}}, {"requireAll", true}}},
      {"unbind", Json::object()},
      {"get", {{"window", 7}}},
      {"act", {{"window", 7}, {"steps", steps(1)}}},
  };
  for (const auto& entry : valid) {
    const std::string& method = entry.first;
    const Json& params = entry.second;
    EXPECT_EQ(failureCode([&] { decoded(envelope(method, params)).validateWindowFields(); }), "")
        << method;
    Json extended = params;
    extended["colour"] = "blue";
    EXPECT_EQ(failureCode([&] { decoded(envelope(method, extended)).validateWindowFields(); }),
              "invalid_request")
        << method;
  }
  EXPECT_EQ(failureCode([&] { decoded(envelope("status", {{"colour", "blue"}})).validateWindowFields(); }), "");
}

TEST(RequestValue, DecodesTextThenBooleanThenFiniteNumber) {
  using Kind = Request::Value::Kind;
  struct Case {
    const char* name;
    Json json;
    std::optional<Kind> kind;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"text", "abc", Kind::text},
      {"empty text", "", Kind::text},
      {"text of 16384 bytes", std::string(16384, 'x'), Kind::text},
      {"text of 16385 bytes", std::string(16385, 'x'), std::nullopt},
      {"text of 5462 three-byte characters (16386 bytes)", repeated("\u3042", 5462), std::nullopt},
      {"digits in a string stay text", "2", Kind::text},
      {"true", true, Kind::checked},
      {"false", false, Kind::checked},
      {"integer", 2, Kind::number},
      {"real", 1.5, Kind::number},
      {"unsigned beyond signed range", std::numeric_limits<uint64_t>::max(), Kind::number},
      {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {"array", {1}, std::nullopt},
      {"object", Json::object(), std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<Request::Value> value;
    const std::string code = failureCode([&] { value = Request::Value::decode(c.json); });
    if (!c.kind) {
      EXPECT_EQ(code, "invalid_request") << c.name;
      continue;
    }
    ASSERT_EQ(code, "") << c.name;
    EXPECT_EQ(value->kind(), *c.kind) << c.name;
  }
  EXPECT_EQ(*Request::Value::decode("abc").text(), "abc");
  EXPECT_EQ(Request::Value::decode(true).checked(), true);
  EXPECT_EQ(Request::Value::decode(2).number(), 2.0);
  EXPECT_EQ(Request::Value::decode(1.5).number(), 1.5);
}

}  // namespace
}  // namespace velm::link
