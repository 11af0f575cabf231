#include "platform/linux/glib_main_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velm::platform {
namespace {

TEST(GlibMainQueue, RunsItemsInOrderOnTheLoopThreadUntilQuit) {
  GlibMainQueue queue;
  std::vector<int> order;
  bool current = false;
  std::thread other;
  queue.async([&] {
    order.push_back(1);
    queue.async([&] {  // after the items already queued
      order.push_back(3);
      other = std::thread([&] {
        queue.sync([&] { order.push_back(4); });  // from another thread
        queue.quit();
      });
    });
  });
  queue.async([&] {
    order.push_back(2);
    current = queue.isCurrent();
  });
  queue.run();
  other.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue.isCurrent());
}

}  // namespace
}  // namespace velm::platform
