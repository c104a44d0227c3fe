// Modes, menus and chip selection: the parts the window needs to show and switch its pages. Stopping a running
// ISP run and the serial and touch links at a mode switch, the Writer option resets and the firmware dialogs join
// here with their own code.
#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "engine/mcu_catalogue.h"
#include "platform/profile.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

void Banner(CFlashdeskDlg& d, std::initializer_list<unsigned> ids);

}  // namespace

void CFlashdeskDlg::SwitchMode(int mode) {
  DebugPrintf("current : %d, new : %d\n", m_tabMode.GetCurSel(), mode);
  m_tabMode.SetCurSel(mode);
  if (mode < MODE_ISP || mode > MODE_SERIAL_ASSISTANT) return;
  if (mode == MODE_ISP || mode == MODE_WRITER) {
    m_tabBuffer.ShowWindow(true);
    m_tabBuffer.SetCurSel(0);
  }
  m_strHidden.clear();
  UpdateData(false);
  m_log.Clear();
  g_currentMode = mode;
  g_touchSerialActive = 0;
  switch (mode) {
    case MODE_ISP: Banner(*this, {155}); break;
    case MODE_WRITER: Banner(*this, {156}); break;
    case MODE_TOUCH_DEBUG: Banner(*this, {149, 150, 151, 152, 153, 154}); break;
    default: Banner(*this, {158, 159, 160, 161, 162, 163}); break;
  }
  LayoutForMode();
  const bool fileRow = mode == MODE_ISP || mode == MODE_WRITER;
  for (int id : {1048, 1004, 1023, 1026, 1001}) GetDlgItem(id).ShowWindow(fileRow);
  if (!fileRow) GetDlgItem(1031).ShowWindow(false);
  m_writeBuffDlg.ShowWindow(fileRow);
  m_touchList.ShowWindow(mode == MODE_TOUCH_DEBUG);
  m_touchDisplay.ShowWindow(mode == MODE_TOUCH_DEBUG);
  for (int id : {1070, 1069, 1072}) GetDlgItem(id).ShowWindow(mode == MODE_SERIAL_ASSISTANT);
  if (mode == MODE_ISP) {
    m_nUpgradeBaudSel = 0;
    m_nBaud = 600;
  } else if (mode == MODE_TOUCH_DEBUG) {
    ClearTouchTable();
    m_nBaud = 19200;
    m_nUpgradeBaudSel = 8;
  }
  SetTopMost(false);
  m_byToolQuery = 0;
}

namespace {

void Banner(CFlashdeskDlg& d, std::initializer_list<unsigned> ids) {
  bool first = true;
  for (unsigned id : ids) {
    if (first) g_logLineColor = 1;
    first = false;
    d.LogPrintf("--> %s", LoadStdString(id).c_str());
  }
}

}  // namespace

void CFlashdeskDlg::OnModeIsp() {
  if (g_currentMode != MODE_ISP) SwitchMode(MODE_ISP);
}
void CFlashdeskDlg::OnModeWriter() {
  if (g_currentMode != MODE_WRITER) SwitchMode(MODE_WRITER);
}
void CFlashdeskDlg::OnModeTouchDebug() {
  if (g_currentMode != MODE_TOUCH_DEBUG) SwitchMode(MODE_TOUCH_DEBUG);
}
void CFlashdeskDlg::OnModeSerialAssistant() {
  if (g_currentMode != MODE_SERIAL_ASSISTANT) SwitchMode(MODE_SERIAL_ASSISTANT);
}

void CFlashdeskDlg::OnInitMenuPopup(ui::Menu& popup) { ui::Dialog::OnInitMenuPopup(popup); }

namespace {

void Restart(CFlashdeskDlg& d, int lang) {
  platform::WriteProfileInt("General", "LangID", lang);
  d.SaveSettings();
  platform::StartProcess(GetModulePath());
  platform::TerminateProgram(0);
}

}  // namespace

void CFlashdeskDlg::OnLanguageChinese() { Restart(*this, 2052); }
void CFlashdeskDlg::OnLanguageEnglish() { Restart(*this, 1033); }
void CFlashdeskDlg::OnUpdateLanguageChinese(ui::CmdUI& cmd) {
  cmd.SetCheck(platform::GetProfileInt("General", "LangID", 2052) == 2052);
}
void CFlashdeskDlg::OnUpdateLanguageEnglish(ui::CmdUI& cmd) {
  cmd.SetCheck(platform::GetProfileInt("General", "LangID", 2052) == 1033);
}

void CFlashdeskDlg::OnFirmwareUpdate() {}
void CFlashdeskDlg::OnUpdateFirmwareUpdate(ui::CmdUI& cmd) { cmd.Enable(true); }
void CFlashdeskDlg::OnFirmwareManager() {}
void CFlashdeskDlg::OnUpdateMenuItem(ui::CmdUI&) {}

void CFlashdeskDlg::BuildMcuModelMenu() {
  if (!m_menu) return;
  m_menuMcuModel = m_menu->InsertPopup(0, LoadCString(137), std::make_unique<ui::Menu>());
  for (const McuFamilyGroup& g : GroupMcusByFamily(m_mcuList)) {
    ui::Menu* sub = m_menuMcuModel->AppendPopup(platform::Utf8ToWide(g.familyName), std::make_unique<ui::Menu>());
    for (const McuPtr& m : g.mcus)
      for (size_t i = 0; i < m_mcuList.size(); ++i)
        if (m_mcuList[i] == m) {
          sub->AppendItem(ID_MCU_MODEL_FIRST + static_cast<int>(i), platform::Utf8ToWide(m->GetName()));
          break;
        }
  }
}

void CFlashdeskDlg::OnSelectChipModel(int id) {
  const int i = id - ID_MCU_MODEL_FIRST;
  if (i > 2000 || i < 0 || i >= static_cast<int>(m_mcuList.size())) return;
  m_currentMcu = m_mcuList[static_cast<size_t>(i)];
  MCU_type_index = m_currentMcu->GetTypeIndex();
  m_updataModeDlg.SetDlgItemText(1056, platform::Utf8ToWide(m_currentMcu->GetName()));
  m_deviceProgramDlg.SetDlgItemText(1057, platform::Utf8ToWide(m_currentMcu->GetName()));
  OnChipModelChanged();
}

void CFlashdeskDlg::OnUpdateSelectChipModel(ui::CmdUI& cmd) {
  const int i = cmd.m_nID - ID_MCU_MODEL_FIRST;
  if (i < 0 || i >= static_cast<int>(m_mcuList.size()) || !m_currentMcu) return;
  cmd.SetCheck(m_mcuList[static_cast<size_t>(i)] == m_currentMcu);
}

void CFlashdeskDlg::OnChipModelChanged() {
  DebugPrintf("mcu_type=%04X\n", MCU_type_index & 0xFF00);
  m_updataModeDlg.GetDlgItem(1063).EnableWindow(true);
  SaveSettings();
}

void CFlashdeskDlg::OnDropFiles(const std::vector<std::wstring>& paths) {}

void CFlashdeskDlg::ShowBufferPage(int page) {
  m_tabBuffer.SetCurSel(page);
  m_nBufferPage = page;
  ui::Rect r = m_tabBuffer.GetDisplayRect();
  r.bottom -= 24;
  m_touchDisplay.MoveWindow(r);
  m_touchDisplay.ShowWindow(false);
  if (page == 0) {
    m_writeBuffDlg.MoveWindow(r);
    m_writeBuffDlg.ShowWindow(true);
    m_touchDisplay.ShowWindow(false);
  } else if (page >= 1 && page <= 3) {
    m_writeBuffDlg.MoveWindow(r);
    m_writeBuffDlg.ShowWindow(false);
  }
}

void CFlashdeskDlg::OnTcnSelchangeTabBuffer() { ShowBufferPage(m_tabBuffer.GetCurSel()); }
