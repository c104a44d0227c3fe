#pragma once
// Device arrival and removal (the stand-in for device-interface notifications). A source reports HID
// interfaces (hidraw nodes) and USB devices coming and going; the monitor fills in the ids of removals
// from what it saw at arrival (a removed device's sysfs attributes are gone) and hands every event to its
// handler on the UI thread. The program's source is the udev monitor (app/udev_device_source.h); tests
// deliver events themselves.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// Event types of the device-change handler, as the notifications number them.
inline constexpr unsigned DBT_DEVICEARRIVAL = 0x8000;
inline constexpr unsigned DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr unsigned DBT_DEVTYP_DEVICEINTERFACE = 5;

enum class DeviceClass {
  kHid,  // an HID interface
  kUsb,  // a USB device
};

enum class DeviceChange {
  kArrival,
  kRemoval,
  kPresent,  // already there when the source started: remembered for its removal, not reported
};

struct DeviceEvent {
  DeviceChange change = DeviceChange::kArrival;
  DeviceClass deviceClass = DeviceClass::kUsb;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  bool idsKnown = false;  // a removal whose arrival was never seen may lack them
  std::string sysPath;    // ties a removal to its arrival
  std::string node;       // device node (/dev/hidrawN), may be empty

  unsigned EventType() const { return change == DeviceChange::kRemoval ? DBT_DEVICEREMOVECOMPLETE : DBT_DEVICEARRIVAL; }
};

// Told of every device change (the touch panel implements it).
class IDeviceChangeNotify {
 public:
  virtual ~IDeviceChangeNotify() = default;
  virtual int NotifyDeviceChange(unsigned eventType) = 0;
};

class DeviceEventSource {
 public:
  virtual ~DeviceEventSource() = default;
  // Starts reporting through deliver (on any thread) until Stop returns. false: no events will come.
  virtual bool Start(std::function<void(const DeviceEvent&)> deliver) = 0;
  virtual void Stop() = 0;
};

class DeviceMonitor {
 public:
  using Handler = std::function<void(const DeviceEvent&)>;
  // post runs a task on the UI thread (default: PostToUi).
  using Poster = std::function<void(std::function<void()>)>;

  explicit DeviceMonitor(Handler handler, Poster post = {});
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Takes the source and starts it; a source already running is stopped first.
  bool Start(std::unique_ptr<DeviceEventSource> source);
  // Stops the source. Events posted but not yet run are dropped once the monitor is destroyed.
  void Stop();
  // Any thread: completes the event's ids and posts it to the handler (kPresent is only remembered).
  void Deliver(const DeviceEvent& event);

 private:
  struct Shared {
    std::mutex mutex;
    bool alive = true;
    std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> known;  // sysPath -> ids
    Handler handler;
  };
  std::shared_ptr<Shared> shared_;
  Poster post_;
  std::unique_ptr<DeviceEventSource> source_;
};

}  // namespace platform
