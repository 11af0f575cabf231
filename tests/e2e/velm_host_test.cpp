// velm-host against small shell stand-ins for the agent, so that what it sends, prints,
// refuses and returns can be checked byte for byte.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "tests/e2e/host_process.hpp"

namespace velm::e2e {
namespace {

using platform::Json;
using platform::parseJson;
using ::testing::HasSubstr;
using ::testing::Not;

std::string bigEndian(uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  return bytes;
}

std::string header(uint32_t jsonLength, uint32_t binaryLength) {
  return bigEndian(jsonLength) + bigEndian(binaryLength);
}

std::string frame(std::string_view json, std::string_view tail = {}) {
  return header(static_cast<uint32_t>(json.size()), static_cast<uint32_t>(tail.size())) +
         std::string(json) + std::string(tail);
}

// A shell command that writes exactly these bytes to the link.
std::string writeToLink(std::string_view bytes) {
  std::string command = "printf '";
  for (const char c : bytes) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
    command += octal;
  }
  return command + "' >&3";
}

Outcome host(const std::vector<std::string>& options, const std::string& agentScript,
             const std::string& input = {}, RunOptions runOptions = {}) {
  std::vector<std::string> argv{hostBinary()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--", "/bin/sh", "-c", agentScript});
  runOptions.input = input;
  return run(argv, runOptions);
}

const std::string echoAgent = "exec cat <&3 >&3";

TEST(VelmHost, SendsEachLineAsOneFrameWithBigEndianLengthsAndNoTail) {
  // The stand-in prints the bytes of the first frame in hexadecimal on its standard
  // output, which velm-host hands to its own standard error.
  const Outcome outcome =
      host({"--timeout-ms", "5000"}, "head -c 18 <&3 | od -An -v -tx1 -w64", "{\"id\":\"a\"}\n");
  EXPECT_THAT(outcome.err, HasSubstr(" 00 00 00 0a 00 00 00 00 7b 22 69 64 22 3a 22 61 22 7d"));
  EXPECT_EQ(outcome.out, "");
}

TEST(VelmHost, PrintsEachFrameAsOneJsonLineAndEndsWhenTheAgentClosesAfterTheInput) {
  const std::vector<std::string> requests{R"({"id":"1","text":"a/b \u00fc \ud83d\ude00"})",
                                          R"({"id":"2","numbers":[1,2.5,-3,18446744073709551615]})",
                                          R"({"noId":true})"};
  std::string input;
  for (const std::string& request : requests) input += request + "\n";
  // The echo stand-in ends only when velm-host shuts its end of the link for writing.
  const Outcome outcome = host({"--timeout-ms", "5000"}, echoAgent, input);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Json> lines = jsonLines(outcome.out);
  ASSERT_EQ(lines.size(), requests.size()) << outcome.out;
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(lines[i], parseJson(requests[i]));
  EXPECT_EQ(outcome.err, "");
}

TEST(VelmHost, RefusesLinesThatAreNotJsonObjectsWithoutSendingThem) {
  const std::vector<std::string> refused{
      "not json",
      "[1,2]",
      R"("text")",
      R"({"id":"cut")",
      "{\"id\":\"\xff\"}",                                   // not UTF-8
      R"({"id":"a"} {"id":"b"})",                           // two values on one line
      R"({"id":")" + std::string(262144, 'x') + R"("})",  // longer than a frame may be
  };
  std::string input = "{\"id\":\"first\"}\n\n   \n";
  for (const std::string& line : refused) input += line + "\n";
  input += "{\"id\":\"last\"}";  // the last line needs no line feed

  const Outcome outcome = host({"--timeout-ms", "5000"}, echoAgent, input);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Json> lines = jsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 2u) << outcome.out;
  EXPECT_EQ(lines[0], Json({{"id", "first"}}));
  EXPECT_EQ(lines[1], Json({{"id", "last"}}));
  // Lines 2 and 3 are blank and skipped silently; the refused ones follow.
  EXPECT_THAT(outcome.err, Not(HasSubstr("input line 2 ")));
  EXPECT_THAT(outcome.err, Not(HasSubstr("input line 3 ")));
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_THAT(outcome.err, HasSubstr("input line " + std::to_string(4 + i) + " "));
  }
  EXPECT_THAT(outcome.err, HasSubstr("not sent"));
  EXPECT_THAT(outcome.err, Not(HasSubstr("input line " + std::to_string(4 + refused.size()) + " ")));
}

TEST(VelmHost, AnEventForTheRequestIsPrintedButIsNotItsReply) {
  const std::string request = R"({"id":"z","method":"get"})";
  const std::string event = R"({"v":1,"id":"z","event":"started"})";
  const Outcome outcome =
      host({"--timeout-ms", "300"},
           "head -c " + std::to_string(8 + request.size()) + " <&3 >/dev/null; " +
               writeToLink(frame(event)) + "; exec sleep 30",
           request + "\n");
  EXPECT_EQ(outcome.status, 124);
  EXPECT_THAT(outcome.err, HasSubstr("no reply to \"z\" within 300 ms"));
  const std::vector<Json> lines = jsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 1u) << outcome.out;
  EXPECT_EQ(lines[0], parseJson(event));
}

TEST(VelmHost, TheReplyWithTheRequestsIdLetsTheNextLineGo) {
  // The stand-in answers the first request after an event and an unrelated frame, then
  // echoes: the second request comes back only if velm-host sent it after that reply.
  const std::string first = R"({"id":"1"})";
  const Outcome outcome = host(
      {"--timeout-ms", "5000"},
      "head -c " + std::to_string(8 + first.size()) + " <&3 >/dev/null; " +
          writeToLink(frame(R"({"event":"started","id":"1"})") + frame(R"({"id":"other"})") +
                      frame(R"({"id":"1","ok":true})")) +
          "; exec cat <&3 >&3",
      first + "\n{\"id\":\"2\"}\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Json> lines = jsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 4u) << outcome.out;
  EXPECT_EQ(lines[2], Json({{"id", "1"}, {"ok", true}}));
  EXPECT_EQ(lines[3], Json({{"id", "2"}}));
}

class VelmHostTail : public ::testing::TestWithParam<bool> {};

TEST_P(VelmHostTail, ABinaryTailIsCountedAndWrittenToAFileOnlyWithAFolder) {
  const bool withFolder = GetParam();
  // Zero bytes and a line feed in the tail must not disturb the lines or the next frame.
  const std::string tail("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n", 17);
  const std::string folder = ::testing::TempDir() + "velm-host-tail-" +
                             std::to_string(::getpid()) + (withFolder ? "-with" : "-without");
  std::vector<std::string> options{"--timeout-ms", "5000"};
  if (withFolder) options.insert(options.end(), {"--png-dir", folder});

  const Outcome outcome =
      host(options, writeToLink(frame(R"({"id":"shot","ok":true})", tail) + frame(R"({"id":"next"})")));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Json> lines = jsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 2u) << outcome.out;
  EXPECT_EQ(lines[0]["tailBytes"], tail.size());
  EXPECT_EQ(lines[1], Json({{"id", "next"}}));
  if (!withFolder) {
    EXPECT_FALSE(lines[0].contains("tailPath"));
    return;
  }
  ASSERT_EQ(lines[0]["tailPath"], folder + "/frame-1.png");
  std::ifstream file(folder + "/frame-1.png", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, tail);
}

INSTANTIATE_TEST_SUITE_P(Folder, VelmHostTail, ::testing::Bool());

struct BadFrame {
  const char* name;
  std::string bytes;
  const char* complaint;
};

class VelmHostBadFrame : public ::testing::TestWithParam<BadFrame> {};

TEST_P(VelmHostBadFrame, AMalformedFrameEndsTheRunWithStatus125) {
  // The stand-in stays alive after its frame: velm-host must end it, not wait for it.
  const Outcome outcome =
      host({"--timeout-ms", "5000"}, writeToLink(GetParam().bytes) + "; exec sleep 30");
  EXPECT_EQ(outcome.status, 125) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr(GetParam().complaint));
  EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, VelmHostBadFrame,
    ::testing::Values(BadFrame{"EmptyJson", header(0, 0), "JSON length 0"},
                      BadFrame{"JsonOverTheLimit", header(262145, 0), "JSON length 262145"},
                      BadFrame{"TailOverTheLimit", header(2, 8388609) + "{}", "binary length 8388609"},
                      BadFrame{"NotJson", frame("{nope"), "not JSON"},
                      BadFrame{"NotAnObject", frame("[1]"), "not a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VelmHost, ALinkThatEndsInsideAFrameIsMalformed) {
  const Outcome outcome = host({"--timeout-ms", "5000"}, writeToLink(header(10, 0) + "{\"i"));
  EXPECT_EQ(outcome.status, 125) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("inside a frame"));
}

struct AgentEnd {
  const char* script;
  int status;
};

class VelmHostStatus : public ::testing::TestWithParam<AgentEnd> {};

TEST_P(VelmHostStatus, ExitsWithTheAgentsStatus) {
  const Outcome outcome = host({"--timeout-ms", "5000"}, GetParam().script, "{\"id\":\"1\"}\n");
  EXPECT_EQ(outcome.status, GetParam().status) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Ends, VelmHostStatus,
                         ::testing::Values(AgentEnd{"exit 0", 0}, AgentEnd{"exit 7", 7},
                                           AgentEnd{"kill -TERM $$", 128 + SIGTERM}));

TEST(VelmHost, AnAgentThatClosesBeforeReplyingIsReportedAndItsStatusKept) {
  const Outcome outcome =
      host({"--timeout-ms", "5000"}, "exit 3", "{\"id\":\"1\"}\n{\"id\":\"2\"}\n");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_THAT(outcome.err, HasSubstr("the agent closed the link"));
  EXPECT_EQ(outcome.out, "");
}

TEST(VelmHost, UsageErrorsAndAnAgentThatCannotStartHaveTheirOwnStatus) {
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{hostBinary()}, 2},
      {{hostBinary(), "--"}, 2},
      {{hostBinary(), "--frobnicate", "--", "/bin/true"}, 2},
      {{hostBinary(), "--timeout-ms", "0", "--", "/bin/true"}, 2},
      {{hostBinary(), "--timeout-ms", "12ms", "--", "/bin/true"}, 2},
      {{hostBinary(), "--timeout-ms", "99999999999", "--", "/bin/true"}, 2},
      {{hostBinary(), "--timeout-ms"}, 2},
      {{hostBinary(), "--", "/nonexistent/agent"}, 127},
  };
  for (const auto& entry : cases) {
    const Outcome outcome = run(entry.argv);
    EXPECT_EQ(outcome.status, entry.status) << ::testing::PrintToString(entry.argv);
    EXPECT_THAT(outcome.err, HasSubstr("velm-host: "));
  }
  const Outcome help = run({hostBinary(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: velm-host"));
}

TEST(VelmHost, TheAgentGetsTheSocketOnDescriptorThreeAndNoOtherInheritedDescriptor) {
  RunOptions options;
  options.strayDescriptor = 7;
  // `ls` lists the shell's descriptors, which are the ones the agent was started with.
  const Outcome outcome = host({"--timeout-ms", "5000"},
                               "ls /proc/$$/fd; readlink /proc/$$/fd/0 /proc/$$/fd/3", {}, options);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("0\n1\n2\n3\n/dev/null\nsocket:["));
  // The agent's standard output never mixes with the frames.
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
}  // namespace velm::e2e
