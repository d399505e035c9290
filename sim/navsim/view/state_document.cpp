/*
 * Hands out the latest state document and rebuilds it from a device snapshot when it is stale.
 * building_ lets one caller build outside the mutex while the others wait on built_ and check
 * again, since the finished document may still be older than their change.
 */
#include "view/state_document.h"

#include "simulated_device.h"
#include "view/state_json.h"

namespace varnix {
namespace sim {

std::shared_ptr<const TStateText> CStateDocument::Get(bool recentWillDo) {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (latest_ && (latest_->version == device_->Version() ||
                    (recentWillDo && std::chrono::steady_clock::now() < latest_->built + KStreamInterval)))
      return latest_;
    if (!building_) break;
    built_.wait(hold);  // another caller builds: then look again
  }
  building_ = true;
  hold.unlock();
  std::shared_ptr<const TDeviceSnapshot> snapshot = device_->Snapshot();
  auto text = std::make_shared<TStateText>();
  text->version = snapshot->version;
  text->built = std::chrono::steady_clock::now();
  text->json = StateJson(*snapshot, gpsRate_);
  // The snapshot is released before the lock is taken again.
  snapshot.reset();
  hold.lock();
  building_ = false;
  latest_ = text;
  built_.notify_all();
  return latest_;
}

}  // namespace sim
}  // namespace varnix
