#include "runner/runner.h"

namespace runner {

util::OnceCell<std::string> NOTIFY_URL;

// --- RunGuard ------------------------------------------------------------------------------------

RunGuard::RunGuard(std::shared_ptr<ActiveSet> active, std::string button_id)
    : active_(std::move(active)), button_id_(std::move(button_id)) {}

RunGuard RunGuard::register_run(std::shared_ptr<ActiveSet> active, std::string button_id) {
  {
    std::lock_guard lock(active->mutex);
    active->value.insert(button_id);
  }
  return RunGuard(std::move(active), std::move(button_id));
}

RunGuard::~RunGuard() {
  if (!active_) return;  // moved from
  std::lock_guard lock(active_->mutex);
  active_->value.erase(button_id_);
}

// --- Runner --------------------------------------------------------------------------------------

Runner::Runner()
    : services_(std::make_shared<ServicesMap>()),
      pids_(std::make_shared<PidsMap>()),
      active_(std::make_shared<ActiveSet>()),
      supervision_(std::make_shared<SupervisionMap>()) {}

std::shared_ptr<Runner> Runner::create() {
  std::shared_ptr<Runner> runner(new Runner());
  runner->take_back_services();
  return runner;
}

}  // namespace runner
