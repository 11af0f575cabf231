// Work split into bands that run at once: the first on the caller's thread, each other
// on a thread of its own, all joined before the call returns. The image encoder and the
// scaler use it for their rows.
#pragma once

#include <cstddef>
#include <functional>

namespace velm::platform {

// How many bands `bytes` of work is worth on this machine: one per `bandBytes`, at most
// one per core and at most `maximum`, at least 1.
[[nodiscard]] int bandsFor(size_t bytes, size_t bandBytes = 256 * 1024, int maximum = 8);

// Runs work(0) .. work(count - 1) at once and returns when all have. A band whose thread
// cannot be started runs on the caller's thread instead. `work` must not throw.
void inBands(int count, const std::function<void(int)>& work);

}  // namespace velm::platform
