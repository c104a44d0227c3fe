/*
 * Builds and tears down one main window for a test and hands the test the window's log as lines.
 * The constructor first brings the globals and the simulated bus to rest, plugs the optional
 * programmer and writes the port map, and only then opens the window, so that the window starts on
 * that setup. The destructor closes the window first and then clears what it used. The log is read
 * afresh from the window's coloured text on each call, so a result does not follow later output.
 */
#include "tests/modes/window_rig.h"

#include <chrono>
#include <fstream>
#include <ostream>

#include "app/device_arrival.h"
#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "device/serial_port.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "panels/mode_link_state.h"
#include "panels/touch_mode_dlg.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui/application.h"

namespace window_test {

namespace {

class NoDeviceEvents : public platform::DeviceEventSource {
 public:
  // Reports success but drops the callback, so this source never delivers an event to the window.
  bool Start(std::function<void(const platform::DeviceEvent&)>) override { return true; }
  void Stop() override {}
};

}  // namespace

void PrintTo(const LogLine& line, std::ostream* os) {
  *os << (line.red ? "[red] " : "") << platform::WideToUtf8(line.text);
}

void ResetProgramState() {
  ResetIspGlobals();
  g_serialError = false;
  g_flashImage.clear();
  g_payloadLength = 0;
  g_lastFolder.clear();
  g_currentMode = MODE_ISP;
  g_usbProgrammerPresent = 0;
  g_touchUsbActive = 0;
  g_touchUsbConnected = 0;
  g_touchEditEnabled = 0;
  g_touchSerialActive = 0;
  g_topmost = 0;
  g_timedSend = 0;
  // The raw device handle a window found; closed here, while the simulated bus still exists.
  g_hidDevice.Reset();
}

WindowRig::WindowRig(RigOptions options) : options_(std::move(options)) {
  ui::InstallQtServices();
  platform::SetThreadUILanguage(options_.lang);
  // The language goes into the profile as well as onto this thread, because worker threads take
  // theirs from the profile.
  platform::WriteProfileInt("General", "LangID", options_.lang);
  ResetProgramState();
  sim::HidBus::Instance().Reset();
  if (options_.programmerPlugged) {
    programmer = std::make_shared<sim::SimProgrammer>();
    sim::HidBus::Instance().Plug(programmer);
  }
  SetDeviceEventSourceFactory([] { return std::make_unique<NoDeviceEvents>(); });
  if (!options_.comPortMap.empty()) WriteComPortMap(options_.comPortMap);
  OpenWindow();
}

WindowRig::~WindowRig() {
  CloseWindow();
  SetDeviceEventSourceFactory(nullptr);
  sim::HidBus::Instance().Reset();
  ResetProgramState();
  platform::SetThreadUILanguage(platform::kLangChinese);
}

void WindowRig::OpenWindow() {
  CloseWindow();
  platform::SetThreadUILanguage(options_.lang);
  dlg_ = std::make_unique<CFlashdeskDlg>();
  dlg_->Create(nullptr, true);
  ui::ProcessEvents(0);
}

void WindowRig::CloseWindow() {
  if (!dlg_) return;
  // The worker's control is a member of the dialog's panel, so the worker must end before the
  // dialog is destroyed. A test that holds a worker back has to release it first, or this waits.
  dlg_->m_updataModeDlg.m_usbRun.WaitIdle();
  dlg_->CloseSerialPort();
  dlg_->SetMenu(nullptr);
  dlg_.reset();
  ResetIspGlobals();
}

void WindowRig::WriteComPortMap(const std::string& text) const {
  std::ofstream(home.path() + "/com_ports.map") << text;
}

std::vector<LogLine> WindowRig::Log() const {
  std::vector<LogLine> lines;
  for (const auto& run : dlg_->m_log.GetRuns()) {
    const bool red = run.color == kLogColorError;
    std::wstring line;
    for (wchar_t c : run.text) {
      if (c == L'\r') continue;
      if (c != L'\n') {
        line.push_back(c);
        continue;
      }
      // Every line starts with its stamp "[hh:mm:ss]".
      const std::size_t end = line.find(L']');
      // A stamped "[12:00:05]--> kept" becomes "--> kept", and a line without a bracket stays
      // whole. A line is taken at its line feed, so text after the last one in a run is left out.
      lines.push_back({end == std::wstring::npos ? line : line.substr(end + 1), red});
      line.clear();
    }
  }
  return lines;
}

bool WindowRig::LogHas(const std::wstring& text, bool red) const {
  for (const LogLine& l : Log())
    if (l.text == text && l.red == red) return true;
  return false;
}

bool WindowRig::RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so one that came true during the last round of
  // events still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ui::ProcessEvents(5);
  }
  return true;
}

}  // namespace window_test
