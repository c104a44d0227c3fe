// The main dialog's initialisation (its steps run in a fixed order: the panels exist before the settings are read,
// the switch to ISP mode runs before them, and the chip is chosen after them) and the window layout per mode.
#include <cmath>

#include "app/flashdesk_dlg.h"
#include "app/main_dlg_layout.h"
#include "app/settings.h"
#include "device/common_helpers.h"
#include "device/version_number.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "panels/mode_link_state.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

MainLayoutSnapshot g_startLayout, g_assistantLayout;
ui::Rect g_mainWindowRect;
// Set while LayoutForMode sizes the window itself: that size change is no user's and changes no snapshot.
bool g_layoutRunning = false;

MainLayoutSnapshot TakeLayout(CFlashdeskDlg& d) {
  MainLayoutSnapshot s;
  const ui::Rect client = d.GetClientRect();
  s.width = client.Width();
  s.height = client.Height();
  s.modeTab = d.GetDlgItem(1032).GetRect();
  s.rxView = d.GetDlgItem(1069).GetRect();
  s.sendEdit = d.GetDlgItem(1070).GetRect();
  s.sendButton = d.GetDlgItem(1072).GetRect();
  s.log = d.GetDlgItem(1037).GetRect();
  s.progress = d.GetDlgItem(1011).GetRect();
  return s;
}

// Puts the frame's top-left at (left, top) and gives the client area the size of a snapshot. The frame's own
// border and menu bar come from the window as it is now, so the client size is restored exactly.
void PlaceWindow(CFlashdeskDlg& d, int left, int top, int clientWidth, int clientHeight) {
  const ui::Rect frame = d.GetWindowRect();
  const ui::Rect client = d.GetClientRect();
  if (frame.left == left && frame.top == top && client.Width() == clientWidth && client.Height() == clientHeight)
    return;
  d.MoveWindow(ui::Rect::FromSize(left, top, clientWidth + frame.Width() - client.Width(),
                                  clientHeight + frame.Height() - client.Height()));
}

// The message of a chip catalogue that could not be read; the program goes on with an empty chip list.
void ReportCatalogueError(const std::string& reason) {
  std::wstring text = LoadCString(kTextCatalogueError);
  const std::size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, platform::Utf8ToWide(reason));
  platform::MessageBox(text, LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

}  // namespace

const MainLayoutSnapshot& StartLayout() { return g_startLayout; }
const MainLayoutSnapshot& AssistantLayout() { return g_assistantLayout; }
const ui::Rect& MainWindowRect() { return g_mainWindowRect; }

LogReduction LogReductionForScale(double scale) {
  struct Row {
    double scale;
    LogReduction reduction;
  };
  static constexpr Row kRows[] = {{1.0, {140, 10}}, {1.25, {170, 5}}, {1.5, {200, 5}}, {1.75, {230, 5}}};
  for (const Row& r : kRows)
    if (std::fabs(scale - r.scale) < 0.001) return r.reduction;
  return {250, 0};
}

bool ModeIsResizable(int mode) { return mode == MODE_SERIAL_ASSISTANT; }

bool CFlashdeskDlg::OnInitDialog() {
  // Base initialisation: the data exchange runs once and binds the controls.
  ui::Dialog::OnInitDialog();
  // The caption with the program's version.
  SetWindowText(L"ZEMRIK Tool v" + platform::Utf8ToWide(FormatVersionNumber(GetOwnProductVersion())));
  // Menu 186 in the thread's UI language.
  m_menu = ui::Menu::Load(IDR_MAIN_MENU);
  SetMenu(m_menu.get());
  // A fresh chip list and the "MCU Model" popup.
  SetMainMcuList(nullptr);
  m_mcuList.clear();
  if (const std::string reason = TryLoadMcuCatalogue(m_mcuList); !reason.empty()) ReportCatalogueError(reason);
  SetMainMcuList(&m_mcuList);
  BuildMcuModelMenu();
  // Not topmost; the window icon (big and small are the same resource).
  SetTopMost(false);
  SetIcon(m_hIcon);
  // The program's main window from now on; the whole-chip erase starts off.
  g_pMainDlg = this;
  g_pPanelHost = this;
  flash_all_erase_en = 0;
  // g_uiScale and the title fonts.
  InitDisplayFonts();
  // Device arrival and removal of HID interfaces and USB devices.
  StartDeviceNotifications();
  // The icon buttons (1004 was bound by the data exchange).
  m_btnSave = GetDlgItem(1005);
  m_btnRead = GetDlgItem(1006);
  m_btnProgram = GetDlgItem(1007);
  m_btnVerify = GetDlgItem(1008);
  m_btnErase = GetDlgItem(1009);
  m_btnCancel = GetDlgItem(1010);
  const std::pair<ui::IconButton*, int> icons[] = {{&m_btnOpen, 138},    {&m_btnSave, 139},   {&m_btnRead, 143},
                                                   {&m_btnProgram, 141}, {&m_btnVerify, 140}, {&m_btnErase, 142},
                                                   {&m_btnCancel, 144}};
  for (const auto& [button, icon] : icons) {
    button->SetIcon(icon);
    button->Invalidate();
  }
  // The progress bar: 0 to 100, one step a block.
  m_progress.SetRange(0, 100);
  m_progress.SetPos(0);
  m_progress.SetStep(1);
  // FLASH is written, and the serial link counts as configured.
  g_writeType = 0x28;  // FLASH
  m_bPortConfigured = 1;
  // The touch channel table, hidden until touch debugging.
  InitTouchTable();
  m_touchList.ShowWindow(false);
  // The mode tab holds the four panels; the modes are chosen from the menu only, so no headers show.
  m_tabMode.InsertItem(0, L"ISP");
  m_tabMode.InsertItem(1, LoadCString(kTextTabWriter));
  m_tabMode.InsertItem(2, LoadCString(kTextTabTouch));
  m_tabMode.InsertItem(3, LoadCString(kTextTabAssistant));
  m_tabMode.SetHeadersVisible(false);
  const ui::Rect modeArea = m_tabMode.GetDisplayRect();
  ui::Page* const panels[] = {&m_deviceProgramDlg, &m_updataModeDlg, &m_touchModeDlg, &m_uartTestDlg};
  for (ui::Page* p : panels) {
    p->Create(*this, m_tabMode);
    p->MoveWindow(modeArea);
    p->ShowWindow(p == &m_updataModeDlg);
  }
  // The buffer tab with the write-buffer page (24 pixels left free below it) and the touch page.
  m_tabBuffer.InsertItem(0, LoadCString(kTextWriteBuffer));
  m_writeBuffDlg.Create(*this, m_tabBuffer);
  m_touchDisplay.Create(*this, m_tabBuffer);
  ui::Rect page = m_tabBuffer.GetDisplayRect();
  page.bottom -= 24;
  m_writeBuffDlg.MoveWindow(page);
  m_writeBuffDlg.ShowWindow(true);
  ui::Control hex = m_writeBuffDlg.GetDlgItem(1001);
  const ui::Rect hexRect = hex.GetRect();
  hex.MoveWindow(ui::Rect::FromSize(hexRect.left, hexRect.top, page.Width(), page.Height() - 10));
  // The panels exist; ISP mode is entered before the settings are read, so the stored baud wins over 600.
  CaptureLayout();
  RestoreIdleUi();
  SwitchMode(MODE_ISP);
  LoadSettings();
  // The chip of the stored key, else the first of the catalogue (its key is stored at the next save).
  m_currentMcu = FindMcuByTypeIndex(m_mcuList, static_cast<std::uint16_t>(MCU_type_index));
  if (!m_currentMcu && !m_mcuList.empty()) {
    m_currentMcu = m_mcuList.front();
    MCU_type_index = m_currentMcu->GetTypeIndex();
  }
  if (m_currentMcu) {
    g_currentMcuName = platform::Utf8ToWide(m_currentMcu->GetName());
    m_updataModeDlg.SetDlgItemText(1056, g_currentMcuName);
    m_deviceProgramDlg.SetDlgItemText(1057, g_currentMcuName);
  }
  // The stored port selection, when the ISP panel lists that many entries ("COM7" gives 7, "USB" 0);
  // otherwise the combo stays unselected and m_nPort as loaded.
  ui::Control portCombo = m_updataModeDlg.GetDlgItem(1003);
  if (m_nPortSel >= 0 && m_nPortSel < portCombo.GetCount()) {
    portCombo.SetCurSel(m_nPortSel);
    const std::wstring name = portCombo.GetLBText(m_nPortSel);
    m_nPort = PortNumberOfName(name);
  }
  // The serial assistant's periods and line length.
  m_uartTestDlg.SetDlgItemInt(1074, g_sendTimerMs);
  m_uartTestDlg.GetDlgItem(1074).EnableWindow(false);
  m_uartTestDlg.SetDlgItemInt(1075, g_outTimerMs);
  m_uartTestDlg.GetDlgItem(1075).EnableWindow(false);
  g_rxTotal = 0;
  m_uartTestDlg.SetDlgItemInt(1076, g_bytesPerLine);
  // Serial defaults (not stored); the port is opened with receive-character and event-character events.
  m_cParity = 'N';
  m_nParitySel = 0;
  m_nDataBits = 8;
  m_nDataBitsSel = 0;
  m_nStopBits = 1;
  m_nStopBitsSel = 0;
  m_bCalibrateRc = 1;
  m_nWriteTypeSel = 0;
  m_nUpgradeBaudSel = 0;
  m_nBaudIndex = IndexFromBaud(m_nBaud);
  // The members into the controls.
  UpdateData(false);
  // Both views read-only.
  for (CRichEditCtrlEx* view : {&m_log, &m_rxView}) {
    view->SetReadOnly(true);
    view->SetMode(2);
  }
  // The receive view's default format: "新宋体", 180 twips (9 points: 12 pixels, as the log's), black.
  g_rxCharFormat = RichCharFormat{ui::Font{L"新宋体", -12, 0, 400}, ui::RGB(0, 0, 0)};
  m_rxView.SetDefaultFont(g_rxCharFormat.font, g_rxCharFormat.color);
  // The next log line in the normal colour.
  g_logLineColor = 0;
  // g_hexFileText and g_flashImage stay empty until a file is loaded: the engine takes an empty image as
  // "nothing loaded", which a placeholder block would hide.
  // Ctrl+S; tooltips (the file tooltip of 1001).
  LoadAccelTable(IDR_MAIN_ACCEL);
  EnableToolTips(true);
  return true;
}

void CFlashdeskDlg::CaptureLayout() {
  g_mainWindowRect = GetWindowRect();
  g_assistantLayout = TakeLayout(*this);
  g_startLayout = TakeLayout(*this);
  m_layoutCaptured = true;
}

void CFlashdeskDlg::LayoutForMode() {
  if (!m_layoutCaptured) return;
  g_layoutRunning = true;
  const ui::Rect r = m_tabMode.GetDisplayRect();  // R
  const int panelHeight = g_startLayout.modeTab.Height();  // P
  auto placePanel = [&r](ui::Window& panel, int height, bool show) {
    panel.MoveWindow(ui::Rect::FromSize(r.left, r.top, r.Width(), height));
    panel.ShowWindow(show);
  };
  auto place = [this](int id, const ui::Rect& rect) { GetDlgItem(id).MoveWindow(rect); };

  SetResizable(ModeIsResizable(g_currentMode));
  if (g_currentMode == MODE_SERIAL_ASSISTANT) {
    const MainLayoutSnapshot& a = g_assistantLayout;
    placePanel(m_updataModeDlg, panelHeight, false);
    placePanel(m_deviceProgramDlg, panelHeight, false);
    placePanel(m_touchModeDlg, panelHeight, false);
    placePanel(m_touchDisplay, panelHeight, false);
    placePanel(m_uartTestDlg, g_startLayout.height - 20, true);
    m_progress.ShowWindow(false);
    PlaceWindow(*this, g_mainWindowRect.left, g_mainWindowRect.top, a.width, a.height);
    place(1032, ui::Rect::FromSize(a.modeTab.left, a.modeTab.top, a.modeTab.Width(), g_startLayout.height - 20));
    place(1069, a.rxView);
    place(1070, a.sendEdit);
    place(1072, a.sendButton);
    place(1037, ui::Rect::FromSize(a.log.left, a.log.top, a.rxView.Width(), a.log.Height()));
    place(1011, a.progress);
  } else {
    const MainLayoutSnapshot& s = g_startLayout;
    placePanel(m_updataModeDlg, panelHeight, g_currentMode == MODE_ISP);
    placePanel(m_deviceProgramDlg, panelHeight, g_currentMode == MODE_WRITER);
    placePanel(m_touchModeDlg, panelHeight, g_currentMode == MODE_TOUCH_DEBUG);
    placePanel(m_touchDisplay, panelHeight, g_currentMode == MODE_TOUCH_DEBUG);
    placePanel(m_uartTestDlg, r.Height(), false);
    m_progress.ShowWindow(true);
    PlaceWindow(*this, g_mainWindowRect.left, g_mainWindowRect.top, s.width, s.height);
    place(1032, s.modeTab);
    place(1069, s.rxView);
    place(1072, s.sendButton);
    place(1070, s.sendEdit);
    const LogReduction cut = LogReductionForScale(g_uiScale);
    place(1037, ui::Rect::FromSize(s.log.left, s.log.top, s.log.Width() - cut.width, s.log.Height() - cut.height));
    place(1011, s.progress);
  }
  m_progress.SetRange(0, 100);
  m_progress.SetPos(0);
  m_progress.SetStep(1);
  g_layoutRunning = false;
}

void CFlashdeskDlg::OnSize(int, int) {
  g_mainWindowRect = GetWindowRect();
  // The layout's own sizing places every control itself; before the capture the controls are not bound yet.
  if (!m_layoutCaptured || g_layoutRunning || IsMinimized()) return;

  // Keep the controls docked to the client area C; T is the mode tab's own area.
  const ui::Rect c = GetClientRect();
  const int tabWidth = m_tabMode.GetClientRect().Width();
  ui::Control rx = GetDlgItem(1069), sendEdit = GetDlgItem(1070), sendButton = GetDlgItem(1072);
  const ui::Rect rxRect = rx.GetRect(), editRect = sendEdit.GetRect(), buttonRect = sendButton.GetRect();
  const ui::Rect logRect = m_log.GetRect(), progressRect = m_progress.GetRect();
  const int h11 = progressRect.Height(), h37 = logRect.Height(), h70 = editRect.Height(), h72 = buttonRect.Height();

  const ui::Rect tabRect = m_tabMode.GetRect();
  m_tabMode.MoveWindow(ui::Rect::FromSize(c.Width() - tabWidth - 5, c.top, tabRect.Width(), tabRect.Height()));
  rx.MoveWindow(ui::Rect::FromSize(rxRect.left, rxRect.top, c.Width() - tabWidth - 20,
                                   c.bottom - h11 - h37 - h72 - 35));
  sendButton.MoveWindow(
      ui::Rect::FromSize(buttonRect.left, c.bottom - h11 - h37 - h72 - 20, buttonRect.Width(), h72));
  sendEdit.MoveWindow(ui::Rect::FromSize(editRect.left, c.bottom - h11 - h37 - h70 - 20,
                                         c.Width() - tabWidth - editRect.left - 10, h70));
  const int logWidth = g_currentMode == MODE_SERIAL_ASSISTANT ? c.Width() - tabWidth - 20 : c.Width() - 10;
  m_log.MoveWindow(ui::Rect::FromSize(logRect.left, c.bottom - h11 - h37, logWidth, h37));
  m_progress.MoveWindow(ui::Rect::FromSize(progressRect.left, c.bottom - 20, c.Width() - 20, h11));

  // The next layout of Serial Assistant mode keeps the size the user gave the window.
  if (g_currentMode == MODE_SERIAL_ASSISTANT) g_assistantLayout = TakeLayout(*this);
  // A repaint follows every size change and lays the window out for its mode.
  OnPaint();
}

void CFlashdeskDlg::OnMove(int, int) { g_mainWindowRect = GetWindowRect(); }
