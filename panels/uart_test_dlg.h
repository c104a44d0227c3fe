#pragma once
// UartTestDlg: the Serial Assistant panel in the mode tab (template 181): port and baud rate, opening and closing
// the main dialog's serial port, the receive options (hex, packets, auto-clear, packet gap, bytes per line), the
// send options (hex, timed send and its interval), emptying the receive view, saving the capture file and the
// stay-on-top switch. The port, the receive view and the send box belong to the main dialog, reached through
// PanelHost. The panel keeps the receive view's model: the main dialog hands it each received byte in Serial
// Assistant mode, and the view is refreshed from it in batches. UI thread only.
#include <cstdint>
#include <string>

#include "engine/uart_rx_view.h"
#include "platform/ui/dialog.h"

class UartTestDlg : public ui::Page {
 public:
  UartTestDlg();

  bool OnInitDialog() override;  // the panel's start (its data exchange with the main dialog's ports)
  void DoDataExchange(ui::DataExchange& dx) override;

  void OnBnClickedOpenPort();
  void OnBnClickedClear();
  void OnBnClickedSave();
  void OnBnClickedTimedSend();
  void OnBnClickedHexDisplay();
  void OnBnClickedPacketDisplay();
  void OnBnClickedHexSend();
  void OnBnClickedAutoClear();
  void OnBnClickedTopmost();
  void OnEnChangeSendInterval();
  void OnEnChangeRxTimeout();
  void OnEnChangeBytesPerLine();
  void OnCbnSelchangePort();
  void OnCbnDropdownPort();
  void OnCbnSelchangeBaud();

  void OnTimer(unsigned id) override;

  // Button 1062 as the port's state: "Close" with icon 147 while open, "Open" with icon 148 while closed.
  void ShowPortState(bool open);
  // The receive branch of Serial Assistant mode: one byte that has just arrived (count: the received bytes it
  // completes, which the line-break total counts).
  void ShowReceivedByte(std::uint8_t byte, unsigned count);
  // The receive view, the data text, the view copy and the total emptied.
  void EmptyReceiveView();
  // The display options as the program-wide flags say now.
  static RxDisplayOptions DisplayOptions();

  UartRxView m_rx;  // the receive view's model (g_rxViewText, g_rxDataText, g_rxTotal)

  ui::ComboBox m_comboPort;       // 1060
  ui::ComboBox m_comboBaud;       // 1061
  ui::IconButton m_btnOpen;       // 1062
  ui::CheckBox m_checkTimedSend;  // 1065
  ui::CheckBox m_checkHexDisplay; // 1073
  ui::CheckBox m_checkPackets;    // 1063
  ui::CheckBox m_checkHexSend;    // 1064
  ui::Edit m_editInterval;        // 1074
  ui::Edit m_editTimeout;         // 1075
  ui::Edit m_editBytesPerLine;    // 1076
  ui::Button m_btnSave;           // 1017
  ui::Color m_brTitle;            // RGB(125, 125, 255), behind the title
  ui::CheckBox m_checkAutoClear;  // 1067
  ui::CheckBox m_checkTopmost;    // 1077

 private:
  void FillPortList();
  // Closes the open port and opens it again with the link's settings; true when it is open again.
  bool ReopenPort();
  // Opens the closed port; a failure is reported (also an empty port list, where the open itself says nothing).
  bool OpenPortOrSay();
  // Caption, icon and configured flag after a successful open.
  void PortOpened();
  void ScheduleRefresh();
};
