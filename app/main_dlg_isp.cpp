// The main dialog's Open button and program-file load (both forward to main_dlg_program_file.cpp) and its own
// timer, the serial assistant's timed send. The ISP handlers and the serial port are in flashdesk_dlg_isp.cpp.
#include "app/flashdesk_dlg.h"
#include "app/main_dlg_program_file.h"
#include "device/serial_port.h"
#include "panels/mode_link_state.h"

void CFlashdeskDlg::OnBnClickedButtonOpen() { MainDlgOpenProgramFile(*this); }

void CFlashdeskDlg::OnTimer(unsigned id) {
  switch (id) {
    case TIMER_TIMED_SEND:
      if (g_timedSend && !g_serialError && m_bPortOpen && g_currentMode == MODE_SERIAL_ASSISTANT) SendTimedText();
      break;
    default:
      break;
  }
}
bool CFlashdeskDlg::LoadProgramFile(const std::wstring& path) { return MainDlgLoadProgramFile(*this, path); }
