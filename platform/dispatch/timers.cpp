// The system timer scheduler: one runtime thread sleeps until the earliest deadline and
// posts the handlers that fell due to their queues. Leeway is accepted but not used:
// handlers are posted as soon as their deadline passes.
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatch/runtime_internal.hpp"

namespace velm::platform {
namespace {

struct TimerEntry {
  std::shared_ptr<detail::HandlerCell> cell;
  std::optional<Duration> interval;
};

// The deadline after `deadline` for a repeating timer, counted from the previous deadline;
// deadlines that already passed (a late wake-up) are skipped rather than fired in a burst.
TimePoint nextDeadline(TimePoint deadline, Duration interval, TimePoint now) {
  if (deadline >= TimePoint::max() - interval) return TimePoint::max();
  TimePoint next = deadline + interval;
  if (next > now) return next;
  const auto missed = (now - deadline) / interval;
  if (missed >= (TimePoint::max() - deadline) / interval) return TimePoint::max();
  return deadline + (missed + 1) * interval;
}

class SystemTimers;

class SystemTimer final : public Timer {
 public:
  SystemTimer(SystemTimers& scheduler, std::shared_ptr<TimerEntry> entry)
      : scheduler_(scheduler), entry_(std::move(entry)) {}
  ~SystemTimer() override { cancel(); }
  void cancel() override;

 private:
  SystemTimers& scheduler_;
  const std::shared_ptr<TimerEntry> entry_;
};

class SystemTimers final : public TimerScheduler {
 public:
  std::shared_ptr<Timer> schedule(Queue& queue, TimePoint first, std::optional<Duration> interval,
                                  Duration /*leeway*/, Work handler) override EXCLUDES(mutex_) {
    if (interval && *interval <= Duration::zero()) interval = kShortestInterval;
    auto entry = std::make_shared<TimerEntry>(
        TimerEntry{std::make_shared<detail::HandlerCell>(queue, std::move(handler)), interval});
    {
      MutexLock lock(mutex_);
      if (!threadStarted_) {
        detail::spawnThread("velm.timers", 0, [this] { run(); });
        threadStarted_ = true;
      }
      insert(entry, first);
    }
    return std::make_shared<SystemTimer>(*this, std::move(entry));
  }

  TimePoint now() const override { return UptimeClock::now(); }

  void remove(TimerEntry* entry) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto key = keys_.find(entry);
    if (key == keys_.end()) return;
    deadlines_.erase(key->second);
    keys_.erase(key);
  }

 private:
  using Key = std::pair<TimePoint, uint64_t>;
  static constexpr Duration kShortestInterval = std::chrono::milliseconds(1);

  void insert(const std::shared_ptr<TimerEntry>& entry, TimePoint deadline) REQUIRES(mutex_) {
    const Key key{deadline, nextSequence_++};
    const bool earliest = deadlines_.empty() || key < deadlines_.begin()->first;
    deadlines_.emplace(key, entry);
    keys_[entry.get()] = key;
    if (earliest) wake_.notify_one();
  }

  void run() EXCLUDES(mutex_) {
    std::vector<std::shared_ptr<TimerEntry>> due;
    for (;;) {
      {
        MutexLock lock(mutex_);
        for (;;) {
          const TimePoint current = UptimeClock::now();
          while (!deadlines_.empty() && deadlines_.begin()->first.first <= current) {
            const auto first = deadlines_.begin();
            const TimePoint deadline = first->first.first;
            std::shared_ptr<TimerEntry> entry = std::move(first->second);
            deadlines_.erase(first);
            keys_.erase(entry.get());
            if (entry->interval) insert(entry, nextDeadline(deadline, *entry->interval, current));
            due.push_back(std::move(entry));
          }
          if (!due.empty()) break;
          const TimePoint wakeAt =
              deadlines_.empty() ? distantFuture() : deadlines_.begin()->first.first;
          detail::waitUntil(wake_, mutex_, wakeAt);
        }
      }
      for (const auto& entry : due) entry->cell->fire();
      due.clear();
    }
  }

  Mutex mutex_;
  std::condition_variable_any wake_;
  std::map<Key, std::shared_ptr<TimerEntry>> deadlines_ GUARDED_BY(mutex_);
  std::unordered_map<TimerEntry*, Key> keys_ GUARDED_BY(mutex_);
  uint64_t nextSequence_ GUARDED_BY(mutex_) = 0;
  bool threadStarted_ GUARDED_BY(mutex_) = false;
};

void SystemTimer::cancel() {
  scheduler_.remove(entry_.get());
  entry_->cell->cancel();
}

}  // namespace

TimerScheduler& systemTimers() {
  static SystemTimers* const timers = new SystemTimers;
  return *timers;
}

}  // namespace velm::platform
