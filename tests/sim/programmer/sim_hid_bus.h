#pragma once
// The simulated USB HID bus behind the test build of the hidapi functions (sim_hidapi.cpp). Test programs
// link this in place of the real library: hid_enumerate lists the plugged peers, hid_open / hid_open_path
// open handles on them, hid_write hands each output report to its peer, and the peer's input reports
// reach every open handle of its device (as hidraw does), after an optional delay.
//
// Time: by default a virtual clock that moves only when a read waits (a silent device costs about 2 ms of
// real time, given to other threads to answer); UseRealTime(true) makes reads really wait. Transport faults (failed or short writes, failed reads,
// failed opens) are injected per peer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Report = std::vector<std::uint8_t>;

class HidBus;

// One device on the bus. Derived peers decode what OnOutputReport gets and answer with SendInputReport.
class HidPeer {
 public:
  virtual ~HidPeer() = default;
  // The bytes hid_write was given: report id first (65 bytes for a 64-byte report).
  virtual void OnOutputReport(const Report& frame) = 0;

  // Identity as hid_enumerate shows it; an empty optional is an absent string (a NULL pointer).
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::optional<std::wstring> serialNumber;
  std::optional<std::wstring> manufacturer;
  std::optional<std::wstring> product;
  std::string path;  // assigned by the bus when empty
  int interfaceNumber = 0;

 protected:
  // Queues an input report (no report id) for every open handle, due delayMs from now.
  void SendInputReport(Report report, int delayMs = 0);

 private:
  friend class HidBus;
  HidBus* bus_ = nullptr;
};

// A peer that keeps what it receives and answers only what a test queues with Inject.
class PlainHidPeer : public HidPeer {
 public:
  void OnOutputReport(const Report& frame) override;
  void Inject(Report report, int delayMs = 0) { SendInputReport(std::move(report), delayMs); }
  std::vector<Report> Received() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Report> received_;
};

class HidBus {
 public:
  static HidBus& Instance();

  // Unplugs everything, clears every fault and counter, back to virtual time 0.
  void Reset();
  // Appends the peer to the enumeration order.
  void Plug(std::shared_ptr<HidPeer> peer);
  // The device leaves the bus: open handles fail from now on (reads and writes give -1).
  void Unplug(const HidPeer& peer);

  void UseRealTime(bool real);
  std::int64_t NowMs();
  // Virtual time only: lets time pass (delayed input reports become due).
  void AdvanceMs(std::int64_t ms);

  // The next count writes to the peer return result (-1, or a short byte count) and reach no peer.
  void FailWrites(const HidPeer& peer, int count, int result = -1);
  // The next count reads on the peer's handles return -1.
  void FailReads(const HidPeer& peer, int count);
  void FailOpen(const HidPeer& peer, bool fail);

  int OpenHandleCount(const HidPeer& peer);
  // Timeouts (ms) passed to hid_read_timeout that found nothing within them, in order.
  std::vector<int> TimedOutReads();
  // Calls of hid_write that reached the bus (delivered or failed).
  int WriteCount();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  HidBus();
  friend class HidPeer;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
