/*
 * Reports HID and USB devices through a callback: first those already present, then arrivals and
 * removals as udev announces them. Start opens the monitor, reports the present devices on the
 * caller's thread and then starts a worker that calls the same callback. Both paths pass the udev
 * device to the local Describe, which collects its strings, and on to udev_parse::Describe, which
 * fills the event without touching libudev. Stop wakes the worker through an eventfd and joins it
 * before releasing anything.
 */
#include "app/udev_device_source.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/debug.h"

namespace udev_parse {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The terminating zero also gives -1, so the digit loop in HexField cannot run past the end of
  // the string.
  return -1;
}

// One field of 1 to maxDigits hex digits at text, no larger than maxValue; text is left after it.
bool HexField(const char*& text, int maxDigits, std::uint32_t maxValue, std::uint32_t& out) {
  std::uint32_t v = 0;
  int digits = 0;
  for (int d; (d = HexDigit(*text)) >= 0; ++text) {
    // Leading zeros count as digits. The callers allow at most 8, which fit in 32 bits, so v
    // cannot wrap before the range check.
    if (++digits > maxDigits) return false;
    v = v * 16 + std::uint32_t(d);
  }
  if (digits == 0 || v > maxValue) return false;
  out = v;
  return true;
}

}  // namespace

// Parses three hex fields split by slashes: "1a2b/3c/100" gives vid 0x1A2B and pid 0x003C. The
// third field must be valid but is not returned. vid and pid are written only once the whole text
// has passed.
bool ParseUsbProduct(const char* text, std::uint16_t& vid, std::uint16_t& pid) {
  if (text == nullptr) return false;
  std::uint32_t v = 0, p = 0, bcd = 0;
  if (!HexField(text, 4, 0xFFFF, v) || *text++ != '/') return false;
  if (!HexField(text, 4, 0xFFFF, p) || *text++ != '/') return false;
  if (!HexField(text, 4, 0xFFFF, bcd) || *text != '\0') return false;
  vid = std::uint16_t(v);
  pid = std::uint16_t(p);
  return true;
}

// Same scheme with colons, a leading bus field and zero-padded numbers: "0003:00001A2B:0000003C"
// gives 0x1A2B and 0x003C. Eight digits are accepted, but a value above 0xFFFF is refused rather
// than cut to 16 bits.
bool ParseHidId(const char* text, std::uint16_t& vid, std::uint16_t& pid) {
  if (text == nullptr) return false;
  std::uint32_t bus = 0, v = 0, p = 0;
  if (!HexField(text, 8, 0xFFFF, bus) || *text++ != ':') return false;
  if (!HexField(text, 8, 0xFFFF, v) || *text++ != ':') return false;
  if (!HexField(text, 8, 0xFFFF, p) || *text != '\0') return false;
  vid = std::uint16_t(v);
  pid = std::uint16_t(p);
  return true;
}

// For sysfs attribute text, which usually ends in a newline: blanks after the number are accepted,
// blanks before it are not.
bool ParseHex16(const char* text, std::uint16_t& out) {
  if (text == nullptr) return false;
  std::uint32_t v = 0;
  if (!HexField(text, 4, 0xFFFF, v)) return false;
  while (IsBlank(*text)) ++text;
  if (*text != '\0') return false;
  out = std::uint16_t(v);
  return true;
}

// The result says whether the device is to be reported at all; idsKnown says separately whether
// its ids could be read. A hidraw device with a malformed id is thus still reported, with idsKnown
// false.
bool Describe(const DeviceFields& device, platform::DeviceEvent& event) {
  if (device.subsystem == nullptr) return false;
  event.sysPath = device.sysPath ? device.sysPath : "";
  event.node = device.node ? device.node : "";
  if (std::strcmp(device.subsystem, "hidraw") == 0) {
    event.deviceClass = platform::DeviceClass::kHid;
    event.idsKnown = ParseHidId(device.hidId, event.vendorId, event.productId);
    return true;
  }
  if (std::strcmp(device.subsystem, "usb") == 0) {
    // USB interfaces belong to the same subsystem as whole devices. ReportPresent enumerates both,
    // so they must be dropped here.
    if (device.devtype == nullptr || std::strcmp(device.devtype, "usb_device") != 0) return false;
    event.deviceClass = platform::DeviceClass::kUsb;
    event.idsKnown = ParseUsbProduct(device.product, event.vendorId, event.productId);
    if (!event.idsKnown) {
      // Both attributes are parsed into locals first, so a pair with only one valid half never
      // reaches the event.
      std::uint16_t v = 0, p = 0;
      event.idsKnown = ParseHex16(device.idVendor, v) && ParseHex16(device.idProduct, p);
      if (event.idsKnown) {
        event.vendorId = v;
        event.productId = p;
      }
    }
    return true;
  }
  return false;
}

}  // namespace udev_parse

namespace {

// Reads what Describe needs of dev from udev.
bool Describe(udev_device* dev, platform::DeviceEvent& event) {
  // The strings gathered here belong to libudev and live only as long as dev; the caller may
  // release dev only after this function returns.
  udev_parse::DeviceFields f;
  f.subsystem = udev_device_get_subsystem(dev);
  if (f.subsystem == nullptr) return false;
  f.devtype = udev_device_get_devtype(dev);
  f.sysPath = udev_device_get_syspath(dev);
  f.node = udev_device_get_devnode(dev);
  if (std::strcmp(f.subsystem, "hidraw") == 0) {
    // HID_ID is a property of the hid parent, not of the hidraw node. The parent belongs to dev
    // and must not be unreferenced separately.
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr))
      f.hidId = udev_device_get_property_value(hid, "HID_ID");
  } else if (std::strcmp(f.subsystem, "usb") == 0) {
    // PRODUCT travels with the event itself, so it can still give the ids on removal, when the
    // sysfs attributes may be gone.
    f.product = udev_device_get_property_value(dev, "PRODUCT");
    f.idVendor = udev_device_get_sysattr_value(dev, "idVendor");
    f.idProduct = udev_device_get_sysattr_value(dev, "idProduct");
  }
  return udev_parse::Describe(f, event);
}

class UdevDeviceSource : public platform::DeviceEventSource {
 public:
  ~UdevDeviceSource() override { Stop(); }

  bool Start(std::function<void(const platform::DeviceEvent&)> deliver) override {
    // A second Start ends the previous run first, so there is at most one worker and one monitor.
    Stop();
    udev_ = udev_new();
    if (udev_ == nullptr) return Fail("udev_new failed\n");
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr) return Fail("udev monitor unavailable\n");
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
    if (udev_monitor_enable_receiving(monitor_) < 0) return Fail("udev monitor does not receive\n");
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return Fail("eventfd failed\n");
    deliver_ = std::move(deliver);
    // The monitor already receives at this point, so a device plugged in during the scan is
    // queued, not missed; it may then be reported both as present and as an arrival. The worker
    // starts afterwards, so the two paths never call deliver_ at the same time.
    ReportPresent();
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Works on a partly started or already stopped object, since each handle is checked and then
  // reset. It must not be called from within the callback on the worker, because a thread cannot
  // join itself.
  void Stop() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
      // The worker uses the monitor and the eventfd until it returns, so they are released only
      // after the join.
      thread_.join();
    }
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_) udev_unref(udev_);
    udev_ = nullptr;
  }

 private:
  bool Fail(const char* why) {
    platform::DebugOutput(why);
    Stop();
    return false;
  }

  void ReportPresent() {
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (e == nullptr) return;
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_add_match_subsystem(e, "usb");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      // A device may vanish between the scan and this call; it is skipped.
      if (dev == nullptr) continue;
      platform::DeviceEvent event;
      event.change = platform::DeviceChange::kPresent;
      if (Describe(dev, event)) deliver_(event);
      udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
  }

  void Run() {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      // Waits without a time limit. A signal only restarts the wait; any other error ends the
      // worker, which Stop still joins.
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        platform::DebugOutput("udev monitor poll failed\n");
        return;
      }
      // Checked before the monitor, so a stop request wins over device events still waiting.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* dev = udev_monitor_receive_device(monitor_);
      if (dev == nullptr) continue;
      const char* action = udev_device_get_action(dev);
      platform::DeviceEvent event;
      const bool add = action && std::strcmp(action, "add") == 0;
      const bool remove = action && std::strcmp(action, "remove") == 0;
      // Any action other than add is marked as a removal here, but the next test lets only add and
      // remove through, so actions such as change or bind are not reported.
      event.change = add ? platform::DeviceChange::kArrival : platform::DeviceChange::kRemoval;
      if ((add || remove) && Describe(dev, event)) deliver_(event);
      udev_device_unref(dev);
    }
  }

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
  // Set before the worker starts and not changed while it runs, so it is read without a lock.
  std::function<void(const platform::DeviceEvent&)> deliver_;
};

}  // namespace

std::unique_ptr<platform::DeviceEventSource> MakeUdevDeviceSource() { return std::make_unique<UdevDeviceSource>(); }
