#include "platform/parallel_bands.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace velm::platform {

int bandsFor(size_t bytes, size_t bandBytes, int maximum) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t bySize = bandBytes > 0 ? bytes / bandBytes : 1;
  return static_cast<int>(std::clamp<size_t>(std::min({bySize, cores, static_cast<size_t>(std::max(maximum, 1))}), 1,
                                             static_cast<size_t>(std::max(maximum, 1))));
}

void inBands(int count, const std::function<void(int)>& work) {
  if (count <= 0) return;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int band = 1; band < count; ++band) {
    try {
      threads.emplace_back(work, band);
    } catch (const std::system_error&) {
      work(band);
    }
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace velm::platform
