// The simulated event posting: records every event posted to every process, in posting
// order, and the window server's private functions when a test switches them on. Tests
// make creation fail to reach the builders' refusals. Any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/event_posting.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

class SimEventPosting final : public platform::EventPosting, public platform::PrivateWindowServer {
 public:
  enum class Path { publicPath, privatePath };
  struct Posted {
    int32_t pid = 0;
    platform::Event event;
    Path path = Path::publicPath;
  };
  struct Record {
    int32_t pid = 0;  // the pid whose serial number the record went to
    std::vector<uint8_t> bytes;
  };

  // Scene set-up.
  void setSourceAvailable(platform::EventSourceState state, bool available) EXCLUDES(mutex_);
  // createEvent and createScrollWheelEvent succeed `count` more times, then fail; none: always.
  void setEventsAvailable(std::optional<int> count) EXCLUDES(mutex_);
  // Switches the private functions on, with the named ones missing.
  void enablePrivateFunctions(std::set<std::string> missing = {}) EXCLUDES(mutex_);
  // The statuses the next records get, in order; 0 once the list is used up.
  void queueRecordStatuses(std::vector<int32_t> statuses) EXCLUDES(mutex_);
  // Runs before each posted event is recorded (public and private), with its index among
  // everything posted so far; a test changes the scene from it.
  void setBeforePost(std::function<void(size_t index)> hook) EXCLUDES(mutex_);

  // What was posted.
  [[nodiscard]] std::vector<Posted> posted() const EXCLUDES(mutex_);
  [[nodiscard]] std::vector<platform::Event> postedTo(int32_t pid) const EXCLUDES(mutex_);
  [[nodiscard]] std::vector<Record> records() const EXCLUDES(mutex_);
  [[nodiscard]] std::vector<std::string> lookups() const EXCLUDES(mutex_);
  void clear() EXCLUDES(mutex_);

  // EventPosting
  bool createSource(platform::EventSourceState state) override;
  std::optional<platform::Event> createEvent(platform::EventSourceState state, uint32_t type) override;
  std::optional<platform::Event> createScrollWheelEvent(platform::EventSourceState state, int32_t wheel1,
                                                        int32_t wheel2) override;
  void postToPid(int32_t pid, const platform::Event& event) override;
  platform::PrivateWindowServer* privateWindowServer() override;

  // PrivateWindowServer: the serial number of pid p is {0, p}; 0 pids have none (status -600).
  bool present(std::string_view name) const override;
  int32_t processForPid(int32_t pid, SerialNumber& serial) override;
  int32_t postEventRecordTo(const SerialNumber& serial, const std::vector<uint8_t>& record) override;
  void eventPostToPid(int32_t pid, const platform::Event& event) override;
  void eventSetIntegerValueField(platform::Event& event, uint32_t field, int64_t value) override;
  void eventSetWindowLocation(platform::Event& event, platform::Point local) override;

 private:
  bool takeEvent() REQUIRES(mutex_);
  void record(int32_t pid, const platform::Event& event, Path path) EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  std::set<platform::EventSourceState> unavailableSources_ GUARDED_BY(mutex_);
  std::optional<int> eventsLeft_ GUARDED_BY(mutex_);
  bool privateEnabled_ GUARDED_BY(mutex_) = false;
  std::set<std::string> missing_ GUARDED_BY(mutex_);
  std::deque<int32_t> statuses_ GUARDED_BY(mutex_);
  std::function<void(size_t)> beforePost_ GUARDED_BY(mutex_);
  std::vector<Posted> posted_ GUARDED_BY(mutex_);
  std::vector<Record> records_ GUARDED_BY(mutex_);
  mutable std::vector<std::string> lookups_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
