// Test build of the hidapi C functions over the simulated bus of sim_hid_bus.h.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <map>

#include "tests/sim/programmer/sim_hid_bus.h"

namespace sim {

namespace {
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// A report waiting in one handle's queue; seq breaks ties, so reports due at the same millisecond
// are read in the order they were queued.
struct Pending {
  std::int64_t due;
  std::uint64_t seq;
  Report bytes;
};

// Injected faults of one peer. Writes and reads use theirs up one by one, while failOpen stays
// until FailOpen or Reset clears it.
struct DeviceFaults {
  std::vector<int> writeResults;  // consumed from the front
  int failReads = 0;
  bool failOpen = false;
};
}  // namespace

// State of one open device. The shared pointer keeps the peer alive after an unplug, so its
// strings can still be read through the handle.
struct Handle {
  std::shared_ptr<HidPeer> peer;
  bool gone = false;    // the device was unplugged
  bool blocking = true;
  std::vector<Pending> queue;  // sorted by due, then seq
  std::wstring lastError;
};

// State behind the bus and the C functions, guarded by mutex. The mutex is not recursive: Now,
// Plugged, Queue and Read expect the caller to hold it and must not lock it again.
struct HidBus::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<HidPeer>> peers;
  // Not owned: these point into hid_device_ objects, so hid_close must take the pointer out before
  // deleting the object, or Queue and Reset would touch freed memory.
  std::vector<Handle*> handles;
  // Keyed by address and created on first lookup, so faults can be set before the peer is plugged.
  // Unplug leaves the entry in place.
  std::map<const HidPeer*, DeviceFaults> faults;
  std::wstring globalError;
  bool realTime = false;
  std::int64_t virtualNow = 0;
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  std::uint64_t seq = 0;
  std::vector<int> timedOutReads;
  int writeCount = 0;
  int nextPath = 0;

  std::int64_t Now() const {
    if (!realTime) return virtualNow;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch).count();
  }

  bool Plugged(const HidPeer* peer) const {
    return std::any_of(peers.begin(), peers.end(), [&](const auto& p) { return p.get() == peer; });
  }

  // Gives each live handle of the peer its own copy. With the clock at 100 and a delay of 20 the
  // report is due at 120; a negative delay counts as 0. With no handle open the report is lost.
  void Queue(const HidPeer* peer, Report bytes, int delayMs) {
    const std::int64_t due = Now() + std::max(0, delayMs);
    for (Handle* h : handles) {
      if (h->peer.get() != peer || h->gone) continue;
      Pending p{due, seq++, bytes};
      // Keeps the queue sorted so that Read need only look at its front: after a report due at
      // 120, one due at 105 goes before it and another due at 120 behind it.
      auto at = std::upper_bound(h->queue.begin(), h->queue.end(), p, [](const Pending& a, const Pending& b) {
        return a.due < b.due || (a.due == b.due && a.seq < b.seq);
      });
      h->queue.insert(at, std::move(p));
    }
    changed.notify_all();
  }

  // hid_read_timeout with the lock held. timeoutMs < 0 waits without limit.
  int Read(Handle* h, unsigned char* data, size_t length, int timeoutMs, std::unique_lock<std::mutex>& lock) {
    const std::int64_t start = Now();
    const std::int64_t deadline = timeoutMs < 0 ? kNever : start + timeoutMs;
    bool briefWaitDone = false;
    // Every pass starts from the top, because waiting releases the lock and the device may be
    // unplugged, a fault set or a report queued meanwhile. An injected failure comes before a due
    // report, which stays queued for a later read.
    for (;;) {
      if (h->gone) {
        h->lastError = L"simulated device is gone";
        return -1;
      }
      DeviceFaults& f = faults[h->peer.get()];
      if (f.failReads > 0) {
        --f.failReads;
        h->lastError = L"simulated read failure";
        return -1;
      }
      if (!h->queue.empty() && h->queue.front().due <= Now()) {
        Report bytes = std::move(h->queue.front().bytes);
        h->queue.erase(h->queue.begin());
        // A short buffer loses the rest of the report: reading a 64-byte report with length 10
        // returns 10, and the other 54 bytes are dropped.
        const size_t n = std::min(length, bytes.size());
        std::memcpy(data, bytes.data(), n);
        return int(n);
      }
      // A poll neither waits nor moves the clock, and it is not recorded in timedOutReads.
      if (timeoutMs == 0) return 0;
      const std::int64_t next = h->queue.empty() ? kNever : h->queue.front().due;
      if (!realTime) {
        // A report queued for a time within the deadline costs no real waiting: at 100, with a
        // timeout of 50 and a report due at 120, the clock jumps to 120 and the next pass finds it
        // due.
        if (next <= deadline) {
          virtualNow = std::max(virtualNow, next);
          continue;
        }
        if (deadline != kNever) {
          // Give other threads a moment (real time) to answer, so that a reader polling in slices
          // does not spin; then let the virtual wait pass.
          if (!briefWaitDone) {
            briefWaitDone = true;
            // The wait releases the mutex, without which no other thread could queue an answer.
            // The flag limits this to one wait per call.
            changed.wait_for(lock, std::chrono::milliseconds(2));
            continue;
          }
          // The whole timeout passes at once: a read at 100 with a timeout of 50 leaves the clock
          // at 150, and a report due at 160 stays queued. The max keeps the clock from going back
          // if another thread advanced it during the wait.
          virtualNow = std::max(virtualNow, deadline);
          timedOutReads.push_back(timeoutMs);
          return 0;
        }
        changed.wait(lock);
        continue;
      }
      // Sleeps until the first queued report is due or the deadline comes, whichever is sooner. A
      // new report ends the sleep early, so this is worked out afresh on each pass.
      const std::int64_t wake = std::min(next, deadline);
      if (wake == kNever) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, epoch + std::chrono::milliseconds(wake));
      }
      // A report that is due by the time the deadline is noticed still wins: the loop then goes
      // round again instead of timing out.
      if (Now() >= deadline && (h->queue.empty() || h->queue.front().due > Now())) {
        timedOutReads.push_back(timeoutMs);
        return 0;
      }
    }
  }
};

HidBus::HidBus() : impl_(std::make_unique<Impl>()) {}

HidBus& HidBus::Instance() {
  static HidBus bus;
  return bus;
}

// Open handles are only marked gone, because their hid_device objects belong to callers who still
// have to close them. Clearing bus_ silences peers that a test still holds, and the notify lets
// waiting reads see gone and return -1.
void HidBus::Reset() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (Handle* h : impl_->handles) {
    h->gone = true;
    h->queue.clear();
  }
  for (auto& p : impl_->peers) p->bus_ = nullptr;
  impl_->peers.clear();
  impl_->faults.clear();
  impl_->realTime = false;
  impl_->virtualNow = 0;
  impl_->timedOutReads.clear();
  impl_->writeCount = 0;
  impl_->globalError.clear();
  impl_->changed.notify_all();
}

void HidBus::Plug(std::shared_ptr<HidPeer> peer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (peer->path.empty()) peer->path = "/dev/hidraw-sim" + std::to_string(impl_->nextPath++);
  peer->bus_ = this;
  impl_->peers.push_back(std::move(peer));
}

// Handles marked gone here stay so even if the same peer is plugged in again; the program has to
// open a new one. Their unread reports are dropped.
void HidBus::Unplug(const HidPeer& peer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& peers = impl_->peers;
  peers.erase(std::remove_if(peers.begin(), peers.end(), [&](const auto& p) { return p.get() == &peer; }),
              peers.end());
  for (Handle* h : impl_->handles) {
    if (h->peer.get() == &peer) {
      h->gone = true;
      h->queue.clear();
    }
  }
  impl_->changed.notify_all();
}

void HidBus::UseRealTime(bool real) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->realTime = real;
  // Moves the epoch back by the virtual time reached, so the clock goes on from there: switching
  // at 500 makes Now read 500 and count up, and queued due times stay meaningful.
  impl_->epoch = std::chrono::steady_clock::now() - std::chrono::milliseconds(impl_->virtualNow);
}

std::int64_t HidBus::NowMs() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->Now();
}

void HidBus::AdvanceMs(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->realTime) impl_->virtualNow += ms;
  impl_->changed.notify_all();
}

void HidBus::FailWrites(const HidPeer& peer, int count, int result) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // One entry per write, so calls add up in order: two writes with -1 and then one with 10 make
  // the next three return -1, -1 and 10.
  for (int i = 0; i < count; ++i) impl_->faults[&peer].writeResults.push_back(result);
}

void HidBus::FailReads(const HidPeer& peer, int count) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults[&peer].failReads += count;
}

void HidBus::FailOpen(const HidPeer& peer, bool fail) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults[&peer].failOpen = fail;
}

int HidBus::OpenHandleCount(const HidPeer& peer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return int(std::count_if(impl_->handles.begin(), impl_->handles.end(),
                           [&](Handle* h) { return h->peer.get() == &peer && !h->gone; }));
}

std::vector<int> HidBus::TimedOutReads() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->timedOutReads;
}

int HidBus::WriteCount() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->writeCount;
}

void HidPeer::SendInputReport(Report report, int delayMs) {
  if (bus_ == nullptr) return;  // unplugged: nobody hears it
  HidBus::Impl& impl = bus_->impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.Queue(this, std::move(report), delayMs);
}

void PlainHidPeer::OnOutputReport(const Report& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(frame);
}

std::vector<Report> PlainHidPeer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace sim

struct hid_device_ {
  sim::Handle handle;
  hid_device_info* info = nullptr;
};

namespace {

sim::HidBus::Impl& Bus() { return sim::HidBus::Instance().impl(); }

// Allocated with calloc because hid_free_enumeration uses free; the extra zeroed element is the
// terminator. An absent string stays NULL, unlike an empty one.
wchar_t* DupWide(const std::optional<std::wstring>& text) {
  if (!text) return nullptr;
  auto* copy = static_cast<wchar_t*>(std::calloc(text->size() + 1, sizeof(wchar_t)));
  std::wmemcpy(copy, text->c_str(), text->size());
  return copy;
}

hid_device_info* MakeInfo(const sim::HidPeer& peer) {
  auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
  info->path = strdup(peer.path.c_str());
  info->vendor_id = peer.vendorId;
  info->product_id = peer.productId;
  info->serial_number = DupWide(peer.serialNumber);
  info->manufacturer_string = DupWide(peer.manufacturer);
  info->product_string = DupWide(peer.product);
  info->release_number = 0x0100;
  info->usage_page = 0xFF00;
  info->usage = 1;
  info->interface_number = peer.interfaceNumber;
  info->bus_type = HID_API_BUS_USB;
  return info;
}

// The caller holds the bus mutex. Storing the handle's address works because the device lives on
// the heap and does not move until hid_close.
hid_device* OpenPeer(const std::shared_ptr<sim::HidPeer>& peer) {
  auto* dev = new hid_device_;
  dev->handle.peer = peer;
  Bus().handles.push_back(&dev->handle);
  return dev;
}

size_t WideLength(const wchar_t* text, size_t maxlen) { return text ? std::min(std::wcslen(text), maxlen) : 0; }

// maxlen counts the terminator too: with maxlen 4 the text abcdef is cut to abc and the result is
// 0. An absent string gives empty text and -1.
int CopyString(const std::optional<std::wstring>& text, wchar_t* out, size_t maxlen) {
  if (maxlen == 0 || out == nullptr) return -1;
  if (!text) {
    out[0] = L'\0';
    return -1;
  }
  const size_t n = WideLength(text->c_str(), maxlen - 1);
  std::wmemcpy(out, text->c_str(), n);
  out[n] = L'\0';
  return 0;
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) { return 0; }

int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const auto& peer : Bus().peers) {
    if (vendor_id != 0 && peer->vendorId != vendor_id) continue;
    if (product_id != 0 && peer->productId != product_id) continue;
    *tail = MakeInfo(*peer);
    tail = &(*tail)->next;
  }
  return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  while (devs != nullptr) {
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  for (const auto& peer : Bus().peers) {
    // Unlike in hid_enumerate, 0 is no wildcard here: both ids must be equal. A NULL serial number
    // accepts the first match.
    if (peer->vendorId != vendor_id || peer->productId != product_id) continue;
    if (serial_number != nullptr && (!peer->serialNumber || *peer->serialNumber != serial_number)) continue;
    // Ends the search, so a second matching device is not opened in place of the failing one.
    if (Bus().faults[peer.get()].failOpen) break;
    return OpenPeer(peer);
  }
  Bus().globalError = L"simulated hid_open: no such device";
  return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  for (const auto& peer : Bus().peers) {
    if (path == nullptr || peer->path != path) continue;
    if (Bus().faults[peer.get()].failOpen) break;
    return OpenPeer(peer);
  }
  Bus().globalError = L"simulated hid_open_path: no such device";
  return nullptr;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  std::shared_ptr<sim::HidPeer> peer;
  {
    std::lock_guard<std::mutex> lock(Bus().mutex);
    ++Bus().writeCount;
    sim::Handle& h = dev->handle;
    if (h.gone || !Bus().Plugged(h.peer.get())) {
      h.lastError = L"simulated device is gone";
      return -1;
    }
    auto& results = Bus().faults[h.peer.get()].writeResults;
    if (!results.empty()) {
      const int result = results.front();
      results.erase(results.begin());
      if (result < 0) h.lastError = L"simulated write failure";
      return result;
    }
    // This copy keeps the peer alive during the call below, even if another thread unplugs it or
    // closes the handle once the lock is released.
    peer = h.peer;
  }
  // Outside the bus lock: the peer answers through SendInputReport, which takes it.
  peer->OnOutputReport(sim::Report(data, data + length));
  return int(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds) {
  std::unique_lock<std::mutex> lock(Bus().mutex);
  return Bus().Read(&dev->handle, data, length, milliseconds, lock);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
  std::unique_lock<std::mutex> lock(Bus().mutex);
  return Bus().Read(&dev->handle, data, length, dev->handle.blocking ? -1 : 0, lock);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  dev->handle.blocking = nonblock == 0;
  return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*, size_t) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  dev->handle.lastError = L"simulated device has no feature reports";
  return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  dev->handle.lastError = L"simulated device has no feature reports";
  return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  dev->handle.lastError = L"simulated device has no input report request";
  return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(Bus().mutex);
    auto& handles = Bus().handles;
    handles.erase(std::remove(handles.begin(), handles.end(), &dev->handle), handles.end());
  }
  hid_free_enumeration(dev->info);
  delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  return CopyString(dev->handle.peer->manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  return CopyString(dev->handle.peer->product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  return CopyString(dev->handle.peer->serialNumber, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  // Built once and kept by the device: the pointer lasts until hid_close, and the caller must not
  // free it.
  if (dev->info == nullptr) dev->info = MakeInfo(*dev->handle.peer);
  return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  dev->handle.lastError = L"simulated device has no indexed strings";
  return -1;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  // A NULL device asks for the last failed open, which has no handle to hold its text. Later
  // successful calls do not clear either text.
  const std::wstring& text = dev ? dev->handle.lastError : Bus().globalError;
  return text.empty() ? L"Success" : text.c_str();
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void) {
  static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
  return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
