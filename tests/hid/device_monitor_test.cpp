// The device monitor: ids of removals from their arrival, presence remembered, delivery through the poster.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/udev_device_source.h"
#include "platform/device_monitor.h"

namespace {

using platform::DeviceChange;
using platform::DeviceClass;
using platform::DeviceEvent;

DeviceEvent Event(DeviceChange change, DeviceClass cls, const char* sysPath, int vid = -1, int pid = -1) {
  DeviceEvent e;
  e.change = change;
  e.deviceClass = cls;
  e.sysPath = sysPath;
  if (vid >= 0) {
    e.vendorId = std::uint16_t(vid);
    e.productId = std::uint16_t(pid);
    e.idsKnown = true;
  }
  return e;
}

class FakeSource : public platform::DeviceEventSource {
 public:
  bool Start(std::function<void(const DeviceEvent&)> deliver) override {
    deliver_ = std::move(deliver);
    return true;
  }
  explicit FakeSource(bool& stopped) : stopped_(stopped) {}
  void Stop() override { stopped_ = true; }
  void Emit(const DeviceEvent& e) { deliver_(e); }

 private:
  bool& stopped_;
  std::function<void(const DeviceEvent&)> deliver_;
};

struct Harness {
  std::vector<std::function<void()>> posted;
  std::vector<DeviceEvent> seen;
  platform::DeviceMonitor monitor{[this](const DeviceEvent& e) { seen.push_back(e); },
                                  [this](std::function<void()> task) { posted.push_back(std::move(task)); }};
  void RunPosted() {
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& t : tasks) t();
  }
};

TEST(DeviceMonitor, RemovalTakesTheIdsSeenAtArrival) {
  Harness h;
  bool stopped = false;
  auto source = std::make_unique<FakeSource>(stopped);
  FakeSource* fake = source.get();
  ASSERT_TRUE(h.monitor.Start(std::move(source)));
  fake->Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, "/sys/hidraw3", 0xF5E7, 0x0125));
  fake->Emit(Event(DeviceChange::kPresent, DeviceClass::kHid, "/sys/hidraw1", 0xF5E7, 0x0123));
  fake->Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, "/sys/hidraw3"));
  fake->Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, "/sys/hidraw1"));
  fake->Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, "/sys/hidraw9"));
  EXPECT_TRUE(h.seen.empty()) << "nothing runs before the UI thread takes the posted work";
  h.RunPosted();
  ASSERT_EQ(h.seen.size(), 4u) << "the present device is remembered, not reported";
  EXPECT_EQ(h.seen[0].EventType(), platform::DBT_DEVICEARRIVAL);
  EXPECT_EQ(h.seen[1].EventType(), platform::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(h.seen[1].idsKnown);
  EXPECT_EQ(h.seen[1].productId, 0x0125);
  EXPECT_EQ(h.seen[2].productId, 0x0123);
  EXPECT_FALSE(h.seen[3].idsKnown);
  h.monitor.Stop();
  EXPECT_TRUE(stopped);
}

TEST(DeviceMonitor, RemovalKeepsIdsItCarries) {
  Harness h;
  h.monitor.Deliver(Event(DeviceChange::kArrival, DeviceClass::kUsb, "/sys/usb1", 0x1A86, 0x7523));
  h.monitor.Deliver(Event(DeviceChange::kRemoval, DeviceClass::kUsb, "/sys/usb1", 0x1A86, 0x7524));
  h.RunPosted();
  ASSERT_EQ(h.seen.size(), 2u);
  EXPECT_EQ(h.seen[1].productId, 0x7524);
}

TEST(DeviceMonitor, WorkPostedAfterTheMonitorIsGoneIsDropped) {
  std::vector<std::function<void()>> posted;
  int calls = 0;
  {
    platform::DeviceMonitor monitor([&](const DeviceEvent&) { ++calls; },
                                    [&](std::function<void()> task) { posted.push_back(std::move(task)); });
    monitor.Deliver(Event(DeviceChange::kArrival, DeviceClass::kUsb, "/sys/usb2", 1, 2));
  }
  for (auto& t : posted) t();
  EXPECT_EQ(calls, 0);
}

TEST(UdevDeviceSource, StartsAndStopsWithoutHanging) {
  // Whatever this machine's udev offers (maybe nothing at all), the source must start and stop promptly.
  int events = 0;
  auto source = MakeUdevDeviceSource();
  const auto start = std::chrono::steady_clock::now();
  const bool started = source->Start([&](const DeviceEvent& e) {
    EXPECT_EQ(e.change, DeviceChange::kPresent);
    ++events;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  source->Stop();
  source->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  if (!started) GTEST_SKIP() << "no udev monitor here";
}

}  // namespace
