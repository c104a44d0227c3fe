// The programmer firmware update from the main window: the menu command runs the dialog modally over the main
// window's serial link, and the version query the dialog asks for on its COM road.
#include "app/flashdesk_dlg.h"
#include "engine/isp_frames.h"
#include "panels/touch_mode_dlg.h"
#include "panels/zemrik_tool_upgrade_dialog.h"
#include "platform/clock.h"

void CFlashdeskDlg::OnFirmwareUpdate() {
  MainWindowUpgradeHost host;
  CZemrikToolUpgradeDialog dlg(this, host);
  dlg.DoModal();
}

void CFlashdeskDlg::StartUpgradeToolQuery(int port) {
  m_nPort = port;
  if (m_bPortOpen) {
    CloseSerialPort();
    m_bPortOpen = 0;
  }
  platform::RealClock().SleepMs(10);
  m_nBaud = 1200;
  m_nBaudSel = 1;
  if (m_nPortCount > 0) OpenSerialPort();
  // A touch link over serial that has ended leaves its flag set; its parser must not take the answers (the menu
  // refuses this dialog while the link holds the port).
  g_touchSerialActive = 0;
  m_byToolQuery = 1;
  m_bReceiving = 1;
  m_nToolVersion = 0;
  platform::RealClock().SleepMs(10);
  const IspFrame frame = isp_frames::ShortFrame(isp_frames::kHeader, isp_frames::kCmdToolQuery);
  SerialSendRaw(frame.data(), frame.size());
}
