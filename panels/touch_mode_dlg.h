#pragma once
// CTouchModeDlg: the Touch Debug panel (template 178) in the main window's mode tab. Its port list chooses the
// road: the entry "USB" polls the programmer's touch bridge (zk::TouchDebug) on the panel's own 10 ms timer and
// keeps the channel values here; a COM port runs the touch link over the main dialog's serial port, paced by the
// main dialog's timers TIMER_TOUCH_LINK and TIMER_TOUCH_POLL, with the reply parser and dispatcher of
// panels/touch_link.h. Both roads write the main dialog's channel table and export "Touchconfig.TXT".
// UI thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "device/touch_debug.h"
#include "engine/touch_link.h"
#include "platform/device_monitor.h"
#include "platform/ui/dialog.h"

// The panel's timer: the USB poll, every 10 ms.
inline constexpr unsigned TIMER_TOUCH_USB_POLL = 1;
inline constexpr unsigned kTouchUsbPollMs = 10;
inline constexpr unsigned kTouchLinkMs = 10, kTouchPollMs = 100;
// Ticks of TIMER_TOUCH_LINK a handshake step waits for its acknowledgement.
inline constexpr int kTouchLinkMaxTicks = 100;

class CTouchModeDlg : public ui::Page, public platform::IDeviceChangeNotify {
 public:
  CTouchModeDlg();

  void DoDataExchange(ui::DataExchange& dx) override;
  // Start: port list (COM ports, then "USB"), port number and baud of the touch road, flags, buttons, title.
  bool OnInitDialog() override;
  // Enter does nothing in the panel.
  bool PreTranslateKey(const ui::KeyEvent& key) override;
  // The USB poll (any timer id of the panel).
  void OnTimer(unsigned id) override;
  // A debug trace of the change; nothing else. 0.
  int NotifyDeviceChange(unsigned eventType) override;

  void OnCbnSelchangePort();
  void OnCbnDropdownPort();
  void OnCbnSelchangeBaud();
  void OnBnClickedConnect();
  void OnBnClickedRun();
  void OnBnClickedStop();
  void OnBnClickedSave();
  void OnBnClickedTargetPower();

  // --- USB road ---
  void ToggleUsbLink();
  // The USB disconnect steps (also the mode switch's, when it leaves Touch Debug mode with the USB road active).
  void DisconnectUsb();
  // A threshold edit of the table for position: all shown thresholds go to the target.
  void SetChannelThreshold(int position, std::uint16_t value);
  // "Touchconfig.TXT" from what the panel holds.
  void SaveTouchConfigUsb();

  // --- serial road ---
  // Connect while the port is closed, else Disconnect. False when only a pending serial error was cleared.
  bool ToggleSerialLink();
  // After the board's acknowledgement: the port reopened at 115200 baud, waiting for the chip.
  void SwitchSerialLinkBaud();
  // 0: the chip link is confirmed; 2: refused; other values nothing.
  void OnSerialLinkResult(std::uint8_t result);
  // Port closed, panel idle, red log line.
  void OnSerialLinkClosed();
  // The port failed under the link (hang-up, failed write, driver error): the link ends, the port is closed.
  void OnSerialPortFailed();
  // One TIMER_TOUCH_LINK tick: the pending handshake step.
  void TouchLinkStep();

  // True while the selected port entry is "USB" (case ignored).
  bool UsbSelected() const;

  ui::ComboBox m_portCombo;      // 1000
  ui::ComboBox m_baudCombo;      // 1003, disabled
  ui::Button m_connectButton;    // 1015
  ui::Button m_runButton;        // 1016
  ui::Button m_stopButton;       // 1017
  ui::Button m_saveButton;       // 1018
  ui::Button m_cancelButton;     // 1019, hidden
  ui::IconButton m_powerButton;  // 1094
  ui::Color m_titleBrush = ui::RGB(125, 125, 255);

  std::shared_ptr<zk::TouchDebug> m_touchDebug;
  std::uint8_t m_deviceState = 0;   // 1: the target runs its touch firmware
  std::uint8_t m_channelCount = 0;
  std::uint64_t m_keyFlagsShown = 0, m_keyFlagsRead = 0;
  std::vector<std::uint8_t> m_channelNumbers;
  std::vector<std::uint16_t> m_thresholdsShown, m_thresholdsRead;
  std::vector<std::uint16_t> m_baselinesShown, m_baselinesRead;
  std::vector<std::uint16_t> m_currentsShown, m_currentsRead;
  std::vector<int> m_differShown, m_differNew;
  std::uint16_t m_refBaselineShown = 0, m_refBaselineRead = 0;
  std::uint16_t m_refCurrentShown = 0, m_refCurrentRead = 0;
  int m_refDifferShown = 0, m_refDifferNew = 0;

 private:
  // Poll phases; false: the tick ended with the poll stopped.
  void PollPhaseA();
  void PollPhaseB();
  // Stops the poll with a red log line of string id.
  void StopPoll(unsigned textId);
  // A failure of phase A after the state was read.
  void StopSetUp();
  // Button states: Connect caption, then enables of Connect, Run, Stop, Save and the port combo.
  void ShowButtons(unsigned connectText, bool connect, bool run, bool stop, bool save, bool port);
  void FillPortList();
  // The handshake ran out of ticks: red log line, port closed, panel idle.
  void HandshakeTimedOut(unsigned textId);
};

// Touch link over serial: the road is in use / the target runs (cleared by the main dialog's constructor).
extern int g_touchSerialActive;
// Threshold cells may be edited and TIMER_TOUCH_POLL sends.
extern int g_touchEditEnabled;
// The function and object that carry a threshold edit to the USB road.
using TouchThresholdHook = void (*)(int position, int value, void* context);
extern TouchThresholdHook g_touchThresholdHook;
extern void* g_touchThresholdHookContext;
void TouchThresholdCallback(int position, int value, void* context);
