#pragma once
// The main window in Serial Assistant mode under the offscreen platform, with COM7 mapped to a pseudo-terminal
// whose far end is a simulated serial device (in real time).
#include <memory>
#include <string>
#include <vector>

#include "app/flashdesk_dlg.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/pty_peer.h"
#include "tests/sim/uart/uart_peer.h"

namespace assistant_test {

using Bytes = std::vector<std::uint8_t>;

// Control ids of the panel (template 181) and of the main window.
enum : int {
  kPort = 1060, kBaud = 1061, kOpen = 1062, kClear = 1016, kSave = 1017, kTopmost = 1077, kHexDisplay = 1073,
  kPackets = 1063, kAutoClear = 1067, kTimeout = 1075, kBytesPerLine = 1076, kHexSend = 1064, kTimedSend = 1065,
  kInterval = 1074, kTitle = 1066,
  kRxView = 1069, kSendBox = 1070, kSendButton = 1072,
};

// Baud indexes of the panel's list.
enum : int { k9600 = 4, k19200 = 5, k115200 = 8, k256000 = 11 };

class AssistantRig {
 public:
  // The device listens at deviceBaud; the window starts in lang with COM7 mapped to the device's terminal.
  explicit AssistantRig(unsigned deviceBaud = 115200, platform::LangId lang = platform::kLangEnglish);
  ~AssistantRig();

  CFlashdeskDlg& dlg() { return rig->dlg(); }
  UartTestDlg& panel() { return rig->dlg().m_uartTestDlg; }
  ui::Control Panel(int id) { return panel().GetDlgItem(id); }
  ui::Control Main(int id) { return dlg().GetDlgItem(id); }

  // Chooses COM7 and the baud index in the panel, as a user would, and clicks Open; true when the port opened.
  bool OpenPort(int baudIndex = k115200);
  // Sets an edit's text as typing would (everything selected first).
  void Type(int id, const std::wstring& text, bool main = false);

  // --- the device, through its thread ---
  Bytes DeviceReceived();
  std::vector<std::string> DeviceViolations();
  void Transmit(Bytes bytes, unsigned delayMs = 0);
  void SetDeviceBaud(unsigned baud);
  // Runs the window until the device has received n bytes (false after timeoutMs).
  bool WaitDeviceBytes(std::size_t n, int timeoutMs = 5000);
  // Runs the window until the receive branch has taken n bytes in all and the view shows them.
  bool WaitShown(std::uint64_t n, int timeoutMs = 5000);
  // Runs the window for ms.
  void Run(int ms);

  std::wstring ViewText() { return dlg().m_rxView.GetText(); }
  std::vector<ui::RichEdit::Run> ViewRuns() { return dlg().m_rxView.GetRuns(); }

  uartsim::UartDevice device;
  chipsim::PtyPeer pty{device};
  std::unique_ptr<window_test::WindowRig> rig;
};

}  // namespace assistant_test
