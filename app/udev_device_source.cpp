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

namespace {

bool ParseHex16(const char* text, std::uint16_t& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (end == text || v > 0xFFFF) return false;
  out = std::uint16_t(v);
  return true;
}

// "f5e7/125/100" (the kernel's PRODUCT of a USB device; also present in removal events).
bool ParseUsbProduct(const char* text, std::uint16_t& vid, std::uint16_t& pid) {
  unsigned v = 0, p = 0;
  if (text == nullptr || std::sscanf(text, "%x/%x/", &v, &p) != 2 || v > 0xFFFF || p > 0xFFFF) return false;
  vid = std::uint16_t(v);
  pid = std::uint16_t(p);
  return true;
}

// "0003:0000F5E7:00000125" (HID_ID of the hid device above a hidraw node).
bool ParseHidId(const char* text, std::uint16_t& vid, std::uint16_t& pid) {
  unsigned bus = 0, v = 0, p = 0;
  if (text == nullptr || std::sscanf(text, "%x:%x:%x", &bus, &v, &p) != 3 || v > 0xFFFF || p > 0xFFFF) return false;
  vid = std::uint16_t(v);
  pid = std::uint16_t(p);
  return true;
}

// Describes dev, or false when it is neither a hidraw node nor a USB device.
bool Describe(udev_device* dev, platform::DeviceEvent& event) {
  const char* subsystem = udev_device_get_subsystem(dev);
  if (subsystem == nullptr) return false;
  const char* syspath = udev_device_get_syspath(dev);
  event.sysPath = syspath ? syspath : "";
  const char* node = udev_device_get_devnode(dev);
  event.node = node ? node : "";
  if (std::strcmp(subsystem, "hidraw") == 0) {
    event.deviceClass = platform::DeviceClass::kHid;
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr)) {
      event.idsKnown = ParseHidId(udev_device_get_property_value(hid, "HID_ID"), event.vendorId, event.productId);
    }
    return true;
  }
  if (std::strcmp(subsystem, "usb") == 0) {
    const char* devtype = udev_device_get_devtype(dev);
    if (devtype == nullptr || std::strcmp(devtype, "usb_device") != 0) return false;
    event.deviceClass = platform::DeviceClass::kUsb;
    event.idsKnown = ParseUsbProduct(udev_device_get_property_value(dev, "PRODUCT"), event.vendorId, event.productId);
    if (!event.idsKnown) {
      event.idsKnown = ParseHex16(udev_device_get_sysattr_value(dev, "idVendor"), event.vendorId) &&
                       ParseHex16(udev_device_get_sysattr_value(dev, "idProduct"), event.productId);
    }
    return true;
  }
  return false;
}

class UdevDeviceSource : public platform::DeviceEventSource {
 public:
  ~UdevDeviceSource() override { Stop(); }

  bool Start(std::function<void(const platform::DeviceEvent&)> deliver) override {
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
    ReportPresent();
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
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
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        platform::DebugOutput("udev monitor poll failed\n");
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* dev = udev_monitor_receive_device(monitor_);
      if (dev == nullptr) continue;
      const char* action = udev_device_get_action(dev);
      platform::DeviceEvent event;
      const bool add = action && std::strcmp(action, "add") == 0;
      const bool remove = action && std::strcmp(action, "remove") == 0;
      event.change = add ? platform::DeviceChange::kArrival : platform::DeviceChange::kRemoval;
      if ((add || remove) && Describe(dev, event)) deliver_(event);
      udev_device_unref(dev);
    }
  }

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
  std::function<void(const platform::DeviceEvent&)> deliver_;
};

}  // namespace

std::unique_ptr<platform::DeviceEventSource> MakeUdevDeviceSource() { return std::make_unique<UdevDeviceSource>(); }
