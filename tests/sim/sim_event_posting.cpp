#include "tests/sim/sim_event_posting.hpp"

#include <utility>

namespace velm::sim {

using platform::Event;
using platform::EventSourceState;
using platform::MutexLock;

void SimEventPosting::setSourceAvailable(EventSourceState state, bool available) {
  MutexLock hold(mutex_);
  if (available) {
    unavailableSources_.erase(state);
  } else {
    unavailableSources_.insert(state);
  }
}

void SimEventPosting::setEventsAvailable(std::optional<int> count) {
  MutexLock hold(mutex_);
  eventsLeft_ = count;
}

void SimEventPosting::enablePrivateFunctions(std::set<std::string> missing) {
  MutexLock hold(mutex_);
  privateEnabled_ = true;
  missing_ = std::move(missing);
}

void SimEventPosting::queueRecordStatuses(std::vector<int32_t> statuses) {
  MutexLock hold(mutex_);
  statuses_.assign(statuses.begin(), statuses.end());
}

void SimEventPosting::setBeforePost(std::function<void(size_t)> hook) {
  MutexLock hold(mutex_);
  beforePost_ = std::move(hook);
}

std::vector<SimEventPosting::Posted> SimEventPosting::posted() const {
  MutexLock hold(mutex_);
  return posted_;
}

std::vector<Event> SimEventPosting::postedTo(int32_t pid) const {
  MutexLock hold(mutex_);
  std::vector<Event> events;
  for (const Posted& posted : posted_) {
    if (posted.pid == pid) events.push_back(posted.event);
  }
  return events;
}

std::vector<SimEventPosting::Record> SimEventPosting::records() const {
  MutexLock hold(mutex_);
  return records_;
}

std::vector<std::string> SimEventPosting::lookups() const {
  MutexLock hold(mutex_);
  return lookups_;
}

void SimEventPosting::clear() {
  MutexLock hold(mutex_);
  posted_.clear();
  records_.clear();
  lookups_.clear();
}

bool SimEventPosting::takeEvent() {
  if (!eventsLeft_) return true;
  if (*eventsLeft_ <= 0) return false;
  --*eventsLeft_;
  return true;
}

bool SimEventPosting::createSource(EventSourceState state) {
  MutexLock hold(mutex_);
  return unavailableSources_.count(state) == 0;
}

std::optional<Event> SimEventPosting::createEvent(EventSourceState state, uint32_t type) {
  MutexLock hold(mutex_);
  if (!takeEvent()) return std::nullopt;
  Event event;
  event.type = type;
  event.source = state;
  return event;
}

std::optional<Event> SimEventPosting::createScrollWheelEvent(EventSourceState state, int32_t wheel1,
                                                             int32_t wheel2) {
  MutexLock hold(mutex_);
  if (!takeEvent()) return std::nullopt;
  return platform::pixelScrollTemplate(state, wheel1, wheel2);
}

void SimEventPosting::record(int32_t pid, const Event& event, Path path) {
  std::function<void(size_t)> hook;
  size_t index = 0;
  {
    MutexLock hold(mutex_);
    hook = beforePost_;
    index = posted_.size();
  }
  if (hook) hook(index);
  MutexLock hold(mutex_);
  posted_.push_back({pid, event, path});
}

void SimEventPosting::postToPid(int32_t pid, const Event& event) { record(pid, event, Path::publicPath); }

platform::PrivateWindowServer* SimEventPosting::privateWindowServer() {
  MutexLock hold(mutex_);
  return privateEnabled_ ? this : nullptr;
}

bool SimEventPosting::present(std::string_view name) const {
  MutexLock hold(mutex_);
  lookups_.emplace_back(name);
  return missing_.count(std::string(name)) == 0;
}

int32_t SimEventPosting::processForPid(int32_t pid, SerialNumber& serial) {
  if (pid <= 0) return -600;
  serial = {0, static_cast<uint32_t>(pid)};
  return 0;
}

int32_t SimEventPosting::postEventRecordTo(const SerialNumber& serial, const std::vector<uint8_t>& record) {
  MutexLock hold(mutex_);
  records_.push_back({static_cast<int32_t>(serial[1]), record});
  if (statuses_.empty()) return 0;
  const int32_t status = statuses_.front();
  statuses_.pop_front();
  return status;
}

void SimEventPosting::eventPostToPid(int32_t pid, const Event& event) { record(pid, event, Path::privatePath); }

void SimEventPosting::eventSetIntegerValueField(Event& event, uint32_t field, int64_t value) {
  event.setField(field, value);
}

void SimEventPosting::eventSetWindowLocation(Event& event, platform::Point local) { event.windowLocation = local; }

}  // namespace velm::sim
