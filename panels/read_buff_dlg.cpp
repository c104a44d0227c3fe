/*
 * Keeps a byte buffer and the hex view that displays it in step. Binding the control lays the view
 * out and fills it with 0xFF; later refills, blank or with real data, go through the same SetData.
 */
#include "panels/read_buff_dlg.h"

#include "panels/panel_host.h"
#include "engine/flash_image.h"

namespace {
constexpr int kIdHexView = 1001;
constexpr int kAddressDigits = 5;
constexpr int kBytesPerRow = 16;
}  // namespace

void CReadBuffDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, kIdHexView, m_hexView);
  // Only the loading pass may go on: a saving pass would otherwise overwrite the held bytes with
  // 0xFF.
  if (dx.saving) return;
  ApplyViewSettings();
  const std::vector<std::uint8_t> blank(kBufferPageMaxSize, 0xFF);
  SetData(blank.data(), blank.size());
}

void CReadBuffDlg::ApplyViewSettings() {
  // Each setting lays the view out anew; the view keeps no automatic row width.
  m_hexView.SetAddressDigits(kAddressDigits);
  m_hexView.SetBytesPerRow(kBytesPerRow);
  m_hexView.SetShowAscii(true);
}

void CReadBuffDlg::ResetBuffer() { ResetBuffer(g_pPanelHost ? static_cast<std::uint16_t>(g_pPanelHost->McuTypeIndex()) : 0); }

void CReadBuffDlg::ResetBuffer(std::uint16_t typeIndex) {
  const std::optional<std::size_t> size = BufferPageSize(typeIndex);
  if (!size) return;
  const std::vector<std::uint8_t> blank(*size, 0xFF);
  SetData(blank.data(), blank.size());
}

void CReadBuffDlg::SetData(const std::uint8_t* data, std::size_t size) {
  // A null pointer counts as size 0, which empties the page.
  m_data.assign(data, data + (data ? size : 0));
  m_hexView.SetData(m_data.data(), m_data.size());
}
