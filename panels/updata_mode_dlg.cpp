/*
 * Turns the panel's clicks and list changes into calls on the main dialog and writes to its shared
 * SerialLinkMembers record. Program and Check first pass through PrepareRun, which reads the
 * selected entry and loads the current chip's key, and then branch on the entry "USB". After a
 * port opens or closes, ShowPortState brings icon and caption into line with it. The open-port
 * button also consumes g_serialError, which would otherwise stop the next Program click.
 */
#include "panels/updata_mode_dlg.h"

#include <exception>

#include "device/common_helpers.h"
#include "device/hid_presence.h"
#include "engine/isp_engine.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "panels/panel_host.h"
#include "panels/target_power.h"
#include "platform/services.h"
#include "res/string_ids.h"

namespace {

constexpr int kIdProgram = 1033, kIdCheck = 1035, kIdCancel = 1036, kIdPower = 1037, kIdPortList = 1003;
constexpr int kIdEraseChip = 1063, kIdSerialSettings = 1015, kIdRead = 1034, kIdWriteModel = 1038;
constexpr int kIdBaudList = 1040, kIdCalibrate = 1041, kIdPortIcon = 1043, kIdOpenPort = 1044, kIdPowerOff = 1039;
constexpr int kIdChipName = 1056, kIdTitle = 1057;
constexpr ui::Color kTitleTextColor = ui::RGB(255, 255, 0);
constexpr int kMenuFirmwareStore = 32998;

// Programmer box firmware that serves encrypted program files: V51.6 and later.
constexpr int kBoxVersionForEncrypted = 516;

// The upgrade baud list: index 0 lets the chip choose.
const wchar_t* const kUpgradeBauds[] = {L"AUTO", L"1200", L"2400", L"4800", L"9600", L"19200", L"38400", L"57600",
                                        L"115200"};

// The colour is a global and has to be set before the line is printed.
void Log(unsigned id, bool red) {
  g_logLineColor = red ? 1 : 0;
  MainHost().LogPrintf("--> %s", LoadStdString(id).c_str());
}

void Box(unsigned id) {
  platform::MessageBox(LoadCString(id), LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace

CUpdataModeDlg::CUpdataModeDlg() : ui::Page(163) {
  MapCommand(kIdProgram, &CUpdataModeDlg::OnBnClickedProgram);
  MapCommand(kIdCheck, &CUpdataModeDlg::OnBnClickedCheck);
  MapCommand(kIdCancel, &CUpdataModeDlg::OnBnClickedCancel);
  MapCommand(kIdPower, &CUpdataModeDlg::OnBnClickedTargetPower);
  MapNotify(kIdPortList, ui::CBN_SELCHANGE, &CUpdataModeDlg::OnCbnSelchangePort);
  MapNotify(kIdPortList, ui::CBN_DROPDOWN, &CUpdataModeDlg::OnCbnDropdownPort);
  MapCommand(kIdEraseChip, &CUpdataModeDlg::OnBnClickedEraseChip);
  MapCommand(kIdSerialSettings, &CUpdataModeDlg::OnBnClickedSerialSettings);
  MapCommand(kIdRead, &CUpdataModeDlg::OnBnClickedRead);
  MapCommand(kIdWriteModel, &CUpdataModeDlg::OnBnClickedWriteModel);
  MapNotify(kIdBaudList, ui::CBN_SELCHANGE, &CUpdataModeDlg::OnCbnSelchangeBaud);
  MapCommand(kIdCalibrate, &CUpdataModeDlg::OnBnClickedCalibrateRc);
  MapCommand(kIdOpenPort, &CUpdataModeDlg::OnBnClickedOpenPort);
}

void CUpdataModeDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, kIdPortIcon, m_iconPort);
  ui::DDX_Control(dx, kIdPortList, m_comboPort);
  ui::DDX_Control(dx, kIdBaudList, m_comboBaud);
  ui::DDX_Control(dx, kIdCalibrate, m_checkCalibrate);
  ui::DDX_Control(dx, kIdEraseChip, m_checkEraseChip);
  ui::DDX_Control(dx, kIdRead, m_btnRead);
  ui::DDX_Control(dx, kIdProgram, m_btnProgram);
  ui::DDX_Control(dx, kIdCheck, m_btnCheck);
  ui::DDX_Control(dx, kIdCancel, m_btnCancel);
  ui::DDX_Control(dx, kIdWriteModel, m_btnWriteModel);
  ui::DDX_Control(dx, kIdPower, m_btnPower);
  ui::DDX_Control(dx, kIdSerialSettings, m_btnSerialSettings);
  ui::DDX_Control(dx, kIdOpenPort, m_btnOpenPort);
}

bool CUpdataModeDlg::OnInitDialog() {
  ui::Page::OnInitDialog();
  PanelHost& host = MainHost();
  SerialLinkMembers& d = host.SerialLink();
  m_comboPort.ResetContent();
  host.EnumSerialPorts();
  // Entry i of the list is m_portNames[i], and "USB" comes after the last port: with two ports the
  // entries are 0 and 1, and 2 for USB. m_nPortSel stores such an index, so the order must stay.
  for (int i = 0; i < d.m_nPortCount; ++i) m_comboPort.AddString(d.m_portNames[static_cast<std::size_t>(i)]);
  if (d.m_nPortCount > 0) d.m_bPortConfigured = 1;
  host.FindHidProgrammer();
  if (g_usbProgrammerPresent) m_comboPort.AddString(L"USB");

  d.m_nPort = PortNumberOfName(d.m_portNames[0]);
  d.m_nUpgradeBaudSel = 0;
  d.m_bCalibrateRc = 1;
  m_comboBaud.ResetContent();
  for (const wchar_t* b : kUpgradeBauds) m_comboBaud.AddString(b);
  m_comboPort.SetCurSel(d.m_nPortSel);
  m_comboBaud.SetCurSel(d.m_nUpgradeBaudSel);
  m_checkCalibrate.SetCheck(d.m_bCalibrateRc);

  ShowPortState(d.m_bPortOpen != 0);
  if (g_pTitleFont) GetDlgItem(kIdTitle).SetFont(*g_pTitleFont);
  if (g_pSubtitleFont) GetDlgItem(kIdChipName).SetFont(*g_pSubtitleFont);
  // The title is yellow on the panel's brush; its own background is transparent, so the brush shows.
  GetDlgItem(kIdTitle).SetTextColor(kTitleTextColor);
  GetDlgItem(kIdTitle).SetBkColor(m_brPanel);
  return true;
}

bool CUpdataModeDlg::PreTranslateKey(const ui::KeyEvent& key) { return key.key == ui::VK_RETURN; }

void CUpdataModeDlg::ShowPortState(bool open) {
  m_iconPort.SetIcon(open ? m_hIconOn : m_hIconOff);
  m_btnOpenPort.SetWindowText(LoadCString(open ? kTextClose : kTextOpen));
}

// The entry is filled before the chip is looked up; with nothing selected it is empty, differs
// from "USB", and so leads to the COM road. Both callers stop on false, before they have touched a
// flag or the port.
bool CUpdataModeDlg::PrepareRun(std::wstring& entry) {
  PanelHost& host = MainHost();
  const int sel = m_comboPort.GetCurSel();
  entry = sel >= 0 ? m_comboPort.GetLBText(sel) : std::wstring();
  const McuPtr chip = FindMcuByTypeIndex(host.McuCatalogue(), static_cast<std::uint16_t>(host.McuTypeIndex()));
  if (!chip) return false;
  // The ISP frames carry bytes 4-15 of the chip's key; bytes 12-15 of m_mcuKey keep their value.
  const TeaKey key = MakeMcuTeaKey(*chip);
  std::uint8_t* mcuKey = host.McuKey();
  // Shifts the key by four: mcuKey[0] takes key[4] and mcuKey[11] takes key[15].
  for (int i = 0; i < 12; ++i) mcuKey[i] = key[static_cast<std::size_t>(i) + 4];
  // Index 16 is written, so the host's buffer must hold at least 17 bytes.
  mcuKey[16] = 0;
  return true;
}

void CUpdataModeDlg::OnBnClickedProgram() {
  PanelHost& host = MainHost();
  SerialLinkMembers& d = host.SerialLink();
  std::wstring entry;
  if (!PrepareRun(entry)) return;
  if (entry == L"USB") {
    host.FindHidProgrammer();
    StartUsbProgram(*this);
    return;
  }
  if (host.ImageMembers().m_bZkbFile == 1) {
    // An encrypted file is programmed by the programmer box; its version was asked on the port of the load.
    if (d.m_nZkbQueryPortSel != d.m_nPortSel) {
      // m_nToolVersion was read from the box on the port used at load time and says nothing about
      // a box on another port, so the file has to be loaded again.
      Box(kTextReloadEncrypted);
      return;
    }
    if (d.m_nToolVersion < kBoxVersionForEncrypted) {
      Box(kTextUpgradeBox);
      return;
    }
  }
  g_ispVerify = 0;
  // An open port is closed before the run, and the display follows. With the port closed, a
  // pending g_serialError uses up this click: the flag is cleared, nothing is programmed, and the
  // next click can go on.
  if (d.m_bPortOpen) {
    host.CloseSerialPort();
    ShowPortState(false);
    Log(kTextPortClosed, true);
  } else if (g_serialError) {
    g_serialError = false;
    return;
  }
  d.m_byToolQuery = 0;
  host.OnBnClickedButtonProgram();
  ShowPortState(d.m_bPortOpen != 0);
  g_checkRequested = 0;
}

void CUpdataModeDlg::OnBnClickedCheck() {
  PanelHost& host = MainHost();
  std::wstring entry;
  if (!PrepareRun(entry)) return;
  if (entry == L"USB") {
    StartUsbVerify(*this);
    return;
  }
  if (host.FilePath() == LoadCString(kTextNoFile)) {
    platform::MessageBox(LoadCString(kTextChooseFileToCheck), L"", platform::MB_OK);
    return;
  }
  // Both flags are set before StartIspVerify, which runs while the arguments of ShowLoadNotices
  // are evaluated; the notices therefore show the result of the start.
  g_ispVerify = 1;
  g_checkRequested = 1;
  // StartIspVerify sets m_bReceiving itself, only when the run starts.
  ShowLoadNotices(host.ProgramFiles(), host.Isp().StartIspVerify());
}

void CUpdataModeDlg::OnBnClickedCancel() {
  const int sel = m_comboPort.GetCurSel();
  if (sel >= 0 && m_comboPort.GetLBText(sel) == L"USB")
    m_usbRun.Cancel();  // the UI thread never waits for the worker
  else
    MainHost().OnBnClickedButtonCancel();
}

bool CUpdataModeDlg::UsbSelected() const {
  const int sel = m_comboPort.GetCurSel();
  if (sel < 0) return false;
  const std::wstring name = m_comboPort.GetLBText(sel);
  // Equal length plus a case-blind prefix makes a whole-word comparison: "usb" matches, "USB2" and
  // "COM3" do not.
  return name.size() == 3 && StartsWithNoCase(name, L"USB");
}

void CUpdataModeDlg::OnBnClickedTargetPower() {
  if (!UsbSelected()) return;
  // A run owns the target: a power switch in the middle of its writes would spoil the chip.
  if (m_usbRun.WorkerRunning() || g_ispState != ISP_IDLE) return;
  // The state is asked afresh on each click, not taken from the button, so the click reverses the
  // state reported now. The caption names the next action: once power is on, it offers power off.
  try {
    float volts = 0;
    // The button follows the power as it is after the switch: a switch that did not happen changes nothing.
    if (!GetTargetPowerState(volts)) {
      if (SwitchTargetPower(true)) {
        m_btnPower.SetIcon(m_hIconOn);
        m_btnPower.SetWindowText(LoadCString(kTextPowerOff));
      }
    } else if (SwitchTargetPower(false)) {
      m_btnPower.SetIcon(m_hIconOff);
      m_btnPower.SetWindowText(LoadCString(kTextPowerOn));
    }
  } catch (const std::exception& e) {
    g_logLineColor = 1;
    // Here the loaded text is itself the format and must hold exactly one string placeholder,
    // which e.what() fills.
    MainHost().LogPrintf(LoadStdString(kTextOperationFailed).c_str(), e.what());
  }
}

// Unlike the set-up, this does not search for the programmer but takes g_usbProgrammerPresent as
// it stands. m_nPort and m_nPortSel are left for the caller to update.
void CUpdataModeDlg::RefillPortList() {
  SerialLinkMembers& d = MainHost().SerialLink();
  m_comboPort.ResetContent();
  MainHost().EnumSerialPorts();
  for (int i = 0; i < d.m_nPortCount; ++i) m_comboPort.AddString(d.m_portNames[static_cast<std::size_t>(i)]);
  m_comboPort.SetCurSel(0);
  d.m_bPortListChanged = 0;
  if (g_usbProgrammerPresent) {
    // "USB" goes after the last port name; the count of ports stays.
    if (d.m_nPortCount < static_cast<int>(d.m_portNames.size()))
      d.m_portNames[static_cast<std::size_t>(d.m_nPortCount)] = L"USB";
    m_comboPort.AddString(L"USB");
  }
}

void CUpdataModeDlg::OnCbnSelchangePort() {
  PanelHost& host = MainHost();
  SerialLinkMembers& d = host.SerialLink();
  // After a refill the earlier pick is gone, and the code below works on the selection the refill
  // left.
  if (d.m_bPortListChanged) RefillPortList();
  const int sel = m_comboPort.GetCurSel();
  if (sel >= 0 && sel < 255) {
    d.m_nPort = PortNumberOfName(m_comboPort.GetLBText(sel));
    d.m_nPortSel = sel;
    host.SaveSettings();
  }
  // The firmware store and target power need the programmer, so they are enabled for "USB" only;
  // without a menu the two buttons keep their state as well.
  if (ui::Menu* menu = host.MainWindow().GetMenu()) {
    const bool usb = UsbSelected();
    menu->EnableItem(kMenuFirmwareStore, usb);
    m_btnPower.EnableWindow(usb);
    GetDlgItem(kIdPowerOff).EnableWindow(usb);
  }
}

// Opening the list already makes the first port the current one in the link record. With no COM
// port, m_nPort and m_nPortSel keep their values.
void CUpdataModeDlg::OnCbnDropdownPort() {
  SerialLinkMembers& d = MainHost().SerialLink();
  RefillPortList();
  if (d.m_nPortCount > 0) {
    d.m_nPort = PortNumberOfName(m_comboPort.GetLBText(0));
    d.m_nPortSel = 0;
  }
}

void CUpdataModeDlg::OnBnClickedEraseChip() { flash_all_erase_en = m_checkEraseChip.GetCheck() == 1 ? 1 : 0; }

void CUpdataModeDlg::OnBnClickedSerialSettings() { MainHost().OnBnClickedButtonComSet(); }

void CUpdataModeDlg::OnBnClickedRead() { MainHost().OnBnClickedButtonRead(); }

void CUpdataModeDlg::OnBnClickedWriteModel() {
  ShowLoadNotices(MainHost().ProgramFiles(), MainHost().Isp().StartWriteModel());
}

// Stores the index into kUpgradeBauds, not a rate: 19200 is stored as 5.
void CUpdataModeDlg::OnCbnSelchangeBaud() { MainHost().SerialLink().m_nUpgradeBaudSel = m_comboBaud.GetCurSel(); }

void CUpdataModeDlg::OnBnClickedCalibrateRc() { MainHost().SerialLink().m_bCalibrateRc = m_checkCalibrate.GetCheck(); }

void CUpdataModeDlg::OnBnClickedOpenPort() {
  PanelHost& host = MainHost();
  SerialLinkMembers& d = host.SerialLink();
  if (d.m_bPortOpen) {
    host.CloseSerialPort();  // joins the port's reader
    ShowPortState(false);
    Log(kTextPortClosed, true);
  } else if (host.OpenSerialPort()) {
    // OpenSerialPort can return true and still have raised g_serialError; the port counts as open
    // only when the flag is clear.
    if (g_serialError) {
      g_serialError = false;
    } else {
      ShowPortState(true);
      d.m_bPortConfigured = 1;
      Log(kTextPortOpened, false);
    }
  }
  // Also clears a flag raised by the close or by an open that returned false, which would make the
  // next Program click return without a run.
  if (g_serialError) g_serialError = false;
}
