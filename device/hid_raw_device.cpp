/*
 * Lists HID interfaces and shares one opened handle among threads. Calls on the handle run under
 * io_, and a long Read gives that lock up between slices so that a Priority holder gets in.
 * closed_ is tested once the lock is held, because Close may have run during the wait.
 * HidDeviceSlot hands out shared pointers, so a device replaced by Set stays a valid object for a
 * thread still holding it, though its handle is closed.
 */
#include "device/hid_raw_device.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <utility>

#include "device/hid_text.h"

zk::HidDeviceSlot g_hidDevice;

namespace zk {

std::vector<HidInterfaceInfo> ListHidInterfaces() {
  std::vector<HidInterfaceInfo> result;
  hid_device_info* list = hid_enumerate(0, 0);
  for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
    HidInterfaceInfo info;
    info.path = entry->path ? entry->path : "";
    info.vendorId = entry->vendor_id;
    info.productId = entry->product_id;
    info.manufacturer = WideToNarrow(entry->manufacturer_string);
    info.product = WideToNarrow(entry->product_string);
    result.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return result;
}

std::shared_ptr<RawHidDevice> RawHidDevice::Open(const HidInterfaceInfo& info) {
  if (info.path.empty()) return nullptr;
  hid_device* handle = hid_open_path(info.path.c_str());
  if (handle == nullptr) return nullptr;
  return std::shared_ptr<RawHidDevice>(new RawHidDevice(info, handle));
}

RawHidDevice::~RawHidDevice() { Close(); }

RawHidDevice::Priority::Priority(RawHidDevice& dev) : dev_(dev) {
  // Raised before the lock blocks, so a reader ending its slice sees it and waits on turn_ instead
  // of retaking io_.
  ++dev_.waiting_;
  dev_.io_.lock();
  --dev_.waiting_;
}

RawHidDevice::Priority::~Priority() {
  dev_.io_.unlock();
  dev_.turn_.notify_all();
}

int RawHidDevice::Write(const std::uint8_t* data, std::size_t length) {
  Priority lock(*this);
  if (closed_) return -1;
  return hid_write(handle_, data, length);
}

int RawHidDevice::Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  if (capacity < 2) return -1;
  // The timeout is spent slice by slice (a slice that times out has waited its length).
  int left = std::max(timeoutMs, 0);
  for (;;) {
    std::unique_lock<std::mutex> lock(io_);
    turn_.wait(lock, [this] { return waiting_.load() == 0 || closed_.load(); });
    if (closed_) return -1;
    // A timeoutMs of 50 gives slices of 20, 20 and 10; 0 polls once.
    const int slice = timeoutMs < 0 ? kReadSliceMs : std::min(left, kReadSliceMs);
    const int n = hid_read_timeout(handle_, buffer + 1, capacity - 1, slice);
    if (n > 0) {
      buffer[0] = 0;  // the report id hidraw leaves out
      return n + 1;
    }
    if (n < 0) return -1;
    if (timeoutMs >= 0) {
      left -= slice;
      if (left <= 0) return 0;
    }
  }
}

void RawHidDevice::Close() {
  // Only the first caller gets past this. Setting the flag before locking also stops a reader from
  // starting another slice.
  if (closed_.exchange(true)) return;
  Priority lock(*this);
  hid_close(handle_);
  handle_ = nullptr;
}

std::string RawHidDevice::ErrorText() {
  Priority lock(*this);
  if (closed_) return "device closed";
  return WideToNarrow(hid_error(handle_));
}

std::shared_ptr<RawHidDevice> HidDeviceSlot::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

void HidDeviceSlot::Set(std::shared_ptr<RawHidDevice> device) {
  std::shared_ptr<RawHidDevice> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::exchange(device_, std::move(device));
  }
  // Done after mutex_ is released, since Get locks it again and Close may wait for a read slice.
  // Setting the same device again leaves it open.
  if (old && old != Get()) old->Close();
}

void HidDeviceSlot::Reset() { Set(nullptr); }

}  // namespace zk
