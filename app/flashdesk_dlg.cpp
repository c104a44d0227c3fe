// The main dialog itself: construction, message map, data exchange, keys, busy and idle states, screen scale
// and title fonts, and the set-up of the touch channel table.
#include "app/flashdesk_dlg.h"

#include "device/common_helpers.h"
#include "engine/isp_state.h"
#include "panels/uart_com_set_dlg.h"
#include "platform/ui/application.h"
#include "res/string_ids.h"

// Does not own the dialog. The destructor sets it back to null.
CFlashdeskDlg* g_pMainDlg = nullptr;
// Stays 1.0 until InitDisplayFonts runs. InitTouchTable reads it, so the fonts must be set up
// first or the table is sized for 96 dpi.
double g_uiScale = 1.0;
int g_currentMode = MODE_ISP;

namespace {

constexpr ui::Color kTableGrey = 0xB2B2B2;
constexpr int kTouchRows = 24;
// Two blocks of five columns, 0 to 4 and 6 to 10, with column 5 as an empty spacer between them.
constexpr int kTouchColumns = 11;

}  // namespace

// Ties message, command and notification ids to their handlers. No control is touched here,
// because the dialog's window does not exist yet; the members are bound to controls later, in
// DoDataExchange.
CFlashdeskDlg::CFlashdeskDlg() : ui::Dialog(102, nullptr) {
  MapMessage(WM_SERIAL_RX_BYTE, &CFlashdeskDlg::OnCommRxChar);
  MapMessage(WM_STOP_OPERATION, &CFlashdeskDlg::OnStopOperation);
  MapMessage(WM_ACCUMULATE_LENGTH, &CFlashdeskDlg::OnAccumulateLength);
  MapMessage(WM_UPDATE_DATA, &CFlashdeskDlg::OnUpdateDataMessage);
  MapCommand(1004, &CFlashdeskDlg::OnBnClickedButtonOpen);
  MapCommand(1015, &CFlashdeskDlg::OnBnClickedButtonComSet);
  MapCommand(1025, &CFlashdeskDlg::OnCopyChecksum);
  // The checksum field copies on a single and on a double click, besides the command mapped above.
  MapNotify(1026, ui::STN_CLICKED, &CFlashdeskDlg::OnCopyChecksum);
  MapNotify(1026, ui::STN_DBLCLK, &CFlashdeskDlg::OnCopyChecksum);
  MapCommand(1007, &CFlashdeskDlg::OnBnClickedButtonProgram);
  MapCommand(1006, &CFlashdeskDlg::OnBnClickedButtonRead);
  MapCommand(1008, &CFlashdeskDlg::OnBnClickedButtonVerify);
  MapCommand(1009, &CFlashdeskDlg::OnBnClickedButtonErase);
  MapCommand(1010, &CFlashdeskDlg::OnBnClickedButtonCancel);
  MapCommand(1005, &CFlashdeskDlg::OnBnClickedButtonSave);
  MapCommand(ID_MODE_ISP, &CFlashdeskDlg::OnModeIsp);
  MapCommand(ID_MODE_WRITER, &CFlashdeskDlg::OnModeWriter);
  MapCommand(ID_MODE_TOUCH_DEBUG, &CFlashdeskDlg::OnModeTouchDebug);
  MapCommand(ID_MODE_SERIAL_ASSISTANT, &CFlashdeskDlg::OnModeSerialAssistant);
  MapCommand(ID_FIRMWARE_MANAGER, &CFlashdeskDlg::OnFirmwareManager);
  // The four mode entries share one update handler, so they are greyed by the same rule.
  for (int id : {ID_MODE_ISP, ID_MODE_WRITER, ID_MODE_TOUCH_DEBUG, ID_MODE_SERIAL_ASSISTANT})
    MapUpdate(id, &CFlashdeskDlg::OnUpdateModeCommand);
  MapUpdate(ID_FIRMWARE_MANAGER, &CFlashdeskDlg::OnUpdateMenuItem);
  MapCommand(ID_LANGUAGE_CHINESE, &CFlashdeskDlg::OnLanguageChinese);
  MapUpdate(ID_LANGUAGE_CHINESE, &CFlashdeskDlg::OnUpdateLanguageChinese);
  MapCommand(ID_LANGUAGE_ENGLISH, &CFlashdeskDlg::OnLanguageEnglish);
  MapUpdate(ID_LANGUAGE_ENGLISH, &CFlashdeskDlg::OnUpdateLanguageEnglish);
  MapCommand(ID_FIRMWARE_UPDATE, &CFlashdeskDlg::OnFirmwareUpdate);
  MapUpdate(ID_FIRMWARE_UPDATE, &CFlashdeskDlg::OnUpdateFirmwareUpdate);
  // One handler serves the whole id range from 40000 to 42000 and receives the chosen id, so the
  // menu can be filled at run time without new map entries.
  MapCommandRange(ID_MCU_MODEL_FIRST, ID_MCU_MODEL_LAST, &CFlashdeskDlg::OnSelectChipModel);
  MapUpdateRange(ID_MCU_MODEL_FIRST, ID_MCU_MODEL_LAST, &CFlashdeskDlg::OnUpdateSelectChipModel);
  MapCommand(ID_CHECK_FOR_UPDATE, &CFlashdeskDlg::OnCheckForUpdate);
  MapCommand(ID_SAVE_IMAGE, &CFlashdeskDlg::OnSaveImage);
  MapNotify(1023, ui::TCN_SELCHANGE, &CFlashdeskDlg::OnTcnSelchangeTabBuffer);
  MapCommand(1072, &CFlashdeskDlg::OnBnClickedButtonUartTestSend);
  // The handler has an empty body: a selection change on this tab is accepted and has no effect.
  MapNotify(1032, ui::TCN_SELCHANGE, &CFlashdeskDlg::OnNotifyIgnored);

  m_hIcon = IDI_MAIN;
  m_hSmallIcon = IDI_MAIN;
  SetIcon(m_hIcon);
  // These flags are globals and outlive a dialog, so a new one has to clear what an earlier one
  // left behind.
  g_touchSerialActive = 0;
  g_touchSerialRunning = 0;
  m_strFilePath = LoadCString(kTextNoFile);
}

CFlashdeskDlg::~CFlashdeskDlg() {
  // Cleared only while they still point here; if another dialog has taken over either pointer, its
  // value must survive this destructor.
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
  if (g_pPanelHost == this) g_pPanelHost = nullptr;
}

// Serves both directions: UpdateData(true) carries control contents into the members,
// UpdateData(false) the members into the controls. Ids 1001 and 1012 appear twice, once for their
// text and once for the control object.
void CFlashdeskDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, 1004, m_btnOpen);
  ui::DDX_Control(dx, 1012, m_editHidden);
  ui::DDX_Control(dx, 1015, m_btnSerialSettings);
  ui::DDX_Text(dx, 1001, m_strFilePath);
  // Checks the text moved by the line above, so it has to stay directly behind that transfer.
  ui::DDV_MaxChars(dx, 1001, 128);
  ui::DDX_Control(dx, 1011, m_progress);
  ui::DDX_Text(dx, 1012, m_strHidden);
  ui::DDX_Control(dx, 1021, m_staticRx);
  ui::DDX_Control(dx, 1022, m_staticTx);
  ui::DDX_Control(dx, 1023, m_tabBuffer);
  ui::DDX_Control(dx, 1026, m_staticChecksum);
  ui::DDX_Control(dx, 1031, m_staticFileSize);
  ui::DDX_Control(dx, 1032, m_tabMode);
  ui::DDX_Control(dx, 1001, m_editFilePath);
  ui::DDX_Control(dx, 1037, m_log);
  ui::DDX_Control(dx, 1049, m_touchList);
  ui::DDX_Control(dx, 1050, m_editUnused1050);
  ui::DDX_Control(dx, 1000, m_comboUnused1000);
  ui::DDX_Control(dx, 1069, m_rxView);
  ui::DDX_Control(dx, 1070, m_editSend);
  ui::DDX_Control(dx, 1072, m_btnSend);
}

// True means the key is used up and goes no further. Keys other than Enter are left to the
// accelerator table.
bool CFlashdeskDlg::PreTranslateKey(const ui::KeyEvent& key) {
  if (key.key == ui::VK_RETURN) {
    // Enter presses nothing in the main window; it only ends an edit of the channel table (its editor is id 1).
    if (key.focusId == 1) m_touchList.EndEditText();
    return true;
  }
  return TranslateAccelerator(key);
}

// Zero names no control, so the dialog has no default button that Enter could press.
int CFlashdeskDlg::OnGetDefID() { return 0; }

void CFlashdeskDlg::OnClose() { ui::Dialog::OnClose(); }

// Showing the window calls both steps directly: drop acceptance, done once per dialog, and the
// layout. Hiding changes nothing.
void CFlashdeskDlg::OnShowWindow(bool show) {
  if (!show) return;
  OnEraseBkgnd();
  OnPaint();
}

void CFlashdeskDlg::OnPaint() {
  // The mode layout is applied when the window is shown, at the mode switch and after a resize, never while
  // minimised.
  if (!IsMinimized()) LayoutForMode();
}

void CFlashdeskDlg::OnEraseBkgnd() {
  // Remembered per dialog: the same for the program's one dialog, and every dialog of a test accepts drops.
  if (!m_dropsAccepted) {
    DragAcceptFiles(true);
    m_dropsAccepted = true;
  }
}

void CFlashdeskDlg::OnBnClickedButtonComSet() {
  UartComSetDlg dlg(this);
  // Both pointers are set before DoModal, so code run by the settings dialog can reach this window
  // through them.
  g_pMainDlg = this;
  g_pPanelHost = this;
  if (dlg.DoModal() != ui::IDCANCEL) {
    // Reads the controls first and then writes them back. In the other order the old member values
    // would overwrite what stands in the controls.
    UpdateData(true);
    UpdateData(false);
  }
}

// Shows the current member values; text typed into an exchanged control since the last read is
// overwritten.
std::intptr_t CFlashdeskDlg::OnUpdateDataMessage(std::uintptr_t, std::intptr_t) {
  UpdateData(false);
  LogPrintf("UpdateData");
  return 0;
}

// --- busy and idle ---
namespace {

void ShowPortState(CFlashdeskDlg& dlg) {
  ui::Window& isp = dlg.m_updataModeDlg;
  isp.GetDlgItem(1043).SetIcon(dlg.m_bPortOpen ? IDI_PORT_OPEN : IDI_PORT_CLOSED);
  // The button names the action, not the state: an open port shows the closing text.
  isp.GetDlgItem(1044).SetWindowText(LoadCString(dlg.m_bPortOpen ? kTextClose : kTextOpen));
}

}  // namespace

// Counterpart of RestoreIdleUi. Both walk the same control ids, so a control added to one list
// belongs in the other too, or it stays disabled after a run.
void CFlashdeskDlg::EnterBusyUi() {
  ui::Window& isp = m_updataModeDlg;
  isp.GetDlgItem(1063).EnableWindow(false);
  // Follows the read-back flag in the busy and the idle state alike, so saving is possible only
  // while read data is valid.
  GetDlgItem(1005).EnableWindow(g_readBackValid != 0);
  for (int id : {1004, 1006, 1007, 1008, 1009}) GetDlgItem(id).EnableWindow(false);
  // This button and 1036 on the ISP panel are switched the opposite way to the operation buttons:
  // usable during a run, disabled when idle.
  GetDlgItem(1010).EnableWindow(true);
  for (int id : {1034, 1033, 1035}) isp.GetDlgItem(id).EnableWindow(false);
  isp.GetDlgItem(1036).EnableWindow(true);
  isp.GetDlgItem(1037).EnableWindow(false);  // the target's power stays as the run needs it
  isp.GetDlgItem(1038).EnableWindow(false);
  isp.GetDlgItem(1015).EnableWindow(false);
  ShowPortState(*this);
  for (int id : {1003, 1040, 1044, 1041}) isp.GetDlgItem(id).EnableWindow(false);
}

void CFlashdeskDlg::RestoreIdleUi() {
  ui::Window& isp = m_updataModeDlg;
  GetDlgItem(1005).EnableWindow(g_readBackValid != 0);
  for (int id : {1004, 1006, 1007, 1008, 1009}) GetDlgItem(id).EnableWindow(true);
  GetDlgItem(1010).EnableWindow(false);
  for (int id : {1034, 1033, 1035}) isp.GetDlgItem(id).EnableWindow(true);
  isp.GetDlgItem(1036).EnableWindow(false);
  isp.GetDlgItem(1037).EnableWindow(m_updataModeDlg.UsbSelected());  // as the port list's choice has it
  isp.GetDlgItem(1038).EnableWindow(true);
  isp.GetDlgItem(1015).EnableWindow(true);
  // Reads m_bPortOpen, so a caller that closes the port must do so before restoring the idle
  // state.
  ShowPortState(*this);
  for (int id : {1003, 1040, 1044, 1041}) isp.GetDlgItem(id).EnableWindow(true);
  // The busy state disabled "Erase Chip"; every operation control comes back, this one included.
  isp.GetDlgItem(1063).EnableWindow(true);
}

// --- screen scale and fonts ---
double UiScaleFromDpi(int dpiX, int dpiY) {
  // Example: 144 dpi on both axes gives (144 - 96) / 24 = 2 steps and scale 1.5; 140 dpi gives 44
  // / 24 = 1 step and 1.25. At 72 dpi the step is -1 and the result 0.75 is raised to 1.0.
  const int average = (dpiX + dpiY) / 2;
  const int step = (average - 96) / 24;  // C++ division rounds toward zero
  const double scale = 1.0 + 0.25 * step;
  return scale < 1.0 ? 1.0 : scale;
}

double GetUiScale() {
  // 96 dpi stands for scale 1.0, the result if the call leaves the values untouched.
  int x = 96, y = 96;
  ui::GetScreenDpi(&x, &y);
  return UiScaleFromDpi(x, y);
}

TitleFontHeights TitleFontHeightsForScale(double scale) {
  // Scales come in steps of 0.25, so 1.7 separates 1.5 from 1.75: 1.25 gives 24 and 24, 1.5 gives
  // 30 and 28, 1.75 and above 32 and 30.
  if (scale >= 1.7) return {32, 30};
  if (scale >= 1.5) return {30, 28};
  if (scale > 1.0) return {24, 24};
  return {20, 20};
}

void InitDisplayFonts() {
  // Stored globally as well, because InitTouchTable sizes its columns from it later. The two font
  // pointers are dereferenced below and must already point to Font objects.
  g_uiScale = GetUiScale();
  const TitleFontHeights h = TitleFontHeightsForScale(g_uiScale);
  *g_pTitleFont = ui::Font{L"Arial", h.title, 0, 800};
  *g_pSubtitleFont = ui::Font{L"Arial", h.subtitle, 0, 800};
}

// --- the touch channel table ---
TouchTableMetrics TouchTableMetricsForScale(double s) {
  // Fractions are cut off: at scale 1.75 a row height of 26 becomes 45, not 45.5.
  auto px = [s](double v) { return static_cast<int>(v * s); };
  TouchTableMetrics m{};
  int left = 0, inner = 0, spacer = 0;
  if (s >= 1.7) {
    m = {22, 22, px(26), 1.8 * s, {}};
    left = px(70), inner = px(60), spacer = px(66);
  } else if (s >= 1.5) {
    m = {22, 22, px(22), 1.2 * s, {}};
    left = px(60), inner = px(60), spacer = px(50);
  } else if (s > 1.0) {
    m = {18, 16, px(25), 2.1 * s, {}};
    left = px(60), inner = px(60), spacer = px(40);
  } else {
    // The unscaled table has hand-set widths, 690 pixels in all, and returns early so that the
    // loop below does not replace them.
    m = {16, 16, 24, 1.8, {70, 65, 65, 65, 75, 10, 70, 65, 65, 65, 75}};
    return m;
  }
  // At scale 1.25 the channel and inner columns are 75 pixels wide and the spacer 50, together
  // 800.
  for (int c = 0; c < kTouchColumns; ++c) m.columnWidths[c] = c == 5 ? spacer : (c == 0 || c == 6) ? left : inner;
  return m;
}

void CFlashdeskDlg::InitTouchTable() {
  CListCtrlCl& t = m_touchList;
  t.SetGridLines(true);
  for (int i = 0; i < 10; ++i) t.DeleteColumn(0);
  t.SetColColor(0);
  t.SetColColor(6);
  t.SetBkColor(kTableGrey);
  t.SetTextColor(0xFFFF00);  // COLORREF: cyan
  t.m_header.m_fixedColumns = kTouchColumns;
  t.m_header.m_textColor = 0xFFFFFF;
  t.m_header.m_red = 0;
  t.m_header.m_green = 0;
  t.m_header.m_blue = 255;
  t.m_header.m_gradientStep = 1;
  t.m_header.m_fontWidth = 0;
  // The sizes have to be in place before ApplyStyle, which measures the rows with them.
  const TouchTableMetrics m = TouchTableMetricsForScale(g_uiScale);
  t.m_header.m_fontHeight = m.headerFontHeight;
  t.m_fontHeight = m.cellFontHeight;
  t.m_fontWidth = 0;
  t.m_rowHeight = m.rowHeight;
  t.m_header.m_heightFactor = static_cast<float>(m.headerHeightFactor);
  t.ApplyStyle();  // the rows are measured again
  t.PreSubclassWindow();
  // The 0 at index 5 is only a placeholder: the spacer column gets blanks and its id is not
  // loaded.
  static const unsigned kTitles[kTouchColumns] = {kTextChannel,   kTextCurrent, kTextBaseline, kTextDiffer,
                                                  kTextThreshold, 0,            kTextChannel,  kTextCurrent,
                                                  kTextBaseline,  kTextDiffer,  kTextThreshold};
  for (int c = 0; c < kTouchColumns; ++c)
    t.InsertColumn(c, c == 5 ? std::wstring(L"     ") : LoadCString(kTitles[c]), ui::ListTable::kCenter,
                   m.columnWidths[c]);
  // All rows must exist before the cells are filled, since the loops below address them by row and
  // column.
  for (int r = 0; r < kTouchRows; ++r) t.InsertItem(r, L"");
  for (int r = 0; r < kTouchRows; ++r)
    for (int c = 0; c < kTouchColumns; ++c) {
      // The same grey as the table background, so an empty cell does not stand out.
      t.SetItemColor(r, c, kTableGrey);
      t.SetItemText(r, c, L"");
    }
  t.SetGridLines(true);
  TouchResetRxFrame();
}

// Empties the cells but keeps rows, columns and titles. It runs over the fixed table size, so
// InitTouchTable must have inserted the rows before.
void CFlashdeskDlg::ClearTouchTable() {
  for (int r = 0; r < kTouchRows; ++r)
    for (int c = 0; c < kTouchColumns; ++c) {
      m_touchList.SetItemColor(r, c, kTableGrey);
      m_touchList.SetItemText(r, c, L"");
    }
  m_touchList.SetGridLines(true);
}
