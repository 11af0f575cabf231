// Members whose work arrives with the window bindings, the tree reads and the action
// batches. Each answers as the finished member will for work it cannot do, and is
// replaced by its real body in a file of its own concern.
#include "computer-use/input/action_step.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::windows {

using link::Failure;

Windows::Observation Windows::batch(const std::string&, const std::vector<input::ActionStep>&,
                                    std::optional<int64_t>, bool) {
  throw Failure("method_unavailable");
}

}  // namespace velm::windows
