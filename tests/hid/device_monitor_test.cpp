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

// A negative vid skips the whole id block, so the event keeps the default ids and idsKnown of
// DeviceEvent; that is how the tests build a removal that carries no ids. Vendor 0 still counts as
// known. pid is not checked on its own, so pass both or neither.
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

// Start keeps the callback the monitor hands over, and Emit calls it directly on the test's
// thread, so events arrive exactly in the order the test sends them. The stop flag lives outside
// the object because the monitor owns the source by the time the test wants to read it.
class FakeSource : public platform::DeviceEventSource {
 public:
  bool Start(std::function<void(const DeviceEvent&)> deliver) override {
    deliver_ = std::move(deliver);
    return true;
  }
  explicit FakeSource(bool& stopped) : stopped_(stopped) {}
  void Stop() override { stopped_ = true; }
  // Valid only after Start has stored a callback; calling an empty std::function throws.
  void Emit(const DeviceEvent& e) { deliver_(e); }

 private:
  // Held by reference, so the test's bool has to outlive the source, and with it the monitor that
  // owns the source.
  bool& stopped_;
  std::function<void(const DeviceEvent&)> deliver_;
};

// Stands in for the UI thread: the monitor's poster only queues tasks in posted, and an event
// reaches seen when RunPosted runs its task. The monitor's two callbacks capture this, so a
// Harness must stay where it was built. monitor is declared last so that it is built after the two
// vectors and destroyed before them.
struct Harness {
  std::vector<std::function<void()>> posted;
  std::vector<DeviceEvent> seen;
  platform::DeviceMonitor monitor{[this](const DeviceEvent& e) { seen.push_back(e); },
                                  [this](std::function<void()> task) { posted.push_back(std::move(task)); }};
  void RunPosted() {
    // The list is moved out before the loop, so a task that posts more work adds to the emptied
    // member and cannot invalidate the iteration. Such work waits for the next RunPosted.
    auto tasks = std::move(posted);
    // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared explicitly.
    posted.clear();
    for (auto& t : tasks) t();
  }
};

TEST(DeviceMonitor, RemovalTakesTheIdsSeenAtArrival) {
  Harness h;
  bool stopped = false;
  auto source = std::make_unique<FakeSource>(stopped);
  // The raw pointer is taken before ownership moves into the monitor; it is used only while the
  // monitor is still running the source.
  FakeSource* fake = source.get();
  ASSERT_TRUE(h.monitor.Start(std::move(source)));
  fake->Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, "/sys/hidraw3", 0xF5E7, 0x0125));
  // kPresent teaches the monitor the ids behind this path without a report; the removal of hidraw1
  // further down proves they were stored.
  fake->Emit(Event(DeviceChange::kPresent, DeviceClass::kHid, "/sys/hidraw1", 0xF5E7, 0x0123));
  fake->Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, "/sys/hidraw3"));
  fake->Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, "/sys/hidraw1"));
  // This path was never announced, so there are no ids to fill in, yet the removal is still
  // reported, with idsKnown false.
  fake->Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, "/sys/hidraw9"));
  EXPECT_TRUE(h.seen.empty()) << "nothing runs before the UI thread takes the posted work";
  h.RunPosted();
  // Five events go in and four come out: arrival of hidraw3, then the removals of hidraw3, hidraw1
  // and hidraw9, at indexes 0 to 3.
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

// Deliver is called directly, with no source started. The two events share a path but differ in
// product id, 0x7523 against 0x7524, so the result shows which one won: ids on the removal itself
// take precedence over the remembered ones.
TEST(DeviceMonitor, RemovalKeepsIdsItCarries) {
  Harness h;
  h.monitor.Deliver(Event(DeviceChange::kArrival, DeviceClass::kUsb, "/sys/usb1", 0x1A86, 0x7523));
  h.monitor.Deliver(Event(DeviceChange::kRemoval, DeviceClass::kUsb, "/sys/usb1", 0x1A86, 0x7524));
  h.RunPosted();
  ASSERT_EQ(h.seen.size(), 2u);
  EXPECT_EQ(h.seen[1].productId, 0x7524);
}

TEST(DeviceMonitor, WorkPostedAfterTheMonitorIsGoneIsDropped) {
  // posted and calls are declared outside the inner scope, so the queued tasks can still be run
  // after the monitor has been destroyed.
  std::vector<std::function<void()>> posted;
  int calls = 0;
  {
    platform::DeviceMonitor monitor([&](const DeviceEvent&) { ++calls; },
                                    [&](std::function<void()> task) { posted.push_back(std::move(task)); });
    monitor.Deliver(Event(DeviceChange::kArrival, DeviceClass::kUsb, "/sys/usb2", 1, 2));
  }
  // Each task has to notice by itself that its monitor is gone; it may neither touch the dead
  // object nor call the handler.
  for (auto& t : posted) t();
  EXPECT_EQ(calls, 0);
}

// vid and pid are compared only when ok is true; the zeros in the failing rows are fillers.
struct IdRow {
  const char* text;
  bool ok;
  std::uint16_t vid, pid;
};

// The text is three hexadecimal fields split by slashes, without padding, so "125" gives 0x0125.
// All three fields have to be there and be clean, even though only the first two are returned.
TEST(UdevParse, UsbProduct) {
  const IdRow rows[] = {
      {"f5e7/125/100", true, 0xF5E7, 0x0125},
      {"1a86/7523/264", true, 0x1A86, 0x7523},
      {"F5E7/123/0", true, 0xF5E7, 0x0123},
      {"0/0/0", true, 0, 0},
      {nullptr, false, 0, 0},
      {"", false, 0, 0},
      {"f5e7", false, 0, 0},
      {"f5e7/125", false, 0, 0},
      {"f5e7/125/", false, 0, 0},
      {"f5e7//100", false, 0, 0},
      {"f5e7:125:100", false, 0, 0},
      {"1f5e7/125/100", false, 0, 0},      // more than 16 bits
      {"10000f5e7/125/100", false, 0, 0},  // would wrap to f5e7 if cut to 32 bits
      {"-1/125/100", false, 0, 0},
      {"0xf5e7/125/100", false, 0, 0},
      {" f5e7/125/100", false, 0, 0},
      {"f5e7/125/100x", false, 0, 0},
      {"g5e7/125/100", false, 0, 0},
  };
  for (const IdRow& r : rows) {
    SCOPED_TRACE(r.text ? r.text : "(null)");
    // The start values occur in no row, so even a partial write shows. "f5e7/125/" has two good
    // fields before the empty third one, and still must leave both variables alone.
    std::uint16_t vid = 0x1111, pid = 0x2222;
    EXPECT_EQ(udev_parse::ParseUsbProduct(r.text, vid, pid), r.ok);
    EXPECT_EQ(vid, r.ok ? r.vid : 0x1111) << "untouched on failure";
    EXPECT_EQ(pid, r.ok ? r.pid : 0x2222);
  }
}

// Here the fields are split by colons and the vendor and product come second and third. Zero
// padding is optional, as "3:F5E7:125" shows, but the value must fit 16 bits: 0001F5E7 has the
// normal eight digits and is still refused.
TEST(UdevParse, HidId) {
  const IdRow rows[] = {
      {"0003:0000F5E7:00000125", true, 0xF5E7, 0x0125},
      {"0003:0000f5e7:00000123", true, 0xF5E7, 0x0123},
      {"0005:0000046D:0000B01A", true, 0x046D, 0xB01A},
      {"3:F5E7:125", true, 0xF5E7, 0x0125},
      {nullptr, false, 0, 0},
      {"", false, 0, 0},
      {"0003:0000F5E7", false, 0, 0},
      {"0003:0000F5E7:", false, 0, 0},
      {"0003::00000125", false, 0, 0},
      {"0003:0001F5E7:00000125", false, 0, 0},   // vendor over 16 bits
      {"0003:10000F5E7:00000125", false, 0, 0},  // nine digits
      {"0003:0000F5E7:00000125:0", false, 0, 0},
      {"0003/0000F5E7/00000125", false, 0, 0},
      {"0003:-000F5E7:00000125", false, 0, 0},
      {"0003:0000F5E7:0000012G", false, 0, 0},
  };
  for (const IdRow& r : rows) {
    SCOPED_TRACE(r.text ? r.text : "(null)");
    std::uint16_t vid = 0x1111, pid = 0x2222;
    EXPECT_EQ(udev_parse::ParseHidId(r.text, vid, pid), r.ok);
    EXPECT_EQ(vid, r.ok ? r.vid : 0x1111);
    EXPECT_EQ(pid, r.ok ? r.pid : 0x2222);
  }
}

// The whole string has to be hexadecimal digits, except that one trailing newline is accepted, as
// "0125\n" shows. FFFF is the largest value taken, and 10000, one more, fails and leaves the
// output untouched.
TEST(UdevParse, Hex16) {
  const struct {
    const char* text;
    bool ok;
    std::uint16_t value;
  } rows[] = {{"f5e7", true, 0xF5E7}, {"0125\n", true, 0x0125}, {"FFFF", true, 0xFFFF}, {nullptr, false, 0},
              {"", false, 0},         {"10000", false, 0},        {"f5e7x", false, 0},     {"0x12", false, 0},
              {"-1", false, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text ? r.text : "(null)");
    std::uint16_t v = 0x3333;
    EXPECT_EQ(udev_parse::ParseHex16(r.text, v), r.ok);
    EXPECT_EQ(v, r.ok ? r.value : 0x3333);
  }
}

TEST(UdevParse, Describe) {
  using F = udev_parse::DeviceFields;
  // cls and idsKnown are checked only for rows with described set, and vid and pid only when
  // idsKnown is set as well.
  struct Row {
    const char* what;
    F fields;
    bool described;
    DeviceClass cls;
    bool idsKnown;
    std::uint16_t vid, pid;
  };
  // A null hidId leaves the device without an id source. It is still described, because a hidraw
  // node is worth reporting even when its ids are unknown.
  auto hidraw = [](const char* hidId) {
    F f;
    f.subsystem = "hidraw";
    f.sysPath = "/sys/devices/x/hidraw/hidraw2";
    f.node = "/dev/hidraw2";
    f.hidId = hidId;
    return f;
  };
  // product is the combined id string, while idVendor and idProduct are the separate attributes
  // that serve when product is missing or unreadable.
  auto usb = [](const char* devtype, const char* product, const char* idVendor, const char* idProduct) {
    F f;
    f.subsystem = "usb";
    f.devtype = devtype;
    f.sysPath = "/sys/devices/x/usb1/1-2";
    f.node = "/dev/bus/usb/001/005";
    f.product = product;
    f.idVendor = idVendor;
    f.idProduct = idProduct;
    return f;
  };
  // The usb rows fix the order of the id sources. With product "zz" parsing fails and the
  // attributes give 0403 and 6001. With only idVendor set there is no usable pair, so the ids stay
  // unknown, but the event is still described. A refusal depends on subsystem and devtype alone:
  // the usb_interface row has a perfectly good product string.
  const Row rows[] = {
      {"programmer", hidraw("0003:0000F5E7:00000125"), true, DeviceClass::kHid, true, 0xF5E7, 0x0125},
      {"hidraw without a hid parent", hidraw(nullptr), true, DeviceClass::kHid, false, 0, 0},
      {"hidraw with a bad HID_ID", hidraw("0003:0000F5E7"), true, DeviceClass::kHid, false, 0, 0},
      {"adapter", usb("usb_device", "1a86/7523/264", nullptr, nullptr), true, DeviceClass::kUsb, true, 0x1A86,
       0x7523},
      {"adapter from its attributes", usb("usb_device", nullptr, "0403", "6001\n"), true, DeviceClass::kUsb, true,
       0x0403, 0x6001},
      {"bad PRODUCT, good attributes", usb("usb_device", "zz", "0403", "6001"), true, DeviceClass::kUsb, true,
       0x0403, 0x6001},
      {"removal without ids", usb("usb_device", nullptr, nullptr, nullptr), true, DeviceClass::kUsb, false, 0, 0},
      {"half the attributes", usb("usb_device", nullptr, "0403", nullptr), true, DeviceClass::kUsb, false, 0, 0},
      {"usb interface", usb("usb_interface", "1a86/7523/264", nullptr, nullptr), false, DeviceClass::kUsb, false, 0,
       0},
      {"usb without devtype", usb(nullptr, "1a86/7523/264", nullptr, nullptr), false, DeviceClass::kUsb, false, 0, 0},
      {"no subsystem", F{}, false, DeviceClass::kUsb, false, 0, 0},
      {"tty", [] {
         F f;
         f.subsystem = "tty";
         return f;
       }(), false, DeviceClass::kUsb, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    DeviceEvent e;
    EXPECT_EQ(udev_parse::Describe(r.fields, e), r.described);
    // Nothing is promised about the event after a refusal, so its fields are not looked at.
    if (!r.described) continue;
    EXPECT_EQ(e.deviceClass, r.cls);
    EXPECT_EQ(e.idsKnown, r.idsKnown);
    if (r.idsKnown) {
      EXPECT_EQ(e.vendorId, r.vid);
      EXPECT_EQ(e.productId, r.pid);
    }
    // Path and node have to be copied even when the ids are unknown, since a removal can be
    // matched to its arrival only by path.
    EXPECT_EQ(e.sysPath, r.fields.sysPath);
    EXPECT_EQ(e.node, r.fields.node);
  }
}

TEST(UdevDeviceSource, StartsAndStopsWithoutHanging) {
  // Whatever this machine's udev offers (maybe nothing at all), the source must start and stop promptly.
  int events = 0;
  auto source = MakeUdevDeviceSource();
  const auto start = std::chrono::steady_clock::now();
  // Within this short run only devices that are already attached are expected, so each event has
  // to be kPresent.
  const bool started = source->Start([&](const DeviceEvent& e) {
    EXPECT_EQ(e.change, DeviceChange::kPresent);
    ++events;
  });
  // Gives a started source a moment to run, so that Stop is tried on a working source and not just
  // on one that is starting up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  source->Stop();
  // A second Stop must do no harm, and neither must a Stop after a Start that returned false.
  source->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The skip comes last so that the stop calls and the time limit are checked on machines without
  // a monitor too.
  if (!started) GTEST_SKIP() << "no udev monitor here";
}

}  // namespace
