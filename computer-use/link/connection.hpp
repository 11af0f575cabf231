// One host link's socket: framed reads on the serve thread, writes in order with a bounded
// backlog, a live check (peer identity, exiting mark, socket state) before every write, and
// shutdown at the end. Plus the two raw descriptor helpers.
//
// Writes: one writer at a time, in order of submission. A frame sent while no write is
// under way goes out from the sender's own thread when the socket takes it at once (the
// live check first, as for every write); whatever waits, or a frame the socket does not
// take whole, is written by the serial writer queue. Failures of queued writes are always
// handled there, so a sender never ends the link from inside its own call. With an extra
// liveness predicate every frame goes through the writer queue: the predicate may wait.
//
// Reads: the serve thread reads what the socket has, so one read takes in several
// pipelined frames; the bytes past the frame wait in the connection for the next one.
//
// Writes never raise SIGPIPE: every send passes MSG_NOSIGNAL (Linux has no per-socket
// switch for it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer-use/common/admission.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/link/request.hpp"
#include "computer-use/link/wire_frame.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::link {

// What the writes wait on: the clock of the 2 s budget of one frame and the wait for room
// in the socket buffer (the default polls for POLLOUT for at most the given limit).
struct SocketTiming {
  const platform::Clock* clock = &platform::systemClock();
  std::function<void(int fd, platform::Duration limit)> awaitWritable;
};

// Reads exactly `count` bytes, blocking; EINTR is retried. Fails with "connection_closed"
// at end of stream or on any other read error (bytes already read are dropped).
[[nodiscard]] std::string readBytes(int32_t fd, size_t count);

// Writes every byte without blocking (MSG_DONTWAIT | MSG_NOSIGNAL), waiting at most 50 ms
// at a time for room, within 2 s for the whole buffer. Fails with "connection_closed" past
// that budget, when send returns 0 or fails other than with EINTR or EAGAIN.
void sendBytes(int32_t fd, std::string_view bytes, const SocketTiming& timing = SocketTiming());
// sendBytes for a frame's head and tail, gathered into each send as they lie in memory.
void sendFrame(int32_t fd, const Wire::Frame& frame, const SocketTiming& timing = SocketTiming());

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // An extra liveness predicate consulted by every live check.
  using Intact = std::function<bool()>;

  static constexpr int64_t frameBacklog = 16;
  // One full binary tail and two full JSON parts.
  [[nodiscard]] static int64_t byteBacklog();

  // Takes ownership of `fd` (closed when the connection is destroyed). Fails with
  // "socket_unavailable", after closing `fd`, when it is not a usable socket.
  [[nodiscard]] static std::shared_ptr<Connection> make(int32_t fd, Peer peer,
                                                        std::shared_ptr<Admission> admission,
                                                        Intact intact = {},
                                                        SocketTiming timing = SocketTiming());
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] const Peer& peer() const { return peer_; }
  [[nodiscard]] const std::shared_ptr<Admission>& admission() const { return admission_; }
  [[nodiscard]] int32_t descriptor() const { return fd_; }

  // Serve thread only. Reads one frame and returns its JSON body; a host frame has no
  // binary tail. Fails with "connection_closed", "invalid_frame" or "frame_limit".
  [[nodiscard]] std::string nextBody();
  // nextBody(), decoded; also fails with "invalid_request".
  [[nodiscard]] Request next();

  // Any thread. Queues one whole frame and returns at once (having written it, when the
  // socket took it without waiting). When 16 frames or byteBacklog() bytes (this frame
  // included) would be pending, ends the link and fails with "connection_closed". A
  // queued write that fails its live check or the write ends the link; its failure goes
  // nowhere else.
  void send(Wire::Frame frame) EXCLUDES(output_);
  // Serve thread, before it reads the next request. Returns once the backlog has room for
  // one more reply of the largest JSON part; when it has none within the 2 s a frame may
  // take, the host is not reading: ends the link and fails with "connection_closed". A
  // host that reads its replies while it pipelines requests thus keeps its link.
  void awaitRoom() EXCLUDES(output_);
  // Any thread but the writer queue. Writes one frame after everything queued before it.
  // A failed live check ends the link and is passed on; a failed write is passed on
  // ("connection_closed") without ending the link. Outside the backlog.
  void sendNow(const Wire::Frame& frame) EXCLUDES(output_);
  // Any thread but the writer queue. Returns once every write queued before it has run.
  void flush() EXCLUDES(output_);

  // checkLive(true); on failure ends the link with the failure's code and passes it on.
  void verify();
  // Fails with "process_identity_changed" (the peer was replaced) or "connection_closed"
  // (exiting, not intact, socket error, hang-up, end of stream, or waiting input while
  // `allowInput` is false).
  void checkLive(bool allowInput);

  // Any thread, any number of times. Stops the link's admission with `reason` (the first
  // reason wins) and shuts the socket down: only the read side when the recorded reason is
  // a local stop, so a final frame can still go out; both sides otherwise.
  void end(const std::string& reason = "connection_closed");

  // For a locally stopped link, queues a final id-less error frame with `code` (outside
  // the backlog, without the live check, only the peer re-verified). A failure shuts both
  // sides. Does nothing for a link that is not locally stopped.
  void notifyLocalStop(const std::string& code) EXCLUDES(output_);

  // Frames accepted by send() and not yet written or dropped.
  [[nodiscard]] int64_t pendingFrames() const;
  [[nodiscard]] int64_t pendingBytes() const;

 private:
  // One write waiting for its turn.
  struct Outgoing {
    enum class Kind {
      queued,  // send(): counted in the backlog, failures end the link
      now,     // sendNow(): a caller waits for its outcome
      notice,  // notifyLocalStop(): only the peer re-verified
      mark,    // flush(): a caller waits for it to be reached
    };
    struct Outcome {
      bool finished = false;
      std::exception_ptr error;
    };
    Kind kind = Kind::queued;
    Wire::Frame frame;
    int64_t size = 0;
    std::string code;
    // now and mark: what the waiting caller reads, under output_.
    std::shared_ptr<Outcome> outcome;
    // A queued frame whose first bytes went out from the sender's thread: checked, and
    // with its budget running.
    size_t written = 0;
    std::optional<platform::TimePoint> deadline;
  };

  Connection(int32_t fd, Peer peer, std::shared_ptr<Admission> admission, Intact intact,
             SocketTiming timing);
  void write(const Wire::Frame& frame);
  // Serve thread: makes `count` bytes available at inboxBegin_.
  void fill(size_t count);
  // Who writes an item that was just submitted.
  enum class Turn {
    here,    // the submitting thread took the writer role; the item is still its own
    writer,  // the writer queue took the role and must be started; the item is queued
    behind,  // someone is writing; the item is queued behind
  };
  [[nodiscard]] Turn enqueue(Outgoing& item, bool here) REQUIRES(output_);
  void startWriter();
  // With the writer role: one pass of sends of a queued frame without waiting. False when
  // the frame still has to go through the writer queue (not taken whole, or the check or
  // the send failed).
  [[nodiscard]] bool writeAtOnce(Outgoing& item) EXCLUDES(output_);
  // With the writer role: runs one item to its end on the calling thread.
  void run(Outgoing& item) EXCLUDES(output_);
  // With the writer role, after the caller's own item: gives the role up when nothing
  // waits, else hands it to the writer queue.
  void passOn() EXCLUDES(output_);
  // The writer queue's item: runs the outbox until it is empty, then gives the role up.
  void drain() EXCLUDES(output_);
  void settle(const Outgoing& item, std::exception_ptr error) EXCLUDES(output_);
  void waitFor(const std::shared_ptr<Outgoing::Outcome>& outcome) EXCLUDES(output_);

  const int32_t fd_;
  const Intact intact_;
  const Peer peer_;
  const HeldIdentity heldPeer_;
  const std::shared_ptr<Admission> admission_;
  const SocketTiming timing_;
  const std::shared_ptr<platform::Queue> writer_;
  mutable platform::Mutex output_;
  int64_t pendingBytes_ GUARDED_BY(output_) = 0;
  int64_t pendingFrames_ GUARDED_BY(output_) = 0;
  // Writes not yet started, in order; never empty while nobody holds the writer role.
  std::deque<Outgoing> outbox_ GUARDED_BY(output_);
  // Someone (a sender's thread or the writer queue) is writing.
  bool writing_ GUARDED_BY(output_) = false;
  // Signalled whenever a write has been done or dropped.
  std::condition_variable_any progress_;

  // Serve thread only: bytes read from the socket and not yet taken.
  std::vector<char> inbox_;
  size_t inboxBegin_ = 0;
  size_t inboxEnd_ = 0;
};

}  // namespace velm::link
