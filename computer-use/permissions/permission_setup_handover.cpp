#include "computer-use/permissions/permission_setup_handover.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "computer-use/common/failure.hpp"
#include "computer-use/permissions/permission_setup_lock.hpp"

namespace velm::permissions {
namespace {

constexpr size_t longestPane = 16;

std::optional<sockaddr_un> address(const std::string& folder) {
  const std::string path = folder + "/" + setupSocketName;
  sockaddr_un where{};
  if (path.size() >= sizeof where.sun_path) return std::nullopt;
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
  return where;
}

// Reads what the peer sends until it closes, or nothing past the longest pane word.
std::optional<std::string> readWord(int fd) {
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string text;
  char buffer[32];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > longestPane) return std::nullopt;
  }
}

}  // namespace

std::optional<std::optional<PermissionStep>> forwardedPane(std::string_view pane) {
  if (pane.size() > longestPane) return std::nullopt;
  if (pane == "all") return std::optional<PermissionStep>();
  if (const std::optional<PermissionStep> step = permissionStep(pane)) return step;
  return std::nullopt;
}

std::string paneWord(std::optional<PermissionStep> step) {
  return step ? std::string(rawValue(*step)) : "all";
}

struct PermissionSetupHandover::State {
  int listener = -1;
  int wake[2] = {-1, -1};
  link::Credentials credentials;
  Deliver deliver;
  std::thread thread;

  void serve() const {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // The word is taken in before the sender is judged, so a sender that is refused has
      // still posted it whole rather than meeting a closed socket halfway.
      const std::optional<std::string> word = readWord(peer);
      uid_t uid = 0;
      gid_t gid = 0;
      // Only the user's own processes may bring the window forward.
      if (credentials(peer, &uid, &gid) == 0 && uid == ::getuid() && word) {
        if (const std::optional<std::optional<PermissionStep>> pane = forwardedPane(*word)) {
          deliver(*pane);
        }
      }
      ::close(peer);
    }
  }
};

PermissionSetupHandover::PermissionSetupHandover(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

PermissionSetupHandover::~PermissionSetupHandover() {
  const char stop = 0;
  (void)!::write(state_->wake[1], &stop, 1);
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->listener);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

std::unique_ptr<PermissionSetupHandover> PermissionSetupHandover::listen(
    const std::string& folder, link::Credentials credentials, Deliver deliver) {
  const std::optional<sockaddr_un> where = address(folder);
  if (!where) throw link::Failure("permission_setup_unavailable");
  auto state = std::make_unique<State>();
  state->credentials = std::move(credentials);
  state->deliver = std::move(deliver);
  state->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listener < 0) throw link::Failure("permission_setup_unavailable");
  ::unlink(where->sun_path);
  if (::bind(state->listener, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) != 0 ||
      ::chmod(where->sun_path, 0600) != 0 || ::listen(state->listener, 8) != 0 ||
      ::pipe2(state->wake, O_CLOEXEC) != 0) {
    ::close(state->listener);
    throw link::Failure("permission_setup_unavailable");
  }
  State* serving = state.get();
  state->thread = std::thread([serving] { serving->serve(); });
  return std::unique_ptr<PermissionSetupHandover>(new PermissionSetupHandover(std::move(state)));
}

bool forwardPermissionSetup(const std::string& folder, std::string_view pane,
                            platform::Clock& clock, platform::Duration patience) {
  const std::optional<sockaddr_un> where = address(folder);
  if (!where) return false;
  const platform::TimePoint deadline = clock.now() + patience;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) == 0) {
      bool sent = true;
      while (!pane.empty()) {
        const ssize_t wrote = ::send(fd, pane.data(), pane.size(), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
          sent = false;
          break;
        }
        pane.remove_prefix(static_cast<size_t>(wrote));
      }
      ::close(fd);
      return sent;
    }
    const int error = errno;
    ::close(fd);
    if ((error != ENOENT && error != ECONNREFUSED) || clock.now() >= deadline) return false;
    clock.sleepFor(std::chrono::milliseconds(50));
  }
}

}  // namespace velm::permissions
