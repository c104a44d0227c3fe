// Modes, menus and chip selection: the mode switch with what leaving and entering a mode stops, resets and
// shows, the menu commands and their update handlers, the language switch, the "MCU Model" popup and what a
// chip change resets, dropped program files and the buffer tab's page switch.
#include <cstdio>

#include "app/flashdesk_dlg.h"
#include "app/device_arrival.h"
#include "app/flashdesk_app.h"
#include "app/main_dlg_program_file.h"
#include "app/settings.h"
#include "device/common_helpers.h"
#include "device/zemrik_tool.h"
#include "engine/flash_image.h"
#include "engine/isp_engine.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "panels/mode_link_state.h"
#include "platform/clock.h"
#include "panels/file_manager_dialog.h"
#include "platform/lang.h"
#include "platform/profile.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// Controls of the main dialog.
constexpr int kIdFileLabel = 1048, kIdOpenButton = 1004, kIdBufferTab = 1023, kIdChecksumText = 1026;
constexpr int kIdFileSizeText = 1031, kIdFilePath = 1001, kIdMainCancel = 1010;
constexpr int kIdSendEdit = 1070, kIdRxView = 1069, kIdSendButton = 1072;
// Controls of the panels.
constexpr int kIdIspPortList = 1003, kIdIspChipName = 1056, kIdIspEraseChip = 1063;
constexpr int kIdTouchPortList = 1000, kIdTouchBaudList = 1003;
constexpr int kIdWriterChipName = 1057, kIdWriterDownload = 1018, kIdWriterCancel = 1016;
constexpr int kIdWriterCountCheck = 1046, kIdWriterCountEdit = 1047;
constexpr int kIdWriterRollCheck = 1048, kIdWriterRollEdit = 1049;
constexpr int kIdWriterIdCheck = 1085, kIdWriterIdEdit = 1088;
constexpr int kIdWriterKeyCheck = 1086, kIdWriterKeyEdit = 1087;
constexpr int kIdSaPortList = 1060, kIdSaBaudList = 1061, kIdSaOpenButton = 1062, kIdSaPacketCheck = 1063;
constexpr int kIdSaHexSendCheck = 1064, kIdSaTimedCheck = 1065, kIdSaAutoClearCheck = 1067;
constexpr int kIdSaHexDisplayCheck = 1073, kIdSaIntervalEdit = 1074, kIdSaTimeoutEdit = 1075;
constexpr int kIdSaBytesPerLineEdit = 1076;

// Baud indexes of the UI table the modes start with.
constexpr int kIspBaudIndex = 0;          // 600
constexpr int kTouchBaudIndex = 5;        // 19200
constexpr int kTouchUpgradeBaudSel = 8;
constexpr int kAssistantDefaultIndex = 5;  // for a stored index of 0 or above 11
constexpr int kAssistantMaxIndex = 11;

std::wstring FormatText(unsigned id, auto value) {
  const std::wstring format = LoadCString(id);
  wchar_t buf[256];
  const int n = std::swprintf(buf, sizeof buf / sizeof buf[0], format.c_str(), value);
  return n < 0 ? format : std::wstring(buf, static_cast<std::size_t>(n));
}

void LogText(CFlashdeskDlg& d, unsigned id, bool red) {
  g_logLineColor = red ? 1 : 0;
  d.LogPrintf("--> %s", LoadStdString(id).c_str());
}

// The mode's banner, lines texts first to first + lines - 1: its first line red, the others in the normal
// colour.
void Banner(CFlashdeskDlg& d, unsigned first, unsigned lines) {
  for (unsigned i = 0; i < lines; ++i) LogText(d, first + i, i == 0);
}

// A program file by its name's extension.
bool IsProgramFileName(const std::wstring& path) {
  for (const wchar_t* ext : {L".hex", L".bin", L".zkb", L".zkp"})
    if (EndsWithNoCase(path, ext)) return true;
  return false;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

// Stops a running ISP run at a mode switch (its "Stop upgrading!" line goes with the emptied log).
void StopIspRun(CFlashdeskDlg& d) { d.Isp().StopForModeSwitch(); }

// Ends the serial touch link: its timers, and when the chip link stands the disconnect request and the close of
// the port. A port that is already closed gets no request (a send there would only raise the port's error box).
void EndSerialTouchLink(CFlashdeskDlg& d) {
  for (unsigned id : {TIMER_TOUCH_LINK, TIMER_TOUCH_POLL, TIMER_TIMED_SEND}) d.KillTimer(id);
  g_touchLinkRetries = 0;
  if (!g_touchEditEnabled) return;
  if (g_touchUsbActive == 1) {
    d.m_touchModeDlg.DisconnectUsb();
    return;
  }
  if (g_touchSerialActive && d.m_bPortOpen) d.SerialSendRaw(TOUCH_FRAME_DISCONNECT, sizeof TOUCH_FRAME_DISCONNECT);
  platform::RealClock().SleepMs(10);
  d.m_touchModeDlg.OnSerialLinkClosed();  // drains the request, then joins the port's reader
}

void LeaveSerialAssistant(CFlashdeskDlg& d) {
  d.KillTimer(TIMER_TIMED_SEND);
  d.KillTimer(TIMER_PACKET_GAP);
  d.CloseSerialPort();  // joins the port's reader: no byte of the closed session is handled after this
  d.m_updataModeDlg.GetDlgItem(kIdIspPortList).SetCurSel(d.m_nPortSel);
  d.m_touchModeDlg.GetDlgItem(kIdTouchPortList).SetCurSel(d.m_nPortSel);
  ui::Control open = d.m_uartTestDlg.GetDlgItem(kIdSaOpenButton);
  open.SetWindowText(LoadCString(kTextOpen));
  open.SetIcon(IDI_PORT_CLOSED);
  LogText(d, kTextPortClosed, false);
  d.m_byToolQuery = 0;
}

void LeaveTouchDebug(CFlashdeskDlg& d) {
  EndSerialTouchLink(d);
  // Leaving the mode ends the link in every case: a port still open here (a handshake that never completed)
  // is closed too.
  if (d.m_bPortOpen) d.CloseSerialPort();
}

void ResetWriterPanel(CFlashdeskDlg& d) {
  ui::Window& w = d.m_deviceProgramDlg;
  w.GetDlgItem(kIdWriterDownload).EnableWindow(true);
  w.GetDlgItem(kIdWriterCancel).EnableWindow(false);
  ui::Control count = w.GetDlgItem(kIdWriterCountCheck);
  count.EnableWindow(d.m_bEncryptedFile == 0);
  if (d.m_bEncryptedFile) w.GetDlgItem(kIdWriterCountEdit).SetWindowText(L"");
  count.SetCheck(0);
  struct Pair {
    int check, edit, limit;
  };
  for (const Pair& p : {Pair{kIdWriterCountCheck, kIdWriterCountEdit, 8}, Pair{kIdWriterRollCheck, kIdWriterRollEdit, 10},
                        Pair{kIdWriterKeyCheck, kIdWriterKeyEdit, 16}, Pair{kIdWriterIdCheck, kIdWriterIdEdit, 8}}) {
    w.GetDlgItem(p.check).SetCheck(0);
    ui::Control edit = w.GetDlgItem(p.edit);
    edit.EnableWindow(false);
    edit.SetLimitText(p.limit);
  }
  w.GetDlgItem(kIdWriterRollCheck).EnableWindow(true);
}

void SetUpSerialAssistant(CFlashdeskDlg& d) {
  ui::Window& sa = d.m_uartTestDlg;
  auto ctl = [&sa](int id) { return sa.GetDlgItem(id); };
  ctl(kIdSaPortList).SetCurSel(d.m_nPortSel);
  ctl(kIdSaTimedCheck).SetCheck(0);
  ctl(kIdSaPacketCheck).SetCheck(g_packetDisplay == 1 ? 1 : 0);
  ctl(kIdSaTimeoutEdit).EnableWindow(g_packetDisplay == 1);
  ctl(kIdSaHexDisplayCheck).SetCheck(g_hexDisplay == 1 ? 1 : 0);
  ctl(kIdSaBytesPerLineEdit).EnableWindow(g_hexDisplay == 1);
  ctl(kIdSaHexSendCheck).SetCheck(g_hexSend ? 1 : 0);
  ctl(kIdSaAutoClearCheck).SetCheck(g_autoClear ? 1 : 0);
  ctl(kIdSaIntervalEdit).EnableWindow(true);
  g_timedSend = 0;
  // 9 pt (180 twips) "宋体", black, no effects.
  d.m_rxView.SetDefaultFont(ui::Font{L"宋体", -12, 0, 400}, ui::RGB(0, 0, 0));
  if (d.m_nBaudIndex == 0 || d.m_nBaudIndex > kAssistantMaxIndex) {
    d.m_nBaudIndex = kAssistantDefaultIndex;
    d.m_nUpgradeBaudSel = kAssistantDefaultIndex;
  }
  d.m_nUpgradeBaudSel = d.m_nBaudIndex;
  d.m_nBaud = BaudFromIndex(d.m_nBaudIndex);
  ctl(kIdSaPortList).SetCurSel(d.m_nPortSel);
  ctl(kIdSaBaudList).SetCurSel(d.m_nUpgradeBaudSel);
  // g_rxViewText, the receive view and g_rxDataText emptied, g_rxTotal 0.
  d.m_uartTestDlg.EmptyReceiveView();
  d.m_bReceiving = 1;
}

// Operations that must not be cut off by the language switch's restart: a running ISP run, an online run's
// worker, and whatever holds the operation controls busy (the main Cancel is enabled exactly while an operation
// runs).
bool OperationRunning(CFlashdeskDlg& d) {
  return g_ispState != ISP_IDLE || d.m_updataModeDlg.m_usbRun.WorkerRunning() ||
         d.GetDlgItem(kIdMainCancel).IsWindowEnabled();
}

bool TouchDebuggingActive(const CFlashdeskDlg& d) {
  return g_touchUsbConnected || (g_touchSerialActive == 1 && d.m_bPortOpen);
}

// The language switch: the choice and the settings are stored, then the program starts again in it.
void RestartInLanguage(CFlashdeskDlg& d, int lang) {
  if (OperationRunning(d)) return;
  if (!platform::WriteProfileInt("General", "LangID", lang)) {
    // The profile was kept as it was: starting again would only come back in the old language.
    std::wstring text = LoadCString(kTextLanguageNotStored);
    if (const std::size_t at = text.find(L"%s"); at != std::wstring::npos)
      text.replace(at, 2, platform::Utf8ToWide(platform::ProfilePath()));
    platform::MessageBox(text, LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  d.SaveSettings();
  platform::StartProcess(GetModulePath());
  platform::TerminateProgram(0);
}

// A running online worker drives the programmer and writes into the log: the mode stays until it has ended.
bool ModeSwitchAllowed(CFlashdeskDlg& d) { return !d.m_updataModeDlg.m_usbRun.WorkerRunning(); }

}  // namespace

void CFlashdeskDlg::SwitchMode(int mode) {
  DebugPrintf("current : %d, new : %d\n", m_tabMode.GetCurSel(), mode);
  m_tabMode.SetCurSel(mode);
  if (g_currentMode == MODE_SERIAL_ASSISTANT && mode != MODE_SERIAL_ASSISTANT) {
    // The timed send ends with the mode even when its port is closed (an open or reopen that failed leaves the
    // timer running): the next mode's line never gets the send box's text.
    KillTimer(TIMER_TIMED_SEND);
    g_timedSend = 0;
  }
  if (m_bPortOpen && g_currentMode == MODE_SERIAL_ASSISTANT) LeaveSerialAssistant(*this);
  if ((m_bPortOpen && g_currentMode == MODE_TOUCH_DEBUG) || g_touchUsbActive == 1) LeaveTouchDebug(*this);
  if (mode < MODE_ISP || mode > MODE_SERIAL_ASSISTANT) return;

  if (mode == MODE_SERIAL_ASSISTANT) {
    // Only a run is stopped (its line and the idle state); an idle ISP port is still closed for the assistant.
    if (g_ispState != ISP_IDLE) {
      StopIspRun(*this);
    } else if (m_nPortCount > 0 && m_bPortOpen) {
      CloseSerialPort();
    }
    KillTimer(TIMER_TIMED_SEND);
  } else if (mode != MODE_ISP && g_ispState != ISP_IDLE) {
    StopIspRun(*this);
  }
  if (mode == MODE_WRITER) EndSerialTouchLink(*this);
  if (mode == MODE_TOUCH_DEBUG) KillTimer(TIMER_TIMED_SEND);

  const bool fileMode = mode == MODE_ISP || mode == MODE_WRITER;
  if (fileMode) {
    m_tabBuffer.ShowWindow(true);
    m_tabBuffer.SetCurSel(0);
  }
  m_strHidden.clear();
  UpdateData(false);
  m_log.Clear();

  g_currentMode = mode;
  m_deviceProgramDlg.NoteMode(mode == MODE_ISP);
  g_touchSerialActive = 0;
  if (mode == MODE_SERIAL_ASSISTANT) g_rxCount = 0;
  if (mode == MODE_TOUCH_DEBUG || mode == MODE_SERIAL_ASSISTANT) TouchOpration = TOUCH_APP_IDLE;

  switch (mode) {
    case MODE_ISP: Banner(*this, kTextBannerIsp, 1); break;
    case MODE_WRITER: Banner(*this, kTextBannerWriter, 1); break;
    case MODE_TOUCH_DEBUG: Banner(*this, kTextBannerTouch, 6); break;
    default: Banner(*this, kTextBannerAssistant, 6); break;
  }
  LayoutForMode();

  const bool touch = mode == MODE_TOUCH_DEBUG, assistant = mode == MODE_SERIAL_ASSISTANT;
  for (int id : {kIdFileLabel, kIdOpenButton, kIdBufferTab, kIdChecksumText, kIdFilePath})
    GetDlgItem(id).ShowWindow(fileMode);
  if (!fileMode) GetDlgItem(kIdFileSizeText).ShowWindow(false);
  m_writeBuffDlg.ShowWindow(fileMode);
  m_touchList.ShowWindow(touch);
  m_touchDisplay.ShowWindow(touch);
  for (int id : {kIdSendEdit, kIdRxView, kIdSendButton}) GetDlgItem(id).ShowWindow(assistant);

  switch (mode) {
    case MODE_ISP:
      m_updataModeDlg.GetDlgItem(kIdIspPortList).SetCurSel(m_nPortSel);
      m_nUpgradeBaudSel = 0;
      m_nBaud = BaudFromIndex(kIspBaudIndex);
      break;
    case MODE_WRITER: ResetWriterPanel(*this); break;
    case MODE_TOUCH_DEBUG:
      ClearTouchTable();
      m_touchModeDlg.GetDlgItem(kIdTouchPortList).SetCurSel(m_nPortSel);
      m_nBaud = BaudFromIndex(kTouchBaudIndex);
      m_nUpgradeBaudSel = kTouchUpgradeBaudSel;
      m_touchModeDlg.GetDlgItem(kIdTouchBaudList).SetCurSel(kTouchUpgradeBaudSel);
      break;
    default: SetUpSerialAssistant(*this); break;
  }
  SetTopMost(assistant && g_topmost == 1);
  m_byToolQuery = 0;
}

void CFlashdeskDlg::OnModeIsp() {
  if (g_currentMode != MODE_ISP && ModeSwitchAllowed(*this)) SwitchMode(MODE_ISP);
}

void CFlashdeskDlg::OnModeWriter() {
  if (g_currentMode == MODE_WRITER || !ModeSwitchAllowed(*this)) return;
  SwitchMode(MODE_WRITER);
  ui::Window& w = m_deviceProgramDlg;
  const int checks[] = {kIdWriterCountCheck, kIdWriterIdCheck, kIdWriterKeyCheck, kIdWriterRollCheck};
  for (int id : checks) {
    w.GetDlgItem(id).SetCheck(0);
    w.GetDlgItem(id).EnableWindow(m_bEncryptedFile != 1);
  }
  for (int id : {kIdWriterCountEdit, kIdWriterIdEdit, kIdWriterKeyEdit, kIdWriterRollEdit})
    w.GetDlgItem(id).EnableWindow(false);
  if (m_bEncryptedFile == 1) return;  // the encrypted file's header fixed the options
  MainDlgProgramFileHost(*this).SetGenerateEnabled(true);
  m_nKeyLength = 0;
  write_num_max = 0;
  m_nRollingCodeStart = 0;
  m_nWriterIdLength = 0;
  m_bKeyEnable = 0;
  write_limit_num_enable = 0;
  writer_ID_limit_enable = 0;
  m_bRollingCodeEnable = 0;
}

void CFlashdeskDlg::OnModeTouchDebug() {
  if (g_currentMode != MODE_TOUCH_DEBUG && ModeSwitchAllowed(*this)) SwitchMode(MODE_TOUCH_DEBUG);
}

void CFlashdeskDlg::OnModeSerialAssistant() {
  if (g_currentMode != MODE_SERIAL_ASSISTANT && ModeSwitchAllowed(*this)) SwitchMode(MODE_SERIAL_ASSISTANT);
}

void CFlashdeskDlg::OnInitMenuPopup(ui::Menu& popup) { ui::Dialog::OnInitMenuPopup(popup); }

void CFlashdeskDlg::OnLanguageChinese() { RestartInLanguage(*this, platform::kLangChinese); }
void CFlashdeskDlg::OnLanguageEnglish() { RestartInLanguage(*this, platform::kLangEnglish); }

void CFlashdeskDlg::OnUpdateLanguageChinese(ui::CmdUI& cmd) {
  cmd.SetCheck(platform::GetProfileInt("General", "LangID", platform::kLangChinese) == platform::kLangChinese);
  cmd.Enable(!OperationRunning(*this));
}

void CFlashdeskDlg::OnUpdateLanguageEnglish(ui::CmdUI& cmd) {
  cmd.SetCheck(platform::GetProfileInt("General", "LangID", platform::kLangChinese) == platform::kLangEnglish);
  cmd.Enable(!OperationRunning(*this));
}

void CFlashdeskDlg::OnUpdateFirmwareUpdate(ui::CmdUI& cmd) { cmd.Enable(!TouchDebuggingActive(*this)); }

void CFlashdeskDlg::OnFirmwareManager() {
  if (TouchDebuggingActive(*this)) {
    platform::MessageBox(LoadCString(kTextFinishTouchFirst), LoadCString(kTextTip),
                         platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  const bool found = zk::FindFirstZemrikTool() != nullptr;  // the object is let go at once
  if (!found) {
    platform::MessageBox(LoadCString(kTextToolNotFound), LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  CFileManagerDialog dlg(this);
  dlg.DoModal();
}

void CFlashdeskDlg::OnUpdateMenuItem(ui::CmdUI&) {}

void CFlashdeskDlg::OnUpdateModeCommand(ui::CmdUI& cmd) { cmd.Enable(ModeSwitchAllowed(*this)); }

void CFlashdeskDlg::BuildMcuModelMenu() {
  if (!m_menu) return;
  m_menuMcuModel = m_menu->InsertPopup(0, LoadCString(kTextMcuModel), std::make_unique<ui::Menu>());
  for (const McuFamilyGroup& g : GroupMcusByFamily(m_mcuList)) {
    ui::Menu* sub = m_menuMcuModel->AppendPopup(platform::Utf8ToWide(g.familyName), std::make_unique<ui::Menu>());
    for (const McuPtr& m : g.mcus)
      for (std::size_t i = 0; i < m_mcuList.size(); ++i)
        if (m_mcuList[i] == m) {
          sub->AppendItem(ID_MCU_MODEL_FIRST + static_cast<int>(i), platform::Utf8ToWide(m->GetName()));
          break;
        }
  }
}

void CFlashdeskDlg::OnSelectChipModel(int id) {
  const int i = id - ID_MCU_MODEL_FIRST;
  if (i < 0 || i > 2000 || i >= static_cast<int>(m_mcuList.size())) return;
  m_currentMcu = m_mcuList[static_cast<std::size_t>(i)];
  MCU_type_index = m_currentMcu->GetTypeIndex();
  g_currentMcuName = platform::Utf8ToWide(m_currentMcu->GetName());
  m_updataModeDlg.SetDlgItemText(kIdIspChipName, g_currentMcuName);
  m_deviceProgramDlg.SetDlgItemText(kIdWriterChipName, g_currentMcuName);
  OnChipModelChanged();
}

void CFlashdeskDlg::OnUpdateSelectChipModel(ui::CmdUI& cmd) {
  const int i = cmd.m_nID - ID_MCU_MODEL_FIRST;
  if (i < 0 || i >= static_cast<int>(m_mcuList.size()) || !m_currentMcu) return;
  cmd.SetCheck(m_mcuList[static_cast<std::size_t>(i)] == m_currentMcu);
}

void CFlashdeskDlg::OnChipModelChanged() {
  DebugPrintf("mcu_type=%04X\n", MCU_type_index & 0xFF00);
  if (m_strFilePath != LoadCString(kTextNoFile)) {
    // The chosen file was for the old chip; the loaded image itself stays as it is.
    m_strFilePath = LoadCString(kTextNoFile);
    SetDlgItemText(kIdFilePath, m_strFilePath);
    m_writeBuffDlg.ResetBuffer();
    m_nChecksum = 0;
    SetDlgItemText(kIdChecksumText, FormatText(kTextChecksum, 0u));
  }
  ui::Window& w = m_deviceProgramDlg;
  if (m_bEncryptedFile == 0) {
    w.GetDlgItem(kIdWriterCountCheck).EnableWindow(true);
    w.GetDlgItem(kIdWriterCountEdit).EnableWindow(write_limit_num_enable != 0);
    w.GetDlgItem(kIdWriterRollCheck).EnableWindow(true);
  } else {
    w.GetDlgItem(kIdWriterCountCheck).EnableWindow(false);
    w.GetDlgItem(kIdWriterCountEdit).EnableWindow(false);
    w.GetDlgItem(kIdWriterCountCheck).SetCheck(0);
    w.GetDlgItem(kIdWriterCountEdit).SetWindowText(L"");
    w.GetDlgItem(kIdWriterRollCheck).EnableWindow(false);
  }
  if (m_bRollingCodeEnable) w.GetDlgItem(kIdWriterRollEdit).EnableWindow(true);
  m_updataModeDlg.GetDlgItem(kIdIspEraseChip).EnableWindow(true);
  SaveSettings();
}

void CFlashdeskDlg::OnDropFiles(const std::vector<std::wstring>& paths) {
  // Each accepted file replaces the one before: the last accepted file wins.
  for (const std::wstring& path : paths) {
    if (!IsProgramFileName(path)) {
      MainDlgProgramFileHost(*this).ShowProgramBox(LoadCString(kTextDropRefused), platform::MB_OK);
      continue;
    }
    // As the open button: title and Writer parameter block from the file name, path box, kind flags, load and
    // the Writer options by the outcome. A drop names the generated files after the whole path, and the open
    // dialog starts in the dropped file's folder from now on.
    MainDlgChooseAndLoad(*this, path);
    m_strFileTitle = path.substr(0, path.rfind(L'.'));
    g_lastFolder = FolderOf(path);
  }
}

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
    SetDlgItemText(kIdChecksumText, FormatText(kTextChecksum, static_cast<unsigned>(m_nChecksum)));
    std::wstring size = FormatText(kTextFileSize, static_cast<double>(m_nProgramLength) / 1024.0);
    for (wchar_t& c : size)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    SetDlgItemText(kIdFileSizeText, size);
  } else if (page >= 1 && page <= 3) {
    m_writeBuffDlg.MoveWindow(r);
    m_writeBuffDlg.ShowWindow(false);
  }
}

void CFlashdeskDlg::OnTcnSelchangeTabBuffer() { ShowBufferPage(m_tabBuffer.GetCurSel()); }
