/*
 * Keeps the main dialog in step with USB devices that come and go. An event travels from its
 * source through the device monitor into CFlashdeskDlg::OnDeviceChange, which classifies it by
 * vendor and product id and runs the arrival or removal steps. The arrival of a programmer starts
 * FindHidProgrammer, which leaves an open handle in g_hidDevice or empties it. Removal of a Writer
 * or programmer drops that handle if it belongs to the device; losing a programmer or an adapter
 * also ends the serial work of the current mode.
 */
#include "app/device_arrival.h"

#include <chrono>
#include <thread>

#include "app/flashdesk_dlg.h"
#include "app/udev_device_source.h"
#include "device/common_helpers.h"
#include "device/hid_api_usb.h"
#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "engine/isp_engine.h"
#include "engine/isp_state.h"
#include "platform/services.h"
#include "res/string_ids.h"


namespace {

constexpr unsigned kTimerTouchLink = 8;
constexpr unsigned kTimerTouchPoll = 9;
constexpr std::size_t kMaxHidPositions = 128;

// Log texts.

// Touch panel controls.
constexpr int IDC_TOUCH_CONNECT = 1015;
constexpr int IDC_TOUCH_PORT = 1000;
constexpr int IDC_TOUCH_RUN = 1016;
constexpr int IDC_TOUCH_STOP = 1017;
constexpr int IDC_TOUCH_SAVE = 1018;

// The local static is built at first use, so installing a factory does not depend on the
// initialisation order of globals. Until then it holds an empty function, which selects the udev
// source.
DeviceEventSourceFactory& SourceFactory() {
  static DeviceEventSourceFactory factory;
  return factory;
}

void LogText(CFlashdeskDlg& dlg, unsigned id, bool red) {
  // LogPrintf resets the colour after its line, so it is set right before the call and tints this
  // line alone.
  if (red) g_logLineColor = 1;
  dlg.LogPrintf("--> %s", LoadStdString(id).c_str());
}

// "USB" goes into the slot after the last listed port; the count stays.
void AddUsbPortEntry(CFlashdeskDlg& dlg) {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index. With
  // three ports listed the text goes to index 3, and a second call writes the same slot again.
  if (dlg.m_nPortCount >= 0 && dlg.m_nPortCount < kMaxPortNames &&
      std::size_t(dlg.m_nPortCount) < dlg.m_portNames.size()) {
    dlg.m_portNames[dlg.m_nPortCount] = L"USB";
  }
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The raw handle of the search is closed when its device leaves.
void ForgetRawHandleOf(const platform::DeviceEvent& event) {
  auto dev = g_hidDevice.Get();
  if (!dev) return;
  // The node path names one device; the ids are the fallback for an event that carries no path.
  const bool same = !event.node.empty() ? dev->info.path == event.node
                                        : dev->Is(event.vendorId, event.productId);
  if (same) g_hidDevice.Reset();
}

void ClosePortIfOpen(CFlashdeskDlg& dlg) {
  if (!dlg.m_bPortOpen) return;
  dlg.CloseSerialPort();
  dlg.m_bPortOpen = 0;
}

// The serial operation that may have lost its device stops, by mode.
void StopForMode(CFlashdeskDlg& dlg) {
  switch (g_currentMode) {
    case MODE_ISP:
      dlg.Isp().StopForDeviceRemoval();
      // The port must be closed before RestoreIdleUi, which draws the port icon and button text
      // from m_bPortOpen.
      ClosePortIfOpen(dlg);
      dlg.RestoreIdleUi();
      break;
    case MODE_TOUCH_DEBUG:
      // Without an active serial touch link there is nothing to end, and the panel's controls stay
      // as they are.
      if (g_touchSerialActive != 1) break;
      dlg.KillTimer(kTimerTouchPoll);
      g_touchEditEnabled = 0;
      ClosePortIfOpen(dlg);
      {
        ui::Control connect = dlg.m_touchModeDlg.GetDlgItem(IDC_TOUCH_CONNECT);
        connect.EnableWindow(true);
        connect.SetWindowText(LoadCString(kTextTouchConnect));
        dlg.m_touchModeDlg.GetDlgItem(IDC_TOUCH_PORT).EnableWindow(true);
        dlg.m_touchModeDlg.GetDlgItem(IDC_TOUCH_RUN).EnableWindow(false);
        dlg.m_touchModeDlg.GetDlgItem(IDC_TOUCH_STOP).EnableWindow(false);
        dlg.m_touchModeDlg.GetDlgItem(IDC_TOUCH_SAVE).EnableWindow(false);
      }
      g_touchSerialRunning = 0;
      break;
    default:  // Writer and Serial Assistant modes: nothing more
      break;
  }
}

void OnArrival(CFlashdeskDlg& dlg, ArrivalDeviceKind kind) {
  switch (kind) {
    case ArrivalDeviceKind::kWriter:
      LogText(dlg, kTextWriterConnected, false);
      g_writerConnected = 1;
      break;
    case ArrivalDeviceKind::kProgrammer:
      AddUsbPortEntry(dlg);
      Pause(10);
      dlg.FindHidProgrammer();
      // Must follow the search: outside ISP mode FindHidProgrammer does not look for the
      // programmer and can end by setting this flag to 0, although the device has just arrived.
      g_usbProgrammerPresent = 1;
      Pause(10);
      break;
    case ArrivalDeviceKind::kSerialAdapter:
      LogText(dlg, kTextSerialAdapterPlugged, false);
      break;
    case ArrivalDeviceKind::kOther:
      break;
  }
}

void OnRemoval(CFlashdeskDlg& dlg, ArrivalDeviceKind kind, const platform::DeviceEvent& event) {
  switch (kind) {
    case ArrivalDeviceKind::kWriter:
      LogText(dlg, kTextWriterDisconnected, true);
      g_writerConnected = 0;
      g_writerDownloadStop = 1;
      dlg.KillTimer(kTimerTouchLink);
      ForgetRawHandleOf(event);
      break;
    case ArrivalDeviceKind::kProgrammer:
      LogText(dlg, kTextUsbDisconnected, true);
      g_writerDownloadStop = 1;
      dlg.KillTimer(kTimerTouchLink);
      g_usbProgrammerPresent = 0;
      ForgetRawHandleOf(event);
      StopForMode(dlg);
      break;
    case ArrivalDeviceKind::kSerialAdapter:
      LogText(dlg, kTextSerialAdapterUnplugged, true);
      dlg.m_nToolVersion = 0;
      dlg.m_nZkbQueryPortSel = 0xFF;
      // The event is not compared with the open port, so the loss of an adapter ends the serial
      // work of the mode whichever port it used.
      StopForMode(dlg);
      break;
    case ArrivalDeviceKind::kOther:
      break;
  }
}

}  // namespace

ArrivalDeviceKind ClassifyDeviceEvent(const platform::DeviceEvent& event) {
  // Without this test an event with unknown ids could fall through to the last line and pass for a
  // serial adapter.
  if (!event.idsKnown) return ArrivalDeviceKind::kOther;
  if (event.deviceClass == platform::DeviceClass::kHid) {
    if (event.vendorId != zk::kZemrikVendorId) return ArrivalDeviceKind::kOther;
    if (event.productId == zk::kWriterProductId) return ArrivalDeviceKind::kWriter;
    if (event.productId == zk::kProgrammerProductId) return ArrivalDeviceKind::kProgrammer;
    return ArrivalDeviceKind::kOther;
  }
  // A non-HID event of the own vendor is ignored, so a Writer or programmer is reported through
  // its HID interface only.
  return event.vendorId != zk::kZemrikVendorId ? ArrivalDeviceKind::kSerialAdapter : ArrivalDeviceKind::kOther;
}

void SetDeviceEventSourceFactory(DeviceEventSourceFactory factory) { SourceFactory() = std::move(factory); }

bool CFlashdeskDlg::StartDeviceNotifications(std::unique_ptr<platform::DeviceEventSource> source) {
  // Order of choice: the caller's source, then the installed factory, then udev. The factory is
  // read here, so installing one later does not affect a monitor already started.
  if (!source) source = SourceFactory() ? SourceFactory()() : MakeUdevDeviceSource();
  // The callbacks capture this, so the monitor must not outlive the dialog; as a member it is
  // destroyed with it. The dialog belongs to the UI thread, hence Post for handing over tasks.
  m_deviceMonitor = std::make_unique<platform::DeviceMonitor>(
      [this](const platform::DeviceEvent& event) { OnDeviceChange(event.EventType(), &event); },
      [this](std::function<void()> task) { Post(std::move(task)); });
  return m_deviceMonitor->Start(std::move(source));
}

bool CFlashdeskDlg::OnDeviceChange(unsigned eventType, const platform::DeviceEvent* data) {
  if (data != nullptr) {
    const ArrivalDeviceKind kind = ClassifyDeviceEvent(*data);
    if (eventType == platform::DBT_DEVICEARRIVAL) {
      OnArrival(*this, kind);
    } else if (eventType == platform::DBT_DEVICEREMOVECOMPLETE) {
      OnRemoval(*this, kind, *data);
    }
  }
  // Set for every event, even one without data or of kind kOther, since the port list may have
  // changed all the same.
  m_bPortListChanged = 1;
  // The touch panel hears of every change once it implements the notification.
  if (auto* touch = dynamic_cast<platform::IDeviceChangeNotify*>(&m_touchModeDlg)) {
    touch->NotifyDeviceChange(eventType);
  }
  return true;
}

// Takes the first matching interface that can be opened. In modes that want nothing the loop still
// checks the paths, then the handle is emptied.
void CFlashdeskDlg::FindHidProgrammer() {
  // Wanted: the Writer in Writer mode, the programmer in ISP mode, nothing in the other modes.
  int wanted = -1;
  if (g_currentMode == MODE_WRITER) wanted = zk::kWriterProductId;
  if (g_currentMode == MODE_ISP) wanted = zk::kProgrammerProductId;

  const std::vector<zk::HidInterfaceInfo> interfaces = zk::ListHidInterfaces();
  for (std::size_t i = 0; i < interfaces.size() && i < kMaxHidPositions; ++i) {
    const zk::HidInterfaceInfo& info = interfaces[i];
    // Tested before the ids, so an empty path on any interface reached ends the whole search;
    // g_usbProgrammerPresent keeps its value.
    if (info.path.empty()) {
      platform::MessageBox(LoadCString(kTextDevicePathError), LoadCString(kTextTip));
      g_hidDevice.Reset();
      return;
    }
    if (wanted < 0 || info.vendorId != zk::kZemrikVendorId || info.productId != wanted) continue;
    // The link already open on this device is kept (the Writer's reply reader may be using it).
    std::shared_ptr<zk::RawHidDevice> device = g_hidDevice.Get();
    if (!device || !device->IsOpen() || device->info.path != info.path) device = zk::RawHidDevice::Open(info);
    if (!device) continue;  // cannot be opened: the next one
    DebugPrintf("VID=%04X PID=%04X\n", info.vendorId, info.productId);
    g_hidDevice.Set(device);
    LogText(*this, kTextUsbConnected, false);
    AddUsbPortEntry(*this);
    g_usbProgrammerPresent = 1;
    return;
  }
  // Nothing found: no handle may stay behind that names another device.
  g_hidDevice.Reset();
  // A list longer than the cap was not searched to its end, so absence is not proven: no message,
  // and the presence flag stays.
  if (interfaces.size() > kMaxHidPositions) return;
  if (g_currentMode == MODE_WRITER) LogText(*this, kTextToolNotDetected, true);
  g_usbProgrammerPresent = 0;
}
