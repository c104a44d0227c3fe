/*
 * Passes device events from a source to a handler by way of the UI thread. Deliver runs on the
 * source's thread, fills in missing ids from the map kept in Shared, then posts a task. Shared
 * outlives the monitor while a task holds it, and its mutex guards the map, the handler and the
 * alive flag.
 */
#include "platform/device_monitor.h"

#include "platform/services.h"

namespace platform {

DeviceMonitor::DeviceMonitor(Handler handler, Poster post)
    : shared_(std::make_shared<Shared>()), post_(post ? std::move(post) : Poster(PostToUi)) {
  shared_->handler = std::move(handler);
}

DeviceMonitor::~DeviceMonitor() {
  Stop();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->alive = false;
}

bool DeviceMonitor::Start(std::unique_ptr<DeviceEventSource> source) {
  if (source_) source_->Stop();
  source_ = std::move(source);
  if (!source_) return false;
  return source_->Start([this](const DeviceEvent& event) { Deliver(event); });
}

void DeviceMonitor::Stop() {
  if (source_) {
    source_->Stop();
    source_.reset();
  }
}

void DeviceMonitor::Deliver(const DeviceEvent& event) {
  DeviceEvent completed = event;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!event.sysPath.empty()) {
      if (event.change == DeviceChange::kRemoval) {
        auto it = shared_->known.find(event.sysPath);
        if (it != shared_->known.end()) {
          // Ids that the removal brings itself win over the remembered ones.
          if (!completed.idsKnown) {
            completed.vendorId = it->second.first;
            completed.productId = it->second.second;
            completed.idsKnown = true;
          }
          shared_->known.erase(it);
        }
      } else if (event.idsKnown) {
        // Arrivals and kPresent events both land here, so either can complete a later removal.
        shared_->known[event.sysPath] = {event.vendorId, event.productId};
      }
    }
  }
  if (completed.change == DeviceChange::kPresent) return;
  std::weak_ptr<Shared> weak = shared_;
  // The task holds a weak pointer instead of this, because it may run after the monitor is
  // destroyed.
  post_([weak, completed] {
    auto shared = weak.lock();
    if (!shared) return;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->alive) return;
      handler = shared->handler;
    }
    if (handler) handler(completed);
  });
}

}  // namespace platform
