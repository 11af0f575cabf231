#include "computer-use/input/public_posting.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "computer-use/common/failure.hpp"
#include "tests/sim/fake_process_information.hpp"
#include "tests/sim/sim_event_posting.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

using platform::Event;
using tests::failureCode;

Event event(uint32_t type) {
  Event built;
  built.type = type;
  return built;
}

class PublicPostingTest : public testing::Test {
 protected:
  ~PublicPostingTest() override { permissions->close(); }

  sim::SimEventPosting posting;
  bool granted = true;
  AccessibilityGranted accessibility = [this] { return granted; };
  std::shared_ptr<link::SessionPermissions> permissions =
      link::SessionPermissions::make(link::PermissionChecks::headless());
  const std::vector<Event> group{event(1), event(6), event(2)};
};

TEST_F(PublicPostingTest, AGroupGoesToTheProcessInOrder) {
  post(group, 501, accessibility, std::nullopt, publicDispatch(posting));
  EXPECT_EQ(posting.postedTo(501), group);
  EXPECT_TRUE(posting.postedTo(502).empty());

  post(group, 502, accessibility, permissions->execution("act"), publicDispatch(posting));
  EXPECT_EQ(posting.postedTo(502), group) << "a current generation posts the group";
}

TEST_F(PublicPostingTest, RefusedGroupsPostNothing) {
  const link::SessionPermissions::Execution current = permissions->execution("act");
  const link::SessionPermissions::Execution superseded{current.generation + 1, permissions};
  EXPECT_EQ(failureCode([&] { post(group, 501, accessibility, superseded, publicDispatch(posting)); }),
            "binding_unavailable");
  granted = false;
  EXPECT_EQ(failureCode([&] { post(group, 501, accessibility, std::nullopt, publicDispatch(posting)); }),
            "accessibility_permission_required");
  EXPECT_EQ(failureCode([&] { post({}, 501, accessibility, std::nullopt, publicDispatch(posting)); }),
            "accessibility_permission_required")
      << "an empty group still makes the checks";
  EXPECT_TRUE(posting.posted().empty());
}

TEST_F(PublicPostingTest, ReleaseGoesOutsideTheGenerationButOnlyToTheSameProcess) {
  sim::FakeProcessInformation processes;
  processes.setProcess(501, sim::FakeProcessInformation::process(501, 1000, "/usr/bin/fixture", 7000));
  const link::ProcessIdentity identity = link::ProcessIdentity::read(501, processes);
  const Event up = event(2);

  releaseDrag(up, identity, accessibility, publicDispatch(posting), processes);
  EXPECT_EQ(posting.postedTo(501), std::vector<Event>{up});

  granted = false;
  EXPECT_EQ(failureCode([&] { releaseDrag(up, identity, accessibility, publicDispatch(posting), processes); }),
            "accessibility_permission_required");
  granted = true;

  // The process exited and another one took its pid.
  processes.setProcess(501, sim::FakeProcessInformation::process(501, 1000, "/usr/bin/fixture", 7001));
  EXPECT_EQ(failureCode([&] { releaseDrag(up, identity, accessibility, publicDispatch(posting), processes); }),
            "process_identity_changed");
  EXPECT_EQ(posting.postedTo(501).size(), 1u);
}

}  // namespace
}  // namespace velm::input
