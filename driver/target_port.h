#pragma once
// The driver's serial port: a raw tty read by one reader thread into a receive ring, which the caller empties.
// The reader waits in poll() (no CPU while nothing arrives); Close wakes and joins it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tgt {

class TargetPort {
 public:
  static constexpr std::size_t kRingSlots = 3097;  // holds at most 3096 bytes
  static constexpr std::size_t kReadChunk = 3096;
  static constexpr int kReadPatienceMs = 52;  // Read returns after this long without a byte
  static constexpr int kWriteTimeoutMs = 2000;

  // Open results besides 0 and the system error codes.
  static constexpr int kErrEventMask = 1;
  static constexpr int kErrTimeouts = 2;
  static constexpr int kErrCommState = 4;
  static constexpr int kErrNoName = 16;

  TargetPort();
  ~TargetPort();
  TargetPort(const TargetPort&) = delete;
  TargetPort& operator=(const TargetPort&) = delete;

  // Opens the device path at baud, parity 0/1/2, dataBits; starts the reader. 0 success; kErrCommState when the
  // settings were refused; kErrNoName for an empty path; otherwise the errno of the failed open (EBUSY when
  // another program holds the port). When already running it returns 0 and changes nothing.
  int Open(const std::string& device, int baud, int parity, int dataBits);
  // Stops and joins the reader, closes the device.
  void Close();
  // Bytes written (count), 0 for a count of 0 or a port not running, -1 when the write failed or was short
  // (also after kWriteTimeoutMs without progress).
  int Write(const std::uint8_t* bytes, std::size_t count);
  // Takes up to count bytes from the ring; waits while it is empty, returning what it has after
  // kReadPatienceMs without a byte (or at once when the device failed).
  std::size_t Read(std::uint8_t* buffer, std::size_t count);
  void ClearRing();
  void CloseHandles() { Close(); }

  bool IsRunning() const { return running_.load(); }
  // True once the device reported an error or hang-up (a removed adapter).
  bool Failed() const { return failed_.load(); }
  const std::string& Name() const { return name_; }
  int Baud() const { return baud_; }
  int Fd() const { return fd_; }

 private:
  void ReaderLoop();
  std::size_t TakeAvailable(std::uint8_t* buffer, std::size_t count);

  std::string name_;
  int baud_ = 0;
  int parity_ = 0;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::thread reader_;
  std::atomic<bool> running_{false};
  std::atomic<bool> failed_{false};

  // Single producer (reader thread writes head_), single consumer (the caller writes tail_).
  std::uint8_t ring_[kRingSlots];
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
  std::mutex waitMutex_;
  std::condition_variable arrived_;
  std::uint8_t readBuffer_[kReadChunk];
};

}  // namespace tgt
