// Serial Assistant mode, the main dialog's side: the send box 1070 sent once (button 1072) or on the timed-send
// timer, the receive branch of the received bytes, and the receive view 1069 refreshed from the panel's model.
#include <vector>

#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "engine/hex_text.h"
#include "panels/mode_link_state.h"
#include "panels/uart_assistant_state.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

constexpr int kIdSendBox = 1070;

void Refuse(const std::wstring& text) {
  platform::MessageBox(text, LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONWARNING);
}

// The timed send stops itself before it says why.
void StopTimedSend(CFlashdeskDlg& d) {
  g_timedSend = 0;
  d.KillTimer(TIMER_TIMED_SEND);
  d.m_uartTestDlg.m_checkTimedSend.SetCheck(0);
}

// Sends the text of the send box as hex pairs or as text (its UTF-8 bytes, all of them, queued in order).
void SendSendBox(CFlashdeskDlg& d, bool timed) {
  g_txText = d.GetDlgItemText(kIdSendBox);
  g_logLineColor = 0;
  d.LogPrintf("--> %s", platform::WideToUtf8(g_txText).c_str());
  if (g_hexSend) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes = HexTextToBytes(g_txText);
    } catch (const HexTextError& e) {
      if (timed) StopTimedSend(d);
      Refuse(e.Text());
      return;
    }
    if (bytes.empty()) {
      if (timed) StopTimedSend(d);
      Refuse(LoadCString(kTextNothingToSend));
      return;
    }
    d.m_serialPort.SendBytes(bytes.data(), bytes.size());
    return;
  }
  if (g_txText.empty()) {
    if (timed) StopTimedSend(d);
    Refuse(LoadCString(kTextNothingToSend));
    return;
  }
  d.m_serialPort.SendText(g_txText, g_txText.size());
}

}  // namespace

void CFlashdeskDlg::OnBnClickedButtonUartTestSend() {
  if (!m_bPortOpen) {
    Refuse(LoadCString(kTextOpenPortFirst));
    return;
  }
  UpdateData(true);
  SendSendBox(*this, false);
}

void CFlashdeskDlg::SendTimedText() { SendSendBox(*this, true); }

bool CFlashdeskDlg::ShowReceivedText(const std::uint8_t* buffer, std::uint32_t count) {
  if (g_currentMode != MODE_SERIAL_ASSISTANT || !m_bPortOpen || count == 0) return false;
  m_uartTestDlg.ShowReceivedByte(buffer[count - 1], count);
  return true;
}

void CFlashdeskDlg::RefreshReceiveView() {
  UartRxView::Update u = m_uartTestDlg.m_rx.TakeUpdate();
  if (!u.reset && u.runs.empty()) return;
  if (u.reset) m_rxView.Clear();
  for (const UartRxView::Run& r : u.runs) m_rxView.AppendText(r.text, r.color);
  m_rxView.ScrollToEnd();
}
