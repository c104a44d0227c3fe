// The main dialog's side of touch debugging: the threshold entry point of the channel table, the poll request of
// the serial road and the dispatch of its reply frames.
#include "app/flashdesk_dlg.h"
#include "panels/mode_link_state.h"
#include "panels/touch_mode_dlg.h"
#include "panels/touch_link.h"

void CFlashdeskDlg::TouchSetThreshold(int position, int value) {
  if (g_touchUsbActive == 1) {
    if (g_touchThresholdHook) g_touchThresholdHook(position, value, g_touchThresholdHookContext);
    return;
  }
  if (!g_touchSerialActive) return;
  // Only positions the current target reported (its channel count) are sent.
  if (position < 0 || position >= g_touchChannelCount || std::size_t(position) >= kTouchMaxPositions) return;
  const auto frame = TouchThresholdFrame(std::uint8_t(position), std::uint16_t(value));
  SerialSendRaw(frame.data(), frame.size());
  g_touchThresholds[g_touchChannelNumbers[std::size_t(position)]] = value;
}

void CFlashdeskDlg::TouchRequestData() {
  if (g_touchSerialActive) SerialSendRaw(TOUCH_FRAME_POLL, sizeof TOUCH_FRAME_POLL);
}

void CFlashdeskDlg::TouchHandleFrame() {
  TouchTable table(m_touchList);
  ::TouchHandleFrame(table);
}
