#pragma once
// A serial-port owner for tests: posted work queues here and runs on the test's thread (the "UI thread")
// inside RunUntil / RunPending.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "device/serial_port.h"

namespace serial_test {

class LoopOwner : public SerialPortOwner {
 public:
  std::function<void(unsigned msg, unsigned wParam, unsigned port)> onMessage;  // optional extra handling
  std::function<void(SerialFailure)> onFailure;
  std::vector<std::uint8_t> bytes;     // WM_SERIAL_RX_BYTE in order
  int rxFlags = 0;                     // WM_SERIAL_RX_FLAG
  std::vector<SerialFailure> failures;

  void OnSerialMessage(unsigned msg, unsigned wParam, unsigned port) override {
    if (msg == WM_SERIAL_RX_BYTE) bytes.push_back(static_cast<std::uint8_t>(wParam));
    if (msg == WM_SERIAL_RX_FLAG) ++rxFlags;
    if (onMessage) onMessage(msg, wParam, port);
  }
  void OnSerialFailure(SerialFailure what, unsigned) override {
    failures.push_back(what);
    if (onFailure) onFailure(what);
  }
  void PostToOwner(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
    cv_.notify_all();
  }

  // Runs posted tasks until pred() holds or timeoutMs passed; true when pred() held.
  bool RunUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_until(lock, end, [&] { return !queue_.empty(); })) return pred();
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    return true;
  }
  // Runs what is queued now (as a nested event loop would).
  void RunPending() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(mu_);
      now.swap(queue_);
    }
    for (auto& t : now) t();
  }
  std::size_t Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace serial_test
