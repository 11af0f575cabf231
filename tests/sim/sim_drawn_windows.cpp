#include "tests/sim/sim_drawn_windows.hpp"

namespace velm::sim {
namespace {

class SimDrawnWindow final : public platform::DrawnWindow {
 public:
  explicit SimDrawnWindow(std::shared_ptr<SimWindowState> state) : state_(std::move(state)) {}
  ~SimDrawnWindow() override { state_->closed = true; }

  std::optional<uint32_t> windowNumber() const override { return state_->number; }
  platform::Rect frame() const override {
    return {state_->origin.x, state_->origin.y, state_->size.width, state_->size.height};
  }
  void setFrameOrigin(platform::Point origin) override {
    state_->origin = origin;
    ++state_->originChanges;
  }
  void setAlpha(double alpha) override { state_->alpha = alpha; }
  void order(platform::WindowOrdering ordering, uint32_t relativeTo) override {
    if (state_->closed) return;
    state_->orders.push_back({ordering, relativeTo});
    state_->visible = ordering != platform::WindowOrdering::out;
  }
  bool isVisible() const override { return state_->visible && !state_->closed; }
  void setNeedsDisplay() override { ++state_->redrawRequests; }
  void close() override {
    state_->visible = false;
    state_->closed = true;
  }

 private:
  std::shared_ptr<SimWindowState> state_;
};

}  // namespace

std::unique_ptr<platform::DrawnWindow> SimDrawnWindows::makePanel(platform::Size size,
                                                                  std::function<void(platform::Canvas&)> draw) {
  if (!canMake) return nullptr;
  auto state = std::make_shared<SimWindowState>();
  state->number = nextNumber_++;
  state->size = size;
  state->draw = std::move(draw);
  windows.push_back(state);
  return std::make_unique<SimDrawnWindow>(state);
}

std::vector<std::shared_ptr<SimWindowState>> SimDrawnWindows::open() const {
  std::vector<std::shared_ptr<SimWindowState>> result;
  for (const auto& state : windows) {
    if (!state->closed) result.push_back(state);
  }
  return result;
}

}  // namespace velm::sim
