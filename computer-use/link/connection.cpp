#include "computer-use/link/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Writes `first` then `second` within one 2 s budget, each send gathering what is left of
// both.
void sendParts(int32_t fd, std::string_view first, std::string_view second,
               const SocketTiming& timing) {
  const size_t total = first.size() + second.size();
  if (total == 0) return;
  const platform::Clock& clock = *timing.clock;
  const platform::TimePoint deadline = clock.now() + frameBudget;
  size_t offset = 0;
  while (offset < total) {
    if (!(clock.now() < deadline)) closed();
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
    } else if (sent == 0) {
      closed();
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (timing.awaitWritable) {
        timing.awaitWritable(fd, writableSlice);
      } else {
        pollWritable(fd, writableSlice);
      }
    } else {
      closed();
    }
  }
}

}  // namespace

void sendBytes(int32_t fd, std::string_view bytes, const SocketTiming& timing) {
  sendParts(fd, bytes, {}, timing);
}

void sendFrame(int32_t fd, const Wire::Frame& frame, const SocketTiming& timing) {
  sendParts(fd, frame.head, frame.tailBytes(), timing);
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
      writer_(platform::Queue::serial("velm.computer-use.writer")) {}

Connection::~Connection() { ::close(fd_); }

std::string Connection::nextBody() {
  const std::string header = readBytes(fd_, 8);
  const auto [json, binary] = Wire::lengths(header, true);
  (void)binary;  // always 0 for a frame from the host
  return readBytes(fd_, json);
}

Request Connection::next() { return Wire::request(nextBody()); }

void Connection::send(Wire::Frame frame) {
  const auto size = static_cast<int64_t>(frame.size());
  bool accepted = false;
  {
    MutexLock hold(output_);
    if (pendingFrames_ < frameBacklog && pendingBytes_ + size <= byteBacklog()) {
      pendingBytes_ += size;
      pendingFrames_ += 1;
      accepted = true;
    }
  }
  if (!accepted) {
    end("connection_closed");
    closed();
  }
  // The item holds the connection: the destructor closes the descriptor, which must not
  // happen while a write is still queued.
  writer_->async([self = shared_from_this(), frame = std::move(frame), size] {
    try {
      try {
        self->checkLive(true);
      } catch (const Failure& failure) {
        self->end(failure.code);
        throw;
      } catch (...) {
        self->end("connection_closed");
        throw;
      }
      try {
        self->write(frame);
      } catch (...) {
        self->end("connection_closed");
        ::shutdown(self->fd_, SHUT_RDWR);
      }
    } catch (...) {
      // The caller of send() has long returned; the link's end is the whole report.
    }
    {
      MutexLock hold(self->output_);
      self->pendingBytes_ -= size;
      self->pendingFrames_ -= 1;
    }
    self->drained_.notify_all();
  });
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
      drained_.wait_for(output_, writableSlice);
    }
    if (pendingFrames_ < frameBacklog && pendingBytes_ + replyBytes <= byteBacklog()) return;
  }
  end("connection_closed");
  closed();
}

void Connection::write(const Wire::Frame& frame) { sendFrame(fd_, frame, timing_); }

void Connection::sendNow(const Wire::Frame& frame) {
  std::exception_ptr error;
  writer_->sync([&] {
    try {
      checkLive(true);
    } catch (const Failure& failure) {
      end(failure.code);
      error = std::current_exception();
      return;
    } catch (...) {
      end("connection_closed");
      error = std::current_exception();
      return;
    }
    try {
      write(frame);
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
}

void Connection::flush() {
  writer_->sync([] {});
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
  heldPeer_.verify();
  if (admission_->terminating()) closed();
  if (intact_ && !intact_()) closed();
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, 0) < 0) closed();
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
  writer_->async([self = shared_from_this(), code] {
    try {
      self->heldPeer_.verify();
      self->write(Wire::failure(std::nullopt, code));
    } catch (...) {
      ::shutdown(self->fd_, SHUT_RDWR);
    }
  });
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
