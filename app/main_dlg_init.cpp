// The main dialog's initialisation and layout: the steps the window needs to come up with its menu, panels and
// pages. The settings, device notifications and serial defaults join here with their own code.
#include <cmath>

#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "device/version_number.h"
#include "engine/mcu_catalogue.h"
#include "platform/text.h"

namespace {

struct LayoutSnapshot {
  int width = 0, height = 0;  // window
  ui::Rect modeTab, rxView, sendEdit, sendButton, log, progress;
};
LayoutSnapshot g_startLayout, g_assistantLayout;
ui::Rect g_mainWindowRect;

LayoutSnapshot Take(CFlashdeskDlg& d) {
  LayoutSnapshot s;
  const ui::Rect w = d.GetWindowRect();
  s.width = w.Width();
  s.height = w.Height();
  s.modeTab = d.GetDlgItem(1032).GetRect();
  s.rxView = d.GetDlgItem(1069).GetRect();
  s.sendEdit = d.GetDlgItem(1070).GetRect();
  s.sendButton = d.GetDlgItem(1072).GetRect();
  s.log = d.GetDlgItem(1037).GetRect();
  s.progress = d.GetDlgItem(1011).GetRect();
  return s;
}

// Width and height taken off the log in modes 0 to 2, by screen scale.
void LogReduction(double scale, int* dw, int* dh) {
  struct Row {
    double scale;
    int dw, dh;
  };
  static const Row kRows[] = {{1.0, 140, 10}, {1.25, 170, 5}, {1.5, 200, 5}, {1.75, 230, 5}};
  for (const Row& r : kRows)
    if (std::fabs(scale - r.scale) < 0.001) {
      *dw = r.dw;
      *dh = r.dh;
      return;
    }
  *dw = 250;
  *dh = 0;
}

}  // namespace

bool CFlashdeskDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetWindowText(L"ZEMRIK Tool v" + platform::Utf8ToWide(FormatVersionNumber(GetOwnProductVersion())));
  m_menu = ui::Menu::Load(IDR_MAIN_MENU);
  SetMenu(m_menu.get());
  m_mcuList = LoadMcuCatalogue();
  SetMainMcuList(&m_mcuList);
  BuildMcuModelMenu();
  SetTopMost(false);
  SetIcon(m_hIcon);
  g_pMainDlg = this;
  InitDisplayFonts();
  StartDeviceNotifications();

  m_btnSave = GetDlgItem(1005);
  m_btnRead = GetDlgItem(1006);
  m_btnProgram = GetDlgItem(1007);
  m_btnVerify = GetDlgItem(1008);
  m_btnErase = GetDlgItem(1009);
  m_btnCancel = GetDlgItem(1010);
  m_btnOpen.SetIcon(138);
  m_btnSave.SetIcon(139);
  m_btnRead.SetIcon(143);
  m_btnProgram.SetIcon(141);
  m_btnVerify.SetIcon(140);
  m_btnErase.SetIcon(142);
  m_btnCancel.SetIcon(144);

  m_progress.SetRange(0, 100);
  m_progress.SetPos(0);
  m_progress.SetStep(1);
  m_bPortConfigured = 1;

  InitTouchTable();
  m_touchList.ShowWindow(false);

  m_tabMode.InsertItem(0, L"ISP");
  m_tabMode.InsertItem(1, L"烧录器");
  m_tabMode.InsertItem(2, L"触摸调试");
  m_tabMode.InsertItem(3, L"串口调试");
  m_tabMode.SetHeadersVisible(false);
  const ui::Rect r = m_tabMode.GetDisplayRect();
  ui::Page* panels[] = {&m_deviceProgramDlg, &m_updataModeDlg, &m_touchModeDlg, &m_uartTestDlg};
  for (ui::Page* p : panels) {
    p->Create(*this, m_tabMode);
    p->MoveWindow(r);
    p->ShowWindow(p == &m_updataModeDlg);
  }

  m_tabBuffer.InsertItem(0, LoadCString(157));
  m_writeBuffDlg.Create(*this, m_tabBuffer);
  m_touchDisplay.Create(*this, m_tabBuffer);
  ui::Rect page = m_tabBuffer.GetDisplayRect();
  page.bottom -= 24;
  m_writeBuffDlg.MoveWindow(page);
  m_writeBuffDlg.ShowWindow(true);
  ui::Control hex = m_writeBuffDlg.GetDlgItem(1001);
  const ui::Rect hr = hex.GetRect();
  hex.MoveWindow(ui::Rect::FromSize(hr.left, hr.top, page.Width(), page.Height() - 10));

  CaptureLayout();
  RestoreIdleUi();
  SwitchMode(MODE_ISP);
  LoadSettings();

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

  m_cParity = 'N';
  m_nParitySel = 0;
  m_nDataBits = 8;
  m_nDataBitsSel = 0;
  m_nStopBits = 1;
  m_nStopBitsSel = 0;
  m_bCalibrateRc = 1;
  m_nWriteTypeSel = 0;
  m_nUpgradeBaudSel = 0;
  UpdateData(false);
  m_log.SetMode(2);
  m_rxView.SetMode(2);
  LoadAccelTable(IDR_MAIN_ACCEL);
  EnableToolTips(true);
  return true;
}

void CFlashdeskDlg::CaptureLayout() {
  g_mainWindowRect = GetWindowRect();
  g_assistantLayout = Take(*this);
  g_startLayout = Take(*this);
  m_layoutCaptured = true;
}

void CFlashdeskDlg::LayoutForMode() {
  if (!m_layoutCaptured) return;
  const ui::Rect tab = m_tabMode.GetDisplayRect();
  const int panelHeight = g_startLayout.modeTab.Height();
  auto at = [&](ui::Window& w, int height, bool show) {
    w.MoveWindow(ui::Rect::FromSize(tab.left, tab.top, tab.Width(), height));
    w.ShowWindow(show);
  };
  auto place = [](ui::Control c, const ui::Rect& r) { c.MoveWindow(r); };
  SetResizable(g_currentMode == MODE_SERIAL_ASSISTANT);  // border dragging only in Serial Assistant mode
  const ui::Rect wr = GetWindowRect();
  if (g_currentMode == MODE_SERIAL_ASSISTANT) {
    at(m_updataModeDlg, panelHeight, false);
    at(m_deviceProgramDlg, panelHeight, false);
    at(m_touchModeDlg, panelHeight, false);
    at(m_touchDisplay, panelHeight, false);
    at(m_uartTestDlg, g_startLayout.height - 20, true);
    m_progress.ShowWindow(false);
    MoveWindow(ui::Rect::FromSize(g_mainWindowRect.left, g_mainWindowRect.top, g_assistantLayout.width,
                                  g_assistantLayout.height));
    ui::Rect mt = g_assistantLayout.modeTab;
    mt.bottom = mt.top + g_startLayout.height - 20;
    place(m_tabMode, mt);
    place(GetDlgItem(1069), g_assistantLayout.rxView);
    place(GetDlgItem(1070), g_assistantLayout.sendEdit);
    place(GetDlgItem(1072), g_assistantLayout.sendButton);
    const ui::Rect& l = g_assistantLayout.log;
    place(m_log, ui::Rect::FromSize(l.left, l.top, g_assistantLayout.rxView.Width(), l.Height()));
    place(m_progress, g_assistantLayout.progress);
  } else {
    at(m_updataModeDlg, panelHeight, g_currentMode == MODE_ISP);
    at(m_deviceProgramDlg, panelHeight, g_currentMode == MODE_WRITER);
    at(m_touchModeDlg, panelHeight, g_currentMode == MODE_TOUCH_DEBUG);
    at(m_touchDisplay, panelHeight, g_currentMode == MODE_TOUCH_DEBUG);
    at(m_uartTestDlg, tab.Height(), false);
    m_progress.ShowWindow(true);
    if (wr.left != g_mainWindowRect.left || wr.top != g_mainWindowRect.top || wr.Width() != g_startLayout.width ||
        wr.Height() != g_startLayout.height)
      MoveWindow(ui::Rect::FromSize(g_mainWindowRect.left, g_mainWindowRect.top, g_startLayout.width,
                                    g_startLayout.height));
    place(m_tabMode, g_startLayout.modeTab);
    place(GetDlgItem(1069), g_startLayout.rxView);
    place(GetDlgItem(1072), g_startLayout.sendButton);
    place(GetDlgItem(1070), g_startLayout.sendEdit);
    int dw = 0, dh = 0;
    LogReduction(g_uiScale, &dw, &dh);
    const ui::Rect& l = g_startLayout.log;
    place(m_log, ui::Rect::FromSize(l.left, l.top, l.Width() - dw, l.Height() - dh));
    place(m_progress, g_startLayout.progress);
  }
  m_progress.SetRange(0, 100);
  m_progress.SetPos(0);
  m_progress.SetStep(1);
}

void CFlashdeskDlg::OnSize(int width, int height) {
  g_mainWindowRect = GetWindowRect();
  if (g_currentMode == MODE_SERIAL_ASSISTANT && m_layoutCaptured) g_assistantLayout = Take(*this);
}

void CFlashdeskDlg::OnMove(int x, int y) { g_mainWindowRect = GetWindowRect(); }
