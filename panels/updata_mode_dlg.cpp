#include "panels/updata_mode_dlg.h"

#include <exception>

#include "app/flashdesk_dlg.h"
#include "app/flashdesk_dlg_isp.h"
#include "app/settings.h"
#include "device/common_helpers.h"
#include "device/hid_presence.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "panels/target_power.h"
#include "platform/services.h"

namespace {

constexpr int kIdProgram = 1033, kIdCheck = 1035, kIdCancel = 1036, kIdPower = 1037, kIdPortList = 1003;
constexpr int kIdEraseChip = 1063, kIdSerialSettings = 1015, kIdRead = 1034, kIdWriteModel = 1038;
constexpr int kIdBaudList = 1040, kIdCalibrate = 1041, kIdPortIcon = 1043, kIdOpenPort = 1044, kIdPowerOff = 1039;
constexpr int kIdChipName = 1056, kIdTitle = 1057;
constexpr ui::Color kTitleTextColor = ui::RGB(255, 255, 0);
constexpr int kMenuFirmwareStore = 32998;

constexpr unsigned kTextTip = 102;
constexpr unsigned kTextPowerOn = 138, kTextPowerOff = 139;
constexpr unsigned kTextOpen = 141, kTextClose = 142;
constexpr unsigned kTextNoFile = 169;
constexpr unsigned kTextReloadEncrypted = 219, kTextUpgradeBox = 220;
constexpr unsigned kTextPortClosed = 221, kTextPortOpened = 222;
constexpr unsigned kTextChooseFileToCheck = 326;
constexpr unsigned kTextOperationFailed = 336;

// Programmer box firmware that serves encrypted program files: V51.6 and later.
constexpr int kBoxVersionForEncrypted = 516;

// The upgrade baud list: index 0 lets the chip choose.
const wchar_t* const kUpgradeBauds[] = {L"AUTO", L"1200", L"2400", L"4800", L"9600", L"19200", L"38400", L"57600",
                                        L"115200"};

CFlashdeskDlg& Main() { return *g_pMainDlg; }

void Log(unsigned id, bool red) {
  g_logLineColor = red ? 1 : 0;
  Main().LogPrintf("--> %s", LoadStdString(id).c_str());
}

void Box(unsigned id) {
  platform::MessageBox(LoadCString(id), LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace

int PortNumberOfName(const std::wstring& name) { return name.size() > 3 ? ParseDecimalW(name.substr(3)) : 0; }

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
  CFlashdeskDlg& d = Main();
  m_comboPort.ResetContent();
  d.EnumSerialPorts();
  for (int i = 0; i < d.m_nPortCount; ++i) m_comboPort.AddString(d.m_portNames[static_cast<std::size_t>(i)]);
  if (d.m_nPortCount > 0) d.m_bPortConfigured = 1;
  d.FindHidProgrammer();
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

bool CUpdataModeDlg::PrepareRun(std::wstring& entry) {
  CFlashdeskDlg& d = Main();
  const int sel = m_comboPort.GetCurSel();
  entry = sel >= 0 ? m_comboPort.GetLBText(sel) : std::wstring();
  const McuPtr chip = FindMcuByTypeIndex(d.m_mcuList, static_cast<std::uint16_t>(d.MCU_type_index));
  if (!chip) return false;
  // The ISP frames carry bytes 4-15 of the chip's key; bytes 12-15 of m_mcuKey keep their value.
  const TeaKey key = MakeMcuTeaKey(*chip);
  for (int i = 0; i < 12; ++i) d.m_mcuKey[i] = key[static_cast<std::size_t>(i) + 4];
  d.m_mcuKey[16] = 0;
  return true;
}

void CUpdataModeDlg::OnBnClickedProgram() {
  CFlashdeskDlg& d = Main();
  std::wstring entry;
  if (!PrepareRun(entry)) return;
  if (entry == L"USB") {
    d.FindHidProgrammer();
    StartUsbProgram(*this);
    return;
  }
  if (d.m_bZkbFile == 1) {
    // An encrypted file is programmed by the programmer box; its version was asked on the port of the load.
    if (d.m_nZkbQueryPortSel != d.m_nPortSel) {
      Box(kTextReloadEncrypted);
      return;
    }
    if (d.m_nToolVersion < kBoxVersionForEncrypted) {
      Box(kTextUpgradeBox);
      return;
    }
  }
  g_ispVerify = 0;
  if (d.m_bPortOpen) {
    d.CloseSerialPort();
    ShowPortState(false);
    Log(kTextPortClosed, true);
  } else if (g_serialError) {
    g_serialError = false;
    return;
  }
  d.m_byToolQuery = 0;
  d.OnBnClickedButtonProgram();
  ShowPortState(d.m_bPortOpen != 0);
  g_checkRequested = 0;
}

void CUpdataModeDlg::OnBnClickedCheck() {
  CFlashdeskDlg& d = Main();
  std::wstring entry;
  if (!PrepareRun(entry)) return;
  if (entry == L"USB") {
    StartUsbVerify(*this);
    return;
  }
  if (d.m_strFilePath == LoadCString(kTextNoFile)) {
    platform::MessageBox(LoadCString(kTextChooseFileToCheck), L"", platform::MB_OK);
    return;
  }
  g_ispVerify = 1;
  g_checkRequested = 1;
  IspEngineOf(d).StartIspVerify();  // sets m_bReceiving itself, only when the run starts
}

void CUpdataModeDlg::OnBnClickedCancel() {
  const int sel = m_comboPort.GetCurSel();
  if (sel >= 0 && m_comboPort.GetLBText(sel) == L"USB")
    m_usbRun.Cancel();  // the UI thread never waits for the worker
  else
    Main().OnBnClickedButtonCancel();
}

bool CUpdataModeDlg::UsbSelected() const {
  const int sel = m_comboPort.GetCurSel();
  if (sel < 0) return false;
  const std::wstring name = m_comboPort.GetLBText(sel);
  return name.size() == 3 && StartsWithNoCase(name, L"USB");
}

void CUpdataModeDlg::OnBnClickedTargetPower() {
  if (!UsbSelected()) return;
  // A run owns the target: a power switch in the middle of its writes would spoil the chip.
  if (m_usbRun.WorkerRunning() || g_ispState != ISP_IDLE) return;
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
    Main().LogPrintf(LoadStdString(kTextOperationFailed).c_str(), e.what());
  }
}

void CUpdataModeDlg::RefillPortList() {
  CFlashdeskDlg& d = Main();
  m_comboPort.ResetContent();
  d.EnumSerialPorts();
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
  CFlashdeskDlg& d = Main();
  if (d.m_bPortListChanged) RefillPortList();
  const int sel = m_comboPort.GetCurSel();
  if (sel >= 0 && sel < 255) {
    d.m_nPort = PortNumberOfName(m_comboPort.GetLBText(sel));
    d.m_nPortSel = sel;
    d.SaveSettings();
  }
  if (ui::Menu* menu = d.GetMenu()) {
    const bool usb = UsbSelected();
    menu->EnableItem(kMenuFirmwareStore, usb);
    m_btnPower.EnableWindow(usb);
    GetDlgItem(kIdPowerOff).EnableWindow(usb);
  }
}

void CUpdataModeDlg::OnCbnDropdownPort() {
  CFlashdeskDlg& d = Main();
  RefillPortList();
  if (d.m_nPortCount > 0) {
    d.m_nPort = PortNumberOfName(m_comboPort.GetLBText(0));
    d.m_nPortSel = 0;
  }
}

void CUpdataModeDlg::OnBnClickedEraseChip() { flash_all_erase_en = m_checkEraseChip.GetCheck() == 1 ? 1 : 0; }

void CUpdataModeDlg::OnBnClickedSerialSettings() { Main().OnBnClickedButtonComSet(); }

void CUpdataModeDlg::OnBnClickedRead() { Main().OnBnClickedButtonRead(); }

void CUpdataModeDlg::OnBnClickedWriteModel() { IspEngineOf(Main()).StartWriteModel(); }

void CUpdataModeDlg::OnCbnSelchangeBaud() { Main().m_nUpgradeBaudSel = m_comboBaud.GetCurSel(); }

void CUpdataModeDlg::OnBnClickedCalibrateRc() { Main().m_bCalibrateRc = m_checkCalibrate.GetCheck(); }

void CUpdataModeDlg::OnBnClickedOpenPort() {
  CFlashdeskDlg& d = Main();
  if (d.m_bPortOpen) {
    d.CloseSerialPort();  // joins the port's reader
    ShowPortState(false);
    Log(kTextPortClosed, true);
  } else if (d.OpenSerialPort()) {
    if (g_serialError) {
      g_serialError = false;
    } else {
      ShowPortState(true);
      d.m_bPortConfigured = 1;
      Log(kTextPortOpened, false);
    }
  }
  if (g_serialError) g_serialError = false;
}
