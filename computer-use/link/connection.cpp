#include "computer-use/link/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/link/wire_request.hpp"

namespace velm::link {

using namespace std::chrono_literals;
using platform::MutexLock;

namespace {

constexpr platform::Duration frameBudget = 2s;
constexpr platform::Duration writableSlice = 50ms;
// What one read may take in: many pipelined requests; a larger frame grows it.
constexpr size_t inboxSize = 65536;

[[noreturn]] void closed() { throw Failure("connection_closed"); }

void pollWritable(int fd, platform::Duration limit) {
  pollfd entry{fd, POLLOUT, 0};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // Whatever poll reports, the caller simply tries the send again.
  (void)::poll(&entry, 1, static_cast<int>(millis));
}

}  // namespace

std::string readBytes(int32_t fd, size_t count) {
  std::string bytes;
  if (count == 0) return bytes;
  bytes.resize(count);
  size_t have = 0;
  while (have < count) {
    const ssize_t got = ::read(fd, bytes.data() + have, count - have);
    if (got > 0) {
      have += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      closed();
    }
  }
  return bytes;
}

namespace {

// One gathered send of what is left of `first` then `second` past `offset`, without
// waiting. Advances `offset`; false when the socket has no room. Fails with
// "connection_closed" when send returns 0 or fails other than with EINTR or EAGAIN.
bool sendOnce(int32_t fd, std::string_view first, std::string_view second, size_t& offset) {
  iovec parts[2];
  size_t count = 0;
  if (offset < first.size()) {
    parts[count++] = {const_cast<char*>(first.data() + offset), first.size() - offset};
  }
  if (!second.empty()) {
    const size_t skip = offset > first.size() ? offset - first.size() : 0;
    parts[count++] = {const_cast<char*>(second.data() + skip), second.size() - skip};
  }
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent > 0) {
    offset += static_cast<size_t>(sent);
    return true;
  }
  if (sent == 0) closed();
  if (errno == EINTR) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  closed();
}

// Writes what is left of `first` then `second` past `offset` by `deadline`, waiting for room
// at most 50 ms at a time.
void sendParts(int32_t fd, std::string_view first, std::string_view second,
               const SocketTiming& timing, size_t offset, platform::TimePoint deadline) {
  const size_t total = first.size() + second.size();
  while (offset < total) {
    if (!(timing.clock->now() < deadline)) closed();
    if (sendOnce(fd, first, second, offset)) continue;
    if (timing.awaitWritable) {
      timing.awaitWritable(fd, writableSlice);
    } else {
      pollWritable(fd, writableSlice);
    }
  }
}

}  // namespace

void sendBytes(int32_t fd, std::string_view bytes, const SocketTiming& timing) {
  if (bytes.empty()) return;
  sendParts(fd, bytes, {}, timing, 0, timing.clock->now() + frameBudget);
}

void sendFrame(int32_t fd, const Wire::Frame& frame, const SocketTiming& timing) {
  if (frame.size() == 0) return;
  sendParts(fd, frame.head, frame.tailBytes(), timing, 0, timing.clock->now() + frameBudget);
}

int64_t Connection::byteBacklog() {
  return static_cast<int64_t>(Wire::imageLimit) + 2 * static_cast<int64_t>(Wire::metadataLimit);
}

std::shared_ptr<Connection> Connection::make(int32_t fd, Peer peer,
                                             std::shared_ptr<Admission> admission, Intact intact,
                                             SocketTiming timing) {
  // Where another system switches SIGPIPE off per socket, every send here passes
  // MSG_NOSIGNAL instead; what remains of that step is making sure `fd` is a socket.
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    ::close(fd);
    throw Failure("socket_unavailable");
  }
  return std::shared_ptr<Connection>(new Connection(fd, std::move(peer), std::move(admission),
                                                    std::move(intact), std::move(timing)));
}

Connection::Connection(int32_t fd, Peer peer, std::shared_ptr<Admission> admission,
                       Intact intact, SocketTiming timing)
    : fd_(fd),
      intact_(std::move(intact)),
      peer_(std::move(peer)),
      heldPeer_(peer_.identity),
      admission_(std::move(admission)),
      timing_(std::move(timing)),
      writer_(platform::Queue::serial("velm.computer-use.writer")),
      inbox_(inboxSize) {}

Connection::~Connection() { ::close(fd_); }

void Connection::fill(size_t count) {
  while (inboxEnd_ - inboxBegin_ < count) {
    if (inbox_.size() - inboxBegin_ < count) {
      // Make room for all of it behind what is already here.
      std::memmove(inbox_.data(), inbox_.data() + inboxBegin_, inboxEnd_ - inboxBegin_);
      inboxEnd_ -= inboxBegin_;
      inboxBegin_ = 0;
      if (inbox_.size() < count) inbox_.resize(count);
    }
    const ssize_t got = ::read(fd_, inbox_.data() + inboxEnd_, inbox_.size() - inboxEnd_);
    if (got > 0) {
      inboxEnd_ += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      closed();
    }
  }
}

std::string Connection::nextBody() {
  fill(8);
  const auto [json, binary] =
      Wire::lengths(std::string_view(inbox_.data() + inboxBegin_, 8), true);
  (void)binary;  // always 0 for a frame from the host
  inboxBegin_ += 8;
  fill(json);
  std::string body(inbox_.data() + inboxBegin_, json);
  inboxBegin_ += json;
  if (inboxBegin_ == inboxEnd_) inboxBegin_ = inboxEnd_ = 0;
  return body;
}

Request Connection::next() { return Wire::request(nextBody()); }

Connection::Turn Connection::enqueue(Outgoing& item, bool here) {
  if (!writing_) {
    writing_ = true;
    if (here) return Turn::here;
    outbox_.push_back(std::move(item));
    return Turn::writer;
  }
  outbox_.push_back(std::move(item));
  return Turn::behind;
}

void Connection::startWriter() {
  // The item holds the connection: the destructor closes the descriptor, which must not
  // happen while a write is still waiting.
  writer_->async([self = shared_from_this()] { self->drain(); });
}

void Connection::send(Wire::Frame frame) {
  const auto size = static_cast<int64_t>(frame.size());
  Outgoing item;
  item.frame = std::move(frame);
  item.size = size;
  bool accepted = false;
  Turn turn = Turn::behind;
  {
    MutexLock hold(output_);
    if (pendingFrames_ < frameBacklog && pendingBytes_ + size <= byteBacklog()) {
      pendingBytes_ += size;
      pendingFrames_ += 1;
      accepted = true;
      turn = enqueue(item, !intact_);
    }
  }
  if (!accepted) {
    end("connection_closed");
    closed();
  }
  if (turn == Turn::writer) {
    startWriter();
  } else if (turn == Turn::here) {
    if (writeAtOnce(item)) {
      settle(item, nullptr);
      passOn();
    } else {
      // Still first in line: nobody else writes while this thread holds the role.
      {
        MutexLock hold(output_);
        outbox_.push_front(std::move(item));
      }
      startWriter();
    }
  }
}

bool Connection::writeAtOnce(Outgoing& item) {
  try {
    checkLive(true);
  } catch (...) {
    // The writer queue checks again and ends the link.
    return false;
  }
  item.deadline = timing_.clock->now() + frameBudget;
  const std::string_view head = item.frame.head;
  const std::string_view tail = item.frame.tailBytes();
  try {
    while (item.written < item.frame.size()) {
      if (!sendOnce(fd_, head, tail, item.written)) return false;
    }
  } catch (...) {
    // The writer queue's send fails too and ends the link.
    return false;
  }
  return true;
}

void Connection::run(Outgoing& item) {
  switch (item.kind) {
    case Outgoing::Kind::queued:
      // The item swallows its failures: the caller of send() has already returned.
      if (!item.deadline) {
        try {
          checkLive(true);
        } catch (const Failure& failure) {
          end(failure.code);
          settle(item, nullptr);
          return;
        } catch (...) {
          end("connection_closed");
          settle(item, nullptr);
          return;
        }
        item.deadline = timing_.clock->now() + frameBudget;
      }
      try {
        sendParts(fd_, item.frame.head, item.frame.tailBytes(), timing_, item.written,
                  *item.deadline);
      } catch (...) {
        end("connection_closed");
        ::shutdown(fd_, SHUT_RDWR);
      }
      settle(item, nullptr);
      return;
    case Outgoing::Kind::now: {
      std::exception_ptr error;
      try {
        checkLive(true);
        try {
          write(item.frame);
        } catch (...) {
          error = std::current_exception();
        }
      } catch (const Failure& failure) {
        end(failure.code);
        error = std::current_exception();
      } catch (...) {
        end("connection_closed");
        error = std::current_exception();
      }
      settle(item, error);
      return;
    }
    case Outgoing::Kind::notice:
      try {
        heldPeer_.verify();
        write(Wire::failure(std::nullopt, item.code));
      } catch (...) {
        ::shutdown(fd_, SHUT_RDWR);
      }
      return;
    case Outgoing::Kind::mark:
      settle(item, nullptr);
      return;
  }
}

void Connection::passOn() {
  bool waiting = false;
  {
    MutexLock hold(output_);
    waiting = !outbox_.empty();
    if (!waiting) writing_ = false;
  }
  if (waiting) startWriter();
}

void Connection::drain() {
  for (;;) {
    Outgoing item;
    {
      MutexLock hold(output_);
      if (outbox_.empty()) {
        writing_ = false;
        return;
      }
      item = std::move(outbox_.front());
      outbox_.pop_front();
    }
    run(item);
  }
}

void Connection::settle(const Outgoing& item, std::exception_ptr error) {
  {
    MutexLock hold(output_);
    if (item.kind == Outgoing::Kind::queued) {
      pendingBytes_ -= item.size;
      pendingFrames_ -= 1;
    }
    if (item.outcome) {
      item.outcome->finished = true;
      item.outcome->error = std::move(error);
    }
  }
  progress_.notify_all();
}

void Connection::waitFor(const std::shared_ptr<Outgoing::Outcome>& outcome) {
  MutexLock hold(output_);
  while (!outcome->finished) progress_.wait(output_);
}

void Connection::awaitRoom() {
  const platform::Clock& clock = *timing_.clock;
  const platform::TimePoint deadline = clock.now() + frameBudget;
  const int64_t replyBytes = static_cast<int64_t>(Wire::metadataLimit) + 8;
  {
    MutexLock hold(output_);
    while (pendingFrames_ >= frameBacklog || pendingBytes_ + replyBytes > byteBacklog()) {
      if (!(clock.now() < deadline)) break;
      // Slices of real time, the deadline on the connection's clock.
      progress_.wait_for(output_, writableSlice);
    }
    if (pendingFrames_ < frameBacklog && pendingBytes_ + replyBytes <= byteBacklog()) return;
  }
  end("connection_closed");
  closed();
}

void Connection::write(const Wire::Frame& frame) { sendFrame(fd_, frame, timing_); }

void Connection::sendNow(const Wire::Frame& frame) {
  assert(!writer_->isCurrent() && "sendNow() from the writer queue waits for itself");
  Outgoing item;
  item.kind = Outgoing::Kind::now;
  item.frame = frame;
  item.outcome = std::make_shared<Outgoing::Outcome>();
  const std::shared_ptr<Outgoing::Outcome> outcome = item.outcome;
  Turn turn = Turn::behind;
  {
    MutexLock hold(output_);
    turn = enqueue(item, true);
  }
  if (turn == Turn::here) {
    run(item);
    passOn();
  } else {
    if (turn == Turn::writer) startWriter();
    waitFor(outcome);
  }
  std::exception_ptr error;
  {
    MutexLock hold(output_);
    error = outcome->error;
  }
  if (error) std::rethrow_exception(error);
}

void Connection::flush() {
  assert(!writer_->isCurrent() && "flush() from the writer queue waits for itself");
  Outgoing item;
  item.kind = Outgoing::Kind::mark;
  item.outcome = std::make_shared<Outgoing::Outcome>();
  const std::shared_ptr<Outgoing::Outcome> outcome = item.outcome;
  {
    MutexLock hold(output_);
    // Nobody writing: everything queued before has run.
    if (!writing_) return;
    outbox_.push_back(std::move(item));
  }
  waitFor(outcome);
}

void Connection::verify() {
  try {
    checkLive(true);
  } catch (const Failure& failure) {
    end(failure.code);
    throw;
  } catch (...) {
    end("connection_closed");
    throw;
  }
}

void Connection::checkLive(bool allowInput) {
  // Once the peer is confirmed and held, one poll asks both whether it has exited and how
  // the socket is, after the admission and the predicate (which may take its time); of
  // the two, the peer's verdict counts first.
  const int exit = heldPeer_.exitDescriptor();
  if (exit < 0) heldPeer_.verify();
  if (admission_->terminating()) closed();
  if (intact_ && !intact_()) closed();
  pollfd entries[2] = {{fd_, POLLIN, 0}, {exit, POLLIN, 0}};
  const int polled = ::poll(entries, exit < 0 ? 1 : 2, 0);
  if (exit >= 0) heldPeer_.verifyPolled(polled < 0 ? short{POLLERR} : entries[1].revents);
  const pollfd& entry = entries[0];
  if (polled < 0) closed();
  if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) closed();
  if (!(entry.revents & POLLIN)) return;
  char byte = 0;
  const ssize_t peeked = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 1 && allowInput) return;
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  closed();
}

void Connection::end(const std::string& reason) {
  (void)admission_->stop(reason);
  ::shutdown(fd_, admission_->locallyStopped() ? SHUT_RD : SHUT_RDWR);
}

void Connection::notifyLocalStop(const std::string& code) {
  if (!admission_->locallyStopped()) return;
  Outgoing item;
  item.kind = Outgoing::Kind::notice;
  item.code = code;
  Turn turn = Turn::behind;
  {
    MutexLock hold(output_);
    turn = enqueue(item, false);
  }
  if (turn == Turn::writer) startWriter();
}

int64_t Connection::pendingFrames() const {
  MutexLock hold(output_);
  return pendingFrames_;
}

int64_t Connection::pendingBytes() const {
  MutexLock hold(output_);
  return pendingBytes_;
}

}  // namespace velm::link
