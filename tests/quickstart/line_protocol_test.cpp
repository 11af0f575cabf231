#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.hpp"
#include "quick-start/emit.hpp"
#include "quick-start/line_reader.hpp"
#include "tests/quickstart/child_program.hpp"

namespace velm::quickstart {
namespace {

using platform::Json;
using platform::parseJson;

std::vector<std::string> types(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  for (const Json& message : messages) out.push_back(message.value("type", "?"));
  return out;
}

TEST(LineReader, SplitsReadsIntoObjectsAndDropsWhatIsNotAnObject) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"two lines in one read", {"{\"type\":\"a\"}\n{\"type\":\"b\"}\n"}, {"a", "b"}},
      {"one line over three reads", {"{\"ty", "pe\":", "\"a\"}\n"}, {"a"}},
      {"blank line", {"\n{\"type\":\"a\"}\n"}, {"a"}},
      {"top-level array", {"[{\"type\":\"x\"}]\n{\"type\":\"a\"}\n"}, {"a"}},
      {"syntax error", {"{\"type\":\"x\",}\n{\"type\":\"a\"}\n"}, {"a"}},
      {"a string, a number, null", {"\"a\"\n5\nnull\n{\"type\":\"a\"}\n"}, {"a"}},
      {"invalid UTF-8", {"{\"type\":\"\xff\"}\n{\"type\":\"a\"}\n"}, {"a"}},
      {"no line feed yet", {"{\"type\":\"a\"}"}, {}},
  };
  for (const Case& c : cases) {
    LineReader reader;
    std::vector<Json> got;
    for (const std::string& read : c.reads) {
      for (Json& message : reader.feed(read)) got.push_back(std::move(message));
    }
    EXPECT_EQ(types(got), c.expected) << c.name;
  }
}

TEST(LineReader, DropsALineLongerThanTheLimitAndReadsOn) {
  LineReader reader;
  const std::string block(1 << 20, ' ');
  // A runaway line, arriving in pieces; the buffer never holds more than the limit.
  EXPECT_TRUE(reader.feed("{\"type\":\"huge\",\"pad\":\"").empty());
  for (size_t sent = 0; sent <= LineReader::lineLimit; sent += block.size()) {
    EXPECT_TRUE(reader.feed(block).empty());
    EXPECT_LE(reader.buffer().size(), LineReader::lineLimit);
  }
  EXPECT_EQ(types(reader.feed("\"}\n{\"type\":\"after\"}\n")), std::vector<std::string>{"after"});
  EXPECT_TRUE(reader.buffer().empty());

  // A line just within the limit still counts.
  std::string fits = "{\"type\":\"fits\",\"pad\":\"";
  fits += std::string(LineReader::lineLimit - fits.size() - 2, 'x');
  fits += "\"}";
  ASSERT_EQ(fits.size(), LineReader::lineLimit);
  EXPECT_EQ(types(reader.feed(fits.substr(0, 100))), std::vector<std::string>{});
  EXPECT_EQ(types(reader.feed(fits.substr(100) + "\n")), std::vector<std::string>{"fits"});
}

TEST(Emit, WritesOneCompactObjectPerLineAndNothingForWhatCannotBeWritten) {
  const std::string text = line({{"type", "send"}, {"text", "a/b\nc"}, {"main", true}});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(parseJson(text.substr(0, text.size() - 1)),
            Json({{"type", "send"}, {"text", "a/b\nc"}, {"main", true}}));
  EXPECT_EQ(line({{"type", "send"}, {"text", "\xff"}}), "");
}

// The program itself, without a display: it shows nothing and refuses pick mode, which it
// answers with one "visible" line, so every handled "pick" is seen on its output.
TEST(QuickStartProgram, AnswersLinesInOrderAcrossReadsAndExitsAtEndOfInput) {
  testing::ChildProgram program;
  ASSERT_TRUE(program.started());
  // Written before "ready" arrives: handled after start-up, in order.
  program.write("\n[1]\n{oops\n{\"type\":\"pick\"}\n{\"type\":\"pi");

  const auto ready = program.readLine();
  ASSERT_TRUE(ready);
  EXPECT_EQ(parseJson(*ready), Json({{"type", "ready"}}));
  const Json refused = {{"type", "visible"}, {"visible", false}, {"key", false}, {"pick", false}};
  const auto first = program.readLine();
  ASSERT_TRUE(first);
  EXPECT_EQ(parseJson(*first), refused);
  // The split line is handled once, when its line feed arrives.
  EXPECT_FALSE(program.readLine(std::chrono::milliseconds(200)));
  program.write("ck\"}\n{\"type\":\"hide\"}\n{\"type\":\"nope\"}\n{\"type\":7}\n");
  const auto second = program.readLine();
  ASSERT_TRUE(second);
  EXPECT_EQ(parseJson(*second), refused);

  program.write("{\"type\":\"pick\"");  // a partial line is discarded at the end
  program.closeInput();
  EXPECT_EQ(program.rest(), "");
  EXPECT_EQ(program.wait(), 0);
}

TEST(QuickStartProgram, EndOfInputAtOnceExitsWithNothingButReady) {
  testing::ChildProgram program;
  ASSERT_TRUE(program.started());
  program.closeInput();
  const std::string all = program.rest();
  EXPECT_EQ(all, "{\"type\":\"ready\"}\n");
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace velm::quickstart
