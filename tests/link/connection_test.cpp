#include "computer-use/link/connection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/wire.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "tests/support/failure_code.hpp"
#include "tests/support/gate.hpp"

namespace velm::link {
namespace {

using namespace std::chrono_literals;

using tests::failureCode;

std::string header(uint32_t json, uint32_t binary) {
  std::string bytes;
  for (uint32_t value : {json, binary}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  }
  return bytes;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(sent, 0);
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Reads what is readable on `fd` until end of stream.
std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

using tests::Gate;

// A connected socket pair: `host` is the test's end, the connection owns the other. The
// peer is this very process, so the peer check passes.
class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    host = fds[0];
    agent = fds[1];
    peer = Peer::sameUser(agent);
  }
  void TearDown() override {
    // Closing the host's end first makes every write still held fail its live check at
    // once instead of stalling on a full buffer.
    if (host >= 0) ::close(host);
    gate.open();
    if (connection) connection->flush();
    connection.reset();
  }

  Connection& open(Connection::Intact intact = {}, SocketTiming timing = SocketTiming()) {
    connection = Connection::make(agent, *peer, admission, std::move(intact), std::move(timing));
    return *connection;
  }
  // The writer holds every queued frame in its live check until `gate` opens.
  Connection& openHeld() {
    return open([this] {
      gate.wait();
      return true;
    });
  }

  int host = -1;
  int agent = -1;
  std::optional<Peer> peer;
  std::shared_ptr<Admission> admission = std::make_shared<Admission>();
  std::shared_ptr<Connection> connection;
  Gate gate;
};

TEST_F(ConnectionTest, SixteenFramesMayWaitAndTheSeventeenthEndsTheLink) {
  Connection& link = openHeld();
  for (int i = 0; i < 15; ++i) link.send("frame");
  EXPECT_EQ(link.pendingFrames(), 15);
  link.send("frame");
  EXPECT_EQ(link.pendingFrames(), 16);
  EXPECT_EQ(failureCode([&] { link.send("frame"); }), "connection_closed");
  EXPECT_EQ(admission->stopReason(), "connection_closed");
  EXPECT_EQ(link.pendingFrames(), 16);

  gate.open();
  link.flush();
  EXPECT_EQ(link.pendingFrames(), 0);
  EXPECT_EQ(link.pendingBytes(), 0);
  // The link ended before the held frames passed their live check: none was written.
  EXPECT_EQ(readToEnd(host), "");
}

struct ByteLimitCase {
  const char* name;
  int64_t overLimit;  // the second frame's size beyond what is left of the byte bound
  bool accepted;
};

class ConnectionByteLimitTest : public ConnectionTest,
                                public testing::WithParamInterface<ByteLimitCase> {};

TEST_P(ConnectionByteLimitTest, CountsTheNewFrameAgainstTheByteBound) {
  ASSERT_EQ(Connection::byteBacklog(), 8912896);
  Connection& link = openHeld();
  const std::string first(1000, 'a');
  link.send(first);
  const int64_t left = Connection::byteBacklog() - 1000;
  const std::string second(static_cast<size_t>(left + GetParam().overLimit), 'b');
  if (GetParam().accepted) {
    link.send(second);
    EXPECT_EQ(link.pendingBytes(), Connection::byteBacklog() + GetParam().overLimit);
    EXPECT_EQ(admission->stopReason(), std::nullopt);
  } else {
    EXPECT_EQ(failureCode([&] { link.send(second); }), "connection_closed");
    EXPECT_EQ(link.pendingBytes(), 1000);
    EXPECT_EQ(admission->stopReason(), "connection_closed");
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, ConnectionByteLimitTest,
                         testing::Values(ByteLimitCase{"Exactly", 0, true},
                                         ByteLimitCase{"OneLess", -1, true},
                                         ByteLimitCase{"OneMore", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  std::string sent;  // then the host closes its end, unless `keepOpen`
  bool keepOpen;
  std::string code;  // empty: the body comes back
  std::string body;
};

class ConnectionReadTest : public ConnectionTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ConnectionReadTest, ReadsOneFrameOrFailsWithItsCode) {
  const ReadCase& c = GetParam();
  Connection& link = open();
  writeAll(host, c.sent);
  if (!c.keepOpen) {
    ::close(host);
    host = -1;
  }
  std::string body;
  EXPECT_EQ(failureCode([&] { body = link.nextBody(); }), c.code);
  EXPECT_EQ(body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ConnectionReadTest,
    testing::Values(
        ReadCase{"WholeFrame", header(2, 0) + "{}" + header(3, 0), true, "", "{}"},
        ReadCase{"ClosedBeforeAnything", "", false, "connection_closed", ""},
        ReadCase{"ClosedMidHeader", header(2, 0).substr(0, 5), false, "connection_closed", ""},
        ReadCase{"ClosedMidBody", header(10, 0) + "{\"v\":", false, "connection_closed", ""},
        // Refused from the header alone: the read does not wait for a body that never comes.
        ReadCase{"HostFrameWithBinaryTail", header(2, 1), true, "frame_limit", ""},
        ReadCase{"EmptyJson", header(0, 0), true, "frame_limit", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The host pipelines: frames arrive in one burst, split at odd places, and one is larger
// than what a single read takes in. Each comes out whole, in order, and nothing of the
// next is lost.
TEST_F(ConnectionTest, PipelinedFramesComeOutOneAtATime) {
  Connection& link = open();
  const std::string large = "[\"" + std::string(200000, 'x') + "\"]";
  const std::vector<std::string> bodies = {"{}", "[1]", large, "{\"a\":2}", "[3]"};
  std::string stream;
  for (const std::string& body : bodies) {
    stream += header(static_cast<uint32_t>(body.size()), 0) + body;
  }
  std::thread writer([&] {
    // A burst, then the rest in pieces that end inside a header and inside a body.
    const size_t cuts[] = {30, 31, 5000, 150000, stream.size() - 9, stream.size()};
    size_t at = 0;
    for (const size_t cut : cuts) {
      writeAll(host, std::string_view(stream).substr(at, cut - at));
      at = cut;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (const std::string& body : bodies) EXPECT_EQ(link.nextBody(), body);
  writer.join();
  ::close(host);
  host = -1;
  EXPECT_EQ(failureCode([&] { (void)link.nextBody(); }), "connection_closed");
}

TEST_F(ConnectionTest, EndFromAnotherThreadWakesABlockedRead) {
  Connection& link = open();
  std::string code;
  std::thread reader([&] { code = failureCode([&] { (void)link.nextBody(); }); });
  // Give the reader time to block in read(); the outcome is the same if it has not yet.
  std::this_thread::sleep_for(50ms);
  link.end();
  reader.join();
  EXPECT_EQ(code, "connection_closed");
  EXPECT_EQ(admission->stopReason(), "connection_closed");
}

TEST_F(ConnectionTest, LocalStopKeepsTheWriteSideOpenForTheFinalNotice) {
  Connection& link = open();
  link.end("local_stop");
  link.end("connection_closed");
  EXPECT_EQ(admission->stopReason(), "local_stop");
  // The hub terminates the link's admission before the notice: ordinary writes now fail.
  admission->terminate();
  EXPECT_EQ(failureCode([&] { link.sendNow("late"); }), "connection_closed");
  link.notifyLocalStop("session_stopped");
  link.flush();
  ::shutdown(agent, SHUT_WR);  // what the hub does after the notice

  const std::string received = readToEnd(host);
  ASSERT_GE(received.size(), 8u);
  const auto [json, binary] = Wire::lengths(received.substr(0, 8), false);
  EXPECT_EQ(binary, 0u);
  ASSERT_EQ(received.size(), 8u + json);
  EXPECT_EQ(platform::parseJson(received.substr(8)),
            (platform::Json{{"v", 1},
                            {"id", nullptr},
                            {"ok", false},
                            {"error", {{"code", "session_stopped"}}}}));
}

TEST_F(ConnectionTest, EndOfALinkThatIsNotLocallyStoppedShutsBothSidesAndSendsNoNotice) {
  Connection& link = open();
  admission->stop("session_stopped");
  link.end();
  link.notifyLocalStop("session_stopped");
  link.flush();
  EXPECT_EQ(readToEnd(host), "");
  // Both sides are shut: the agent's end reads the end of stream too.
  EXPECT_EQ(failureCode([&] { (void)link.nextBody(); }), "connection_closed");
}

TEST_F(ConnectionTest, WritesKeepTheOrderOfSubmission) {
  Connection& link = open();
  link.send("one,");
  link.sendNow("two,");
  link.send("three");
  link.flush();
  ::shutdown(agent, SHUT_WR);
  EXPECT_EQ(readToEnd(host), "one,two,three");
}

// Several threads send at once while the host reads slowly, so frames go out now from a
// sender's own thread, now from the writer queue, some of them in several pieces. Each
// arrives whole, and every sender's frames in the order it sent them.
TEST_F(ConnectionTest, ConcurrentSendersKeepEveryFrameWholeAndInOrder) {
  // A small socket buffer: most frames do not fit at once.
  const int bufferSize = 16384;
  ASSERT_EQ(::setsockopt(agent, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize), 0);
  Connection& link = open();
  constexpr int senders = 4;
  constexpr int perSender = 150;
  auto frameOf = [](int sender, int n) {
    const std::string body = platform::writeJson(platform::Json{
        {"s", sender}, {"n", n}, {"pad", std::string(static_cast<size_t>((n * 7919) % 40000), 'p')}});
    return header(static_cast<uint32_t>(body.size()), 0) + body;
  };
  size_t expected = 0;
  for (int sender = 0; sender < senders; ++sender) {
    for (int n = 0; n < perSender; ++n) expected += frameOf(sender, n).size();
  }
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    int reads = 0;
    while (received.size() < expected) {
      const ssize_t got = ::read(host, buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<size_t>(got));
      if (++reads % 64 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([&, sender] {
      for (int n = 0; n < perSender; ++n) {
        // Keep within the backlog, whatever the other senders do meanwhile.
        while (link.pendingFrames() >= Connection::frameBacklog - senders) {
          std::this_thread::sleep_for(100us);
        }
        link.send(frameOf(sender, n));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  link.flush();
  reader.join();
  EXPECT_EQ(admission->stopReason(), std::nullopt);
  ASSERT_EQ(received.size(), expected);

  int next[senders] = {};
  size_t at = 0;
  while (at < received.size()) {
    const auto [json, binary] = Wire::lengths(received.substr(at, 8), false);
    ASSERT_EQ(binary, 0u);
    const platform::Json frame = platform::parseJson(received.substr(at + 8, json));
    const int sender = frame.at("s").get<int>();
    ASSERT_TRUE(sender >= 0 && sender < senders);
    EXPECT_EQ(frame.at("n").get<int>(), next[sender]);
    next[sender] = frame.at("n").get<int>() + 1;
    at += 8 + json;
  }
  for (int sender = 0; sender < senders; ++sender) EXPECT_EQ(next[sender], perSender);
}

// A frame whose live check fails as it is sent: the sender's call returns as ever, and
// the link ends with the check's code before the frame could go out.
TEST_F(ConnectionTest, AFrameToAHungUpHostEndsTheLinkWithoutFailingTheSender) {
  Connection& link = open();
  ::close(host);
  host = -1;
  EXPECT_EQ(failureCode([&] { link.send("frame"); }), "");
  link.flush();
  EXPECT_EQ(admission->stopReason(), "connection_closed");
  EXPECT_EQ(link.pendingFrames(), 0);
  EXPECT_EQ(link.pendingBytes(), 0);
}

TEST_F(ConnectionTest, QueuedWriteKeepsTheConnectionAliveUntilItIsWritten) {
  openHeld().send("still here");
  connection.reset();  // the queued item is now the only owner
  gate.open();
  // The descriptor closes after the write, so the host reads the frame, then the end.
  EXPECT_EQ(readToEnd(host), "still here");
}

// A host that stops reading: the socket buffer fills and every wait for room moves a
// manual clock by its slice, so the 2 s budget passes without sleeping.
class StalledPeerTest : public ConnectionTest {
 protected:
  SocketTiming stalledTiming() {
    SocketTiming timing;
    timing.clock = &clock;
    timing.awaitWritable = [this](int, platform::Duration limit) {
      ++waits;
      longestWait = std::max(longestWait, limit);
      clock.sleepFor(limit);
    };
    return timing;
  }

  platform::ManualClock clock;
  int waits = 0;
  platform::Duration longestWait{0};
  const std::string big = std::string(4 << 20, 'x');
};

TEST_F(StalledPeerTest, QueuedWriteGivesUpAfterTwoSecondsAndEndsTheLink) {
  Connection& link = open({}, stalledTiming());
  const platform::TimePoint start = clock.now();
  link.send(big);
  link.flush();
  EXPECT_EQ(admission->stopReason(), "connection_closed");
  EXPECT_EQ(link.pendingFrames(), 0);
  EXPECT_EQ(longestWait, 50ms);
  EXPECT_GE(clock.now() - start, 2s);
  EXPECT_LE(clock.now() - start, 2s + 50ms);
  EXPECT_GE(waits, 39);
}

TEST_F(StalledPeerTest, SynchronousWritePassesTheFailureOnWithoutEndingTheLink) {
  Connection& link = open({}, stalledTiming());
  EXPECT_EQ(failureCode([&] { link.sendNow(big); }), "connection_closed");
  EXPECT_EQ(admission->stopReason(), std::nullopt);
  EXPECT_GE(clock.now() - platform::TimePoint(std::chrono::hours(1)), 2s);
}

TEST_F(ConnectionTest, AFrameWithASharedTailArrivesWholeThroughPartialWrites) {
  Connection& link = open();
  const std::string head = header(5, 3 << 20) + "{\"a\":1}";
  auto tail = std::make_shared<std::string>(3 << 20, '\0');
  for (size_t i = 0; i < tail->size(); ++i) (*tail)[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  // Small reads leave the socket full most of the time, so the sends stop at every kind of
  // place: inside the head, at its end, inside the tail.
  std::thread reader([&] {
    char buffer[1000];
    while (received.size() < head.size() + tail->size()) {
      const ssize_t got = ::read(host, buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<size_t>(got));
    }
  });
  link.send(Wire::Frame(head, tail));
  link.flush();
  reader.join();
  EXPECT_EQ(received.size(), head.size() + tail->size());
  EXPECT_TRUE(received == head + *tail);
  EXPECT_EQ(admission->stopReason(), std::nullopt);
}

TEST_F(ConnectionTest, AwaitRoomReturnsOnceAQueuedFrameHasGone) {
  Connection& link = openHeld();
  for (int i = 0; i < 16; ++i) link.send("frame");
  std::thread opener([this] {
    std::this_thread::sleep_for(20ms);
    gate.open();
  });
  EXPECT_NO_THROW(link.awaitRoom());
  EXPECT_LT(link.pendingFrames(), 16);
  opener.join();
  EXPECT_EQ(admission->stopReason(), std::nullopt);
}

TEST_F(StalledPeerTest, AwaitRoomEndsALinkWhoseBacklogStaysFullForTwoSeconds) {
  Connection& link = open(
      [this] {
        gate.wait();
        return true;
      },
      stalledTiming());
  for (int i = 0; i < 16; ++i) link.send("frame");
  std::thread clockMover([this] {
    std::this_thread::sleep_for(20ms);
    clock.sleepFor(2s);
  });
  EXPECT_EQ(failureCode([&] { link.awaitRoom(); }), "connection_closed");
  clockMover.join();
  EXPECT_EQ(admission->stopReason(), "connection_closed");
}

TEST_F(ConnectionTest, WritingToAClosedPeerFailsWithoutSigpipe) {
  open();
  ::close(host);
  host = -1;
  // SIGPIPE keeps its default action here: a send without MSG_NOSIGNAL would end the test.
  EXPECT_EQ(failureCode([&] { sendBytes(agent, "frame"); }), "connection_closed");
  EXPECT_EQ(failureCode([&] { connection->sendNow("frame"); }), "connection_closed");
  EXPECT_EQ(admission->stopReason(), "connection_closed");
}

TEST_F(ConnectionTest, VerifyAcceptsWaitingInputAndEndsAHungUpLink) {
  Connection& link = open();
  writeAll(host, header(2, 0));
  EXPECT_EQ(failureCode([&] { link.verify(); }), "");
  EXPECT_EQ(failureCode([&] { link.checkLive(false); }), "connection_closed");
  EXPECT_EQ(admission->stopReason(), std::nullopt);

  ::close(host);
  host = -1;
  EXPECT_EQ(failureCode([&] { link.verify(); }), "connection_closed");
  EXPECT_EQ(admission->stopReason(), "connection_closed");
}

TEST_F(ConnectionTest, LiveCheckFailsForAFalsePredicateAndAnExitingAdmission) {
  bool intact = true;
  Connection& link = open([&] { return intact; });
  EXPECT_EQ(failureCode([&] { link.checkLive(true); }), "");
  intact = false;
  EXPECT_EQ(failureCode([&] { link.checkLive(true); }), "connection_closed");
  intact = true;
  admission->terminate("local_stop");
  EXPECT_EQ(failureCode([&] { link.checkLive(true); }), "connection_closed");
}

TEST_F(ConnectionTest, VerifyEndsTheLinkWhenThePeerWasReplaced) {
  Peer other = *peer;
  other.identity.seconds += 1;
  other.identity.generation.uniqueID += 1;
  connection = Connection::make(agent, other, admission);
  EXPECT_EQ(failureCode([&] { connection->verify(); }), "process_identity_changed");
  EXPECT_EQ(admission->stopReason(), "process_identity_changed");
}

TEST(ConnectionCreationTest, ANonSocketIsRefusedAndClosed) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Peer peer{};
  EXPECT_EQ(failureCode([&] {
              (void)Connection::make(fds[0], peer, std::make_shared<Admission>());
            }),
            "socket_unavailable");
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  ::close(fds[1]);
}

}  // namespace
}  // namespace velm::link
