// The manual clock: timers wait in deadline order and fire one at a time while a test moves
// time; each firing is waited for, so the clock reads the firing timer's deadline while its
// handler runs and advance() returns with every due handler done.
#include "platform/dispatch/manual_clock.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatch/runtime_internal.hpp"

namespace velm::platform {
namespace {

struct ManualEntry {
  std::shared_ptr<detail::HandlerCell> cell;
  std::optional<Duration> interval;
};

TimePoint saturatingAdd(TimePoint point, Duration duration) {
  if (duration <= Duration::zero()) return point;
  return point >= TimePoint::max() - duration ? TimePoint::max() : point + duration;
}

}  // namespace

struct ManualClock::State {
  using Key = std::pair<TimePoint, uint64_t>;

  void insert(const std::shared_ptr<ManualEntry>& entry, TimePoint deadline) REQUIRES(mutex) {
    const Key key{deadline, nextSequence++};
    deadlines.emplace(key, entry);
    keys[entry.get()] = key;
  }

  void remove(ManualEntry* entry) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    const auto key = keys.find(entry);
    if (key == keys.end()) return;
    deadlines.erase(key->second);
    keys.erase(key);
  }

  mutable Mutex mutex;
  TimePoint now GUARDED_BY(mutex);
  std::map<Key, std::shared_ptr<ManualEntry>> deadlines GUARDED_BY(mutex);
  std::unordered_map<ManualEntry*, Key> keys GUARDED_BY(mutex);
  uint64_t nextSequence GUARDED_BY(mutex) = 0;
};

namespace {

class ManualTimer final : public Timer {
 public:
  // `unschedule` takes the entry off the clock if the clock still exists.
  ManualTimer(Work unschedule, std::shared_ptr<ManualEntry> entry)
      : unschedule_(std::move(unschedule)), entry_(std::move(entry)) {}
  ~ManualTimer() override { cancel(); }
  void cancel() override {
    unschedule_();
    entry_->cell->cancel();
  }

 private:
  const Work unschedule_;
  const std::shared_ptr<ManualEntry> entry_;
};

}  // namespace

ManualClock::ManualClock(TimePoint start) : state_(std::make_shared<State>()) {
  MutexLock lock(state_->mutex);
  state_->now = start;
}

ManualClock::~ManualClock() {
  std::vector<std::shared_ptr<ManualEntry>> left;
  {
    MutexLock lock(state_->mutex);
    for (auto& [key, entry] : state_->deadlines) left.push_back(std::move(entry));
    state_->deadlines.clear();
    state_->keys.clear();
  }
  for (const auto& entry : left) entry->cell->cancel();
}

TimePoint ManualClock::now() const {
  MutexLock lock(state_->mutex);
  return state_->now;
}

void ManualClock::sleepFor(Duration duration) { advance(duration); }

std::shared_ptr<Timer> ManualClock::schedule(Queue& queue, TimePoint first,
                                             std::optional<Duration> interval, Duration /*leeway*/,
                                             Work handler) {
  if (interval && *interval <= Duration::zero()) interval = std::chrono::milliseconds(1);
  auto entry = std::make_shared<ManualEntry>(
      ManualEntry{std::make_shared<detail::HandlerCell>(queue, std::move(handler)), interval});
  {
    MutexLock lock(state_->mutex);
    state_->insert(entry, first);
  }
  Work unschedule = [clock = std::weak_ptr<State>(state_), raw = entry.get()] {
    if (const auto state = clock.lock()) state->remove(raw);
  };
  return std::make_shared<ManualTimer>(std::move(unschedule), std::move(entry));
}

void ManualClock::advance(Duration duration) { advanceTo(saturatingAdd(now(), duration)); }

void ManualClock::advanceTo(TimePoint point) {
  for (;;) {
    std::shared_ptr<ManualEntry> entry;
    {
      MutexLock lock(state_->mutex);
      const auto first = state_->deadlines.begin();
      if (first == state_->deadlines.end() || first->first.first > point) {
        state_->now = std::max(state_->now, point);
        return;
      }
      const TimePoint deadline = first->first.first;
      entry = std::move(first->second);
      state_->deadlines.erase(first);
      state_->keys.erase(entry.get());
      state_->now = std::max(state_->now, deadline);
      if (entry->interval) state_->insert(entry, saturatingAdd(deadline, *entry->interval));
    }
    // Time passing inside an item of the timer's own queue (a sleep in slices) cannot wait
    // for the handler; it runs after that item, as it would on the system clock.
    if (entry->cell->queue().isCurrent()) {
      entry->cell->fireThen([] {});
      continue;
    }
    auto done = std::make_shared<Semaphore>();
    if (entry->cell->fireThen([done] { done->signal(); })) (void)done->wait();
  }
}

size_t ManualClock::pendingTimers() const {
  MutexLock lock(state_->mutex);
  return state_->deadlines.size();
}

}  // namespace velm::platform
