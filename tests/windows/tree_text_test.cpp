#include "computer-use/windows/tree_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tests/support/failure_code.hpp"

namespace velm::windows {
namespace {

using platform::Json;

TEST(TreeLine, WritesSortedCompactFieldsAfterIndentNumberAndRole) {
  const Json fields = {{"title", "Save"}, {"actions", Json::array({"AXPress"})}, {"settable", true}};
  EXPECT_EQ(treeLine(7, "AXButton", fields, 2),
            R"(    7 AXButton {"actions":["AXPress"],"settable":true,"title":"Save"})");
  EXPECT_EQ(treeLine(1, "AXWindow", Json{{"actions", Json::array()}}, 0),
            R"(1 AXWindow {"actions":[]})");
}

TEST(TreeLine, EscapesEveryCharacterThatReadsAsALineBreak) {
  const struct {
    std::string title;
    std::string written;
  } cases[] = {
      {"a/b", R"("a\/b")"},
      {"a\nb", R"("a\nb")"},
      {"a\u2028b\u2029c\u0085d", R"("a\u2028b\u2029c\u0085d")"},
      {"\u00e9\u2027", "\"\u00e9\u2027\""},  // neighbours of the three stay as UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(treeLine(3, "AXStaticText", Json{{"title", c.title}}, 0),
              "3 AXStaticText {\"title\":" + c.written + "}");
  }
}

TEST(TreeLine, RefusesFieldsTheWriterCannotWrite) {
  EXPECT_THROW((void)treeLine(1, "AXSlider", Json{{"value", std::string("\xff")}}, 0),
               platform::JsonWriteError);
}

// The reader writes lines straight from typed fields; they must be the writer's bytes for
// the same field object, escapes and number forms included.
TEST(TreeLine, TypedFieldsWriteTheFieldObjectsBytes) {
  const auto json = [](const TreeLineFields& fields) {
    Json object = {{"actions", fields.actions}};
    if (fields.description) object["description"] = *fields.description;
    if (fields.settable) object["settable"] = true;
    if (fields.title) object["title"] = *fields.title;
    std::visit([&](const auto& value) {
      if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::monostate>) {
        object["value"] = value;
      }
    }, fields.value);
    if (fields.valueTruncated) object["valueTruncated"] = true;
    return object;
  };
  std::vector<TreeLineFields> cases(10);
  cases[1].actions = {"AXPress", "AX\"Raise\"", "a/b\\c"};
  cases[2].description = "line\nfeed\ttab\x01";
  cases[2].settable = true;
  cases[3].title = "a\u2028b\u2029c\u0085d \u00e9\u2027 \xF0\x9F\x98\x80";
  cases[3].value = std::string("v\u2028");
  cases[3].valueTruncated = true;
  cases[4].value = true;
  cases[5].value = false;
  cases[6].value = int64_t{-9007199254740993};
  cases[7].value = 0.1;
  cases[8].value = -0.0;
  cases[9].value = 1e300;
  cases[9].title = "";
  cases[9].description = "";
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(treeLine(12, "AXCell", cases[i], 3), treeLine(12, "AXCell", json(cases[i]), 3))
        << "case " << i;
  }

  TreeLineFields invalid;
  invalid.actions = {"\xff"};
  EXPECT_THROW((void)treeLine(1, "AXButton", invalid, 0), platform::JsonWriteError);
  invalid.actions.clear();
  invalid.value = std::numeric_limits<double>::infinity();
  EXPECT_THROW((void)treeLine(1, "AXSlider", invalid, 0), platform::JsonWriteError);
}

TEST(TreeLineCost, CountsTheLineAsAJsonStringPlusTwo) {
  EXPECT_EQ(treeLineCost("1 AXWindow {}"), 13u + 2 + 2);
  // `\/` becomes `\\\/`, `"` becomes `\"`.
  EXPECT_EQ(treeLineCost(R"(1 X {"title":"\/"})"), 18u + 2 + 4 + 2 + 2);
  EXPECT_EQ(treeLineCost("\u00e9"), 2u + 2 + 2);
}

TEST(ObservedTextValue, CutsByScalarsOrByBytesWhenExpanded) {
  const std::string wide160(160, 'x');
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(observedTextValue(wide160, false), std::make_pair(wide160, false));
  EXPECT_EQ(observedTextValue(wide160 + "y", false), std::make_pair(wide160, true));
  std::string scalars;
  for (int i = 0; i < 161; ++i) scalars += emoji;
  const auto [cut, truncated] = observedTextValue(scalars, false);
  EXPECT_EQ(cut.size(), 160u * 4);
  EXPECT_TRUE(truncated);

  const std::string fits(16384, 'a');
  EXPECT_EQ(observedTextValue(fits, true), std::make_pair(fits, false));
  // A four-byte scalar across byte 16384 is left out whole.
  const std::string crossing = std::string(16382, 'a') + emoji;
  EXPECT_EQ(observedTextValue(crossing, true), std::make_pair(std::string(16382, 'a'), true));
  EXPECT_EQ(observedTextValue(fits + "b", true), std::make_pair(fits, true));
}

TEST(UsableRole, RefusesEmptyRolesAndAnyWhiteSpaceOrLineBreak) {
  EXPECT_TRUE(isUsableRole("AXButton"));
  EXPECT_TRUE(isUsableRole("AX\u00e9"));
  for (const char* role : {"", "AX Button", "AX\tB", "AX\rB", "AX\u00a0B", "AX\u2028B",
                           "AX\u2029B", "AX\u0085B", "AX\u3000B", "\xff"}) {
    EXPECT_FALSE(isUsableRole(role)) << role;
  }
}

TEST(ObservedElement, ResolvesOnlyKnownBelongingNumbersBeforeExpiry) {
  const std::map<int64_t, int> refs = {{4, 40}, {5, 50}};
  const auto belongs = [](int e) { return e != 50; };
  EXPECT_EQ(observedElement(4, refs, 115.0, 114.999, belongs), 40);
  for (const auto& read : std::initializer_list<std::pair<int64_t, double>>{
           {4, 115.0}, {6, 100.0}, {5, 100.0}}) {
    // clang 14 cannot capture structured bindings in a lambda: the pair is taken whole.
    EXPECT_EQ(tests::failureCode(
                  [&] { (void)observedElement(read.first, refs, 115.0, read.second, belongs); }),
              "element_unavailable")
        << read.first << " at " << read.second;
  }
}

}  // namespace
}  // namespace velm::windows
