#pragma once
// Raw HID access to the Writer or the programmer, as the Writer download uses it: plain 65-byte output
// reports (report id 0 first, nothing enciphered here) and input reports with the report id put back in
// front (hidraw leaves it out for devices without numbered reports), so that byte 1 is the first data byte.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct hid_device_;

namespace zk {

inline constexpr std::uint16_t kZemrikVendorId = 0xF5E7;
inline constexpr std::uint16_t kWriterProductId = 0x0123;
// Report lengths as the download counts them: the report id byte plus 64 bytes.
inline constexpr int kRawReportLength = 65;

// One HID interface present in the system.
struct HidInterfaceInfo {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
};

// Every HID interface present, in hidapi's order.
std::vector<HidInterfaceInfo> ListHidInterfaces();

class RawHidDevice {
 public:
  // Null when the path does not open.
  static std::shared_ptr<RawHidDevice> Open(const HidInterfaceInfo& info);
  ~RawHidDevice();
  RawHidDevice(const RawHidDevice&) = delete;
  RawHidDevice& operator=(const RawHidDevice&) = delete;

  // Every operation may be called from any thread; the hidapi calls on one handle never overlap (hidapi keeps
  // per-device state, such as its error text, that two calls at once would corrupt). A Read waits in slices
  // of kReadSliceMs and lets a waiting Write, ErrorText or Close in between them.
  static constexpr int kReadSliceMs = 20;

  // Bytes written, or -1 (closed, or the device failed). Waits at most one read slice for a Read on another
  // thread.
  int Write(const std::uint8_t* data, std::size_t length);
  // One input report into buffer with byte 0 = report id 0: the count including that byte, 0 when nothing
  // came within timeoutMs, -1 on failure or once closed. At most capacity bytes are written.
  // timeoutMs < 0 waits until a report arrives, the device fails, or Close.
  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
  // Ends a waiting Read (within one slice) and closes the handle. Idempotent.
  void Close();
  bool IsOpen() const { return !closed_.load(); }
  // The device is the one a caller expects (a handle never stands for another device).
  bool Is(std::uint16_t vendor, std::uint16_t product) const {
    return IsOpen() && info.vendorId == vendor && info.productId == product;
  }
  std::string ErrorText();

  const HidInterfaceInfo info;
  const int inputReportLength = kRawReportLength;
  const int outputReportLength = kRawReportLength;

 private:
  RawHidDevice(HidInterfaceInfo info, hid_device_* handle) : info(std::move(info)), handle_(handle) {}

  // Holds io_ ahead of a reading thread: the reader does not start its next slice while one of these waits.
  class Priority {
   public:
    explicit Priority(RawHidDevice& dev);
    ~Priority();

   private:
    RawHidDevice& dev_;
  };

  std::mutex io_;                  // one hidapi call on handle_ at a time
  std::condition_variable turn_;   // signalled when a Priority holder lets go of io_
  std::atomic<int> waiting_{0};    // Priority holders that have not got io_ yet
  hid_device_* handle_;
  std::atomic<bool> closed_{false};
};

// The raw handle of the device found by the last search (g_hidDevice). Readers take a copy and keep it
// while they use it; the search and the device removal replace or clear it.
class HidDeviceSlot {
 public:
  std::shared_ptr<RawHidDevice> Get() const;
  void Set(std::shared_ptr<RawHidDevice> device);
  // Closes and forgets the device held.
  void Reset();
  explicit operator bool() const { return Get() != nullptr; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RawHidDevice> device_;
};

}  // namespace zk

extern zk::HidDeviceSlot g_hidDevice;
