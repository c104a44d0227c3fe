/*
 * Carries 64-byte requests and replies between the program and a programmer, enciphering on the
 * way out and deciphering on the way in. Enumerate builds closed links that hold the identity
 * strings and a copy of the report key; Open later finds the device again by its serial number. A
 * caller then alternates Write and Read on the open link. hidapi failures during either one
 * surface as DeviceException, while a closed link only gives false or an empty reply.
 */
#include "device/hid_api_usb.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "device/device_errors.h"
#include "device/hid_text.h"
#include "platform/debug.h"

namespace zk {
namespace {

constexpr int kFrameSize = kHidReportSize + 1;  // report id + payload
constexpr int kMaxDrainedReports = 256;

void DebugLine(const char* format, int value) {
  char line[64];
  std::snprintf(line, sizeof line, format, value);
  platform::DebugOutput(line);
}

}  // namespace

std::vector<std::shared_ptr<Interface>> HidApiUSB::Enumerate() {
  std::vector<std::shared_ptr<Interface>> result;
  // Fetched once for the whole list; each link keeps its copy, so a key setting changed later
  // reaches only links enumerated afterwards.
  const HidTeaKey key = HidReportKey();
  hid_device_info* list = hid_enumerate(kProgrammerVendorId, kProgrammerProductId);
  for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
    if (entry->serial_number == nullptr || entry->manufacturer_string == nullptr ||
        entry->product_string == nullptr) {
      continue;
    }
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<HidApiUSB> link(new HidApiUSB(key));
    link->vendorId = entry->vendor_id;
    link->productId = entry->product_id;
    link->manufacturer = WideToNarrow(entry->manufacturer_string);
    link->product = WideToNarrow(entry->product_string);
    link->serialNumber = WideToNarrow(entry->serial_number);
    result.push_back(std::move(link));
  }
  // The strings belong to the list, so it is freed only after they were copied.
  hid_free_enumeration(list);
  return result;
}

HidApiUSB::~HidApiUSB() { Close(); }

bool HidApiUSB::Open() {
  // Already open: keep the handle (and the input it has queued); a second one would leak the first.
  if (device != nullptr) return true;
  // An empty serial must reach hidapi as "", never as a null pointer (which would open any device).
  const std::wstring serial = NarrowToWide(serialNumber);
  hid_device* handle = hid_open(kProgrammerVendorId, kProgrammerProductId, serial.c_str());
  if (handle == nullptr) return false;
  device = handle;
  hid_set_nonblocking(device, 1);
  return true;
}

bool HidApiUSB::IsOpen() { return device != nullptr; }

void HidApiUSB::Close() {
  if (device == nullptr) return;
  hid_close(device);
  device = nullptr;
}

void HidApiUSB::ThrowHidError() { throw DeviceException(WideToNarrow(hid_error(device))); }

// A timeout of 0 returns at once when nothing is queued. The cap of 256 reports keeps a device
// that sends without pause from holding the loop forever.
void HidApiUSB::DrainInput() {
  unsigned char stale[kHidReportSize];
  int dropped = 0;
  while (dropped < kMaxDrainedReports) {
    const int n = hid_read_timeout(device, stale, sizeof stale, 0);
    if (n < 0) ThrowHidError();
    if (n == 0) break;
    ++dropped;
  }
  if (dropped > 0) DebugLine("dropped %d stale input report(s)\n", dropped);
}

bool HidApiUSB::Write(Bytes request) {
  if (device == nullptr) return false;
  if (request.size() > std::size_t(reportSize)) throw std::length_error("HID request longer than 64 bytes");
  // Zero-filled, so a 10-byte request leaves frame bytes 11 to 64 as zero padding, which is
  // enciphered with the rest.
  unsigned char frame[kFrameSize] = {};
  frame[0] = kHidReportId;
  std::copy(request.begin(), request.end(), frame + 1);
  HidTeaEncipher(frame + 1, kHidReportSize, key);
  DrainInput();
  const int written = hid_write(device, frame, sizeof frame);
  if (written < 0) ThrowHidError();
  if (written < kFrameSize) {
    throw DeviceException("short HID write: " + std::to_string(written) + " of " + std::to_string(kFrameSize) +
                          " bytes");
  }
  return true;
}

Bytes HidApiUSB::Read(int timeoutMs) {
  if (device == nullptr) return Bytes();
  Bytes reply(reportSize, 0);
  // Counts 2, 1, 0, which makes three waits: with timeoutMs 500 the exception comes after about
  // 1500 ms.
  int retry = 2;
  for (;;) {
    const int n = hid_read_timeout(device, reply.data(), reply.size(), timeoutMs);
    if (n < 0) ThrowHidError();
    if (n > 0) break;
    DebugLine("read timeout, retry=%d.\n", retry);
    if (retry == 0) throw ReadTimeoutException();
    --retry;
  }
  HidTeaDecipher(reply.data(), reply.size(), key);
  return reply;
}

}  // namespace zk
