#include "computer-use/input/settle_wait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

// Samples handed out at given uptimes: each entry is the time the sampling ends (the clock
// jumps there) and the sample ("" for none).
struct Script {
  double now = 0;
  std::vector<std::pair<double, std::string>> samples;
  size_t next = 0;
  int taken = 0;

  bool wait(double deadline, bool screenshot = false) {
    return waitForWindow<std::string>(
        deadline, screenshot, [this] { return now; }, [this](double seconds) { now += seconds; },
        [this](double) -> std::optional<std::string> {
          ++taken;
          if (next >= samples.size()) throw link::Failure("sampler_exhausted");
          const auto& [at, sample] = samples[next++];
          now = std::max(now, at);
          if (sample.empty()) return std::nullopt;
          return sample;
        });
  }
};

TEST(SettleWaitTest, EqualSamplesSettleAfterThreeTenthsOfASecond) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, std::string>> samples;
    size_t settlesAfter;
  };
  const Case cases[] = {
      {"A A A", {{0.0, "A"}, {0.2, "A"}, {0.3, "A"}}, 3},
      {"A B B B", {{0.0, "A"}, {0.1, "B"}, {0.3, "B"}, {0.4, "B"}}, 4},
      {"A none A A A", {{0.0, "A"}, {0.1, ""}, {0.2, "A"}, {0.4, "A"}, {0.5, "A"}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.samples = c.samples;
    EXPECT_TRUE(script.wait(100));
    EXPECT_EQ(script.taken, static_cast<int>(c.settlesAfter));
  }
}

TEST(SettleWaitTest, TheLimitEndsTheWaitWithoutFailing) {
  // A deadline closer than the reserve: no sample at all.
  Script early;
  EXPECT_FALSE(early.wait(2.5));
  EXPECT_EQ(early.taken, 0);
  Script withScreenshot;
  EXPECT_FALSE(withScreenshot.wait(8.9, true)) << "a screenshot keeps 9 s back";
  EXPECT_EQ(withScreenshot.taken, 0);

  // Samples that never settle stop at 5 s.
  Script changing;
  for (int i = 0; i < 100; ++i) changing.samples.emplace_back(0, i % 2 == 0 ? "A" : "");
  EXPECT_FALSE(changing.wait(100));
  EXPECT_NEAR(changing.now, 5.0, 1e-9);

  // A sample that ends past the limit is not looked at.
  Script late;
  late.samples = {{0.0, "A"}, {0.2, "A"}, {4.0, "A"}};
  EXPECT_FALSE(late.wait(3.2 + 0.1)) << "limit 0.3 s: the third sample ends after it";
}

TEST(SettleWaitTest, ASamplerFailureEndsTheWait) {
  Script script;
  script.samples = {{0.0, "A"}};
  EXPECT_EQ(tests::failureCode([&] { (void)script.wait(100); }), "sampler_exhausted");
}

}  // namespace
}  // namespace velm::input
