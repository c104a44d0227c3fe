#pragma once
// The program's source of device events: a udev monitor on hidraw nodes and USB devices, read by a thread
// of its own. Devices already present at start are reported as present (remembered, not announced).
#include <cstdint>
#include <memory>

#include "platform/device_monitor.h"

std::unique_ptr<platform::DeviceEventSource> MakeUdevDeviceSource();

// The parsing of what udev says of a device. Texts are NUL-terminated, or null when udev has none; every
// number is hex digits only (no sign, prefix or blank), and a value outside 16 bits is refused.
namespace udev_parse {

// The kernel's PRODUCT of a USB device, "vid/pid/bcdDevice" ("f5e7/125/100"); also present in removal events.
bool ParseUsbProduct(const char* text, std::uint16_t& vid, std::uint16_t& pid);
// HID_ID of the hid device above a hidraw node, "bus:vendor:product" ("0003:0000F5E7:00000125").
bool ParseHidId(const char* text, std::uint16_t& vid, std::uint16_t& pid);
// A sysfs idVendor or idProduct value ("f5e7", maybe with a line end).
bool ParseHex16(const char* text, std::uint16_t& out);

// What Describe reads of one device.
struct DeviceFields {
  const char* subsystem = nullptr;
  const char* devtype = nullptr;
  const char* sysPath = nullptr;
  const char* node = nullptr;
  const char* hidId = nullptr;      // HID_ID of the hid parent (hidraw nodes)
  const char* product = nullptr;    // PRODUCT (USB devices)
  const char* idVendor = nullptr;   // sysfs attributes (USB devices), used when PRODUCT does not parse
  const char* idProduct = nullptr;
};

// Fills event's class, ids, sysfs path and node; false when the device is neither a hidraw node nor a USB
// device (then event is left as it was, but for the path and node).
bool Describe(const DeviceFields& device, platform::DeviceEvent& event);

}  // namespace udev_parse
