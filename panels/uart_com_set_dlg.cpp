/*
 * Shows the serial link's stored choices in a set of lists and turns each new choice back into
 * link values. OnInitDialog fills the lists first and then selects the stored indexes, because a
 * selection needs its entries to exist. The selection handlers then store the list index, and most
 * also store the value that the index stands for, looked up through the UartSettings functions.
 * Those lookups depend on the value tables having the same order as the texts shown. The port list
 * is rebuilt from the main dialog's enumeration when the link says that the ports have changed.
 */
#include "panels/uart_com_set_dlg.h"

#include <array>

#include "device/common_helpers.h"
#include "engine/isp_state.h"
#include "panels/panel_host.h"
#include "res/string_ids.h"

namespace {

constexpr int kIdPort = 1000, kIdBaud = 1001, kIdParity = 1002, kIdDataBits = 1003, kIdStopBits = 1004;
constexpr int kIdUpgradeBaud = 1005, kIdWriteType = 1006, kIdCalibrate = 1017, kIdOpenPort = 1015;
constexpr int kIdPortIcon = 1020;

// Lists of the template; the baud list offers the first nine entries of the baud table.
const wchar_t* const kBauds[] = {L"600", L"1200", L"2400", L"4800", L"9600", L"19200", L"38400", L"57600",
                                 L"115200"};
const wchar_t* const kParities[] = {L"NONE", L"ODD", L"EVEN"};
const wchar_t* const kDataBits[] = {L"8", L"7", L"6"};
const wchar_t* const kStopBits[] = {L"1", L"2"};
const wchar_t* const kUpgradeBauds[] = {L"AUTO", L"1200", L"2400", L"4800", L"9600", L"19200", L"38400", L"57600",
                                        L"115200"};
const wchar_t* const kWriteTypes[] = {L"FLASH", L"IFB", L"XDATA"};

// The first nine values line up with kBauds, so index 8 is 115200 in both; reordering one table
// without the other would set a different rate from the one shown. Indexes 9 to 12 have no entry
// in this dialog's list.
constexpr std::array<int, 13> kBaudValues = {600,   1200,  2400,   4800,   9600,   19200, 38400,
                                             57600, 115200, 256000, 460800, 921600, 921600};

// A negative index, as from a list with nothing selected, fails the range check before the cast to
// size_t, which would turn it into a huge number. The result is then T{}: 0, or the NUL character
// for parity.
template <class T, std::size_t N>
T At(const std::array<T, N>& table, int index) {
  return index >= 0 && index < static_cast<int>(N) ? table[static_cast<std::size_t>(index)] : T{};
}

// N comes from the array itself, so a text added to a table needs no separate count. The list is
// emptied first, so filling it again gives no duplicates.
template <std::size_t N>
void Fill(ui::ComboBox& combo, const wchar_t* const (&items)[N]) {
  combo.ResetContent();
  for (const wchar_t* s : items) combo.AddString(s);
}

}  // namespace

int UartSettingsBaud(int index) { return At(kBaudValues, index); }
char UartSettingsParity(int index) { return At(std::array<char, 3>{'N', 'O', 'E'}, index); }
int UartSettingsDataBits(int index) { return At(std::array<int, 3>{8, 7, 6}, index); }
int UartSettingsStopBits(int index) { return At(std::array<int, 2>{1, 2}, index); }
// Same order as kWriteTypes: index 1, shown as IFB, gives 0x2B.
int UartSettingsWriteType(int index) { return At(std::array<int, 3>{0x28, 0x2B, 0x04}, index); }

UartComSetDlg::UartComSetDlg(ui::Window* parent) : ui::Dialog(145, parent) {
  MapCommand(kIdOpenPort, &UartComSetDlg::OnBnClickedOpenPort);
  MapCommand(kIdCalibrate, &UartComSetDlg::OnBnClickedCalibrateRc);
  MapNotify(kIdPort, ui::CBN_SELCHANGE, &UartComSetDlg::OnCbnSelchangePort);
  MapNotify(kIdPort, ui::CBN_DROPDOWN, &UartComSetDlg::OnCbnDropdownPort);
  MapNotify(kIdBaud, ui::CBN_SELCHANGE, &UartComSetDlg::OnCbnSelchangeBaud);
  MapNotify(kIdParity, ui::CBN_SELCHANGE, &UartComSetDlg::OnCbnSelchangeParity);
  MapNotify(kIdDataBits, ui::CBN_SELCHANGE, &UartComSetDlg::OnCbnSelchangeDataBits);
  MapNotify(kIdStopBits, ui::CBN_SELCHANGE, &UartComSetDlg::OnCbnSelchangeStopBits);
  MapNotify(kIdUpgradeBaud, ui::CBN_SELCHANGE, &UartComSetDlg::OnCbnSelchangeUpgradeBaud);
  MapNotify(kIdWriteType, ui::CBN_SELCHANGE, &UartComSetDlg::OnCbnSelchangeWriteType);
}

void UartComSetDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, kIdPort, m_comboPort);
  ui::DDX_Control(dx, kIdBaud, m_comboBaud);
  ui::DDX_Control(dx, kIdParity, m_comboParity);
  ui::DDX_Control(dx, kIdDataBits, m_comboDataBits);
  ui::DDX_Control(dx, kIdStopBits, m_comboStopBits);
  ui::DDX_Control(dx, kIdUpgradeBaud, m_comboUpgradeBaud);
  ui::DDX_Control(dx, kIdWriteType, m_comboWriteType);
  ui::DDX_Control(dx, kIdCalibrate, m_checkCalibrate);
  ui::DDX_Control(dx, kIdOpenPort, m_btnOpenPort);
  ui::DDX_Control(dx, kIdPortIcon, m_iconPort);
}

// The enumeration has to run before the loop, which reads the port count and names from the link.
// Emptying the combo also drops its selection, so callers select an entry afterwards.
void UartComSetDlg::FillPortList() {
  PanelHost& host = MainHost();
  SerialLinkMembers& d = host.SerialLink();
  m_comboPort.ResetContent();
  host.EnumSerialPorts();
  for (int i = 0; i < d.m_nPortCount; ++i) m_comboPort.AddString(d.m_portNames[static_cast<std::size_t>(i)]);
}

bool UartComSetDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SerialLinkMembers& d = MainHost().SerialLink();
  Fill(m_comboBaud, kBauds);
  Fill(m_comboParity, kParities);
  Fill(m_comboDataBits, kDataBits);
  Fill(m_comboStopBits, kStopBits);
  Fill(m_comboUpgradeBaud, kUpgradeBauds);
  Fill(m_comboWriteType, kWriteTypes);

  FillPortList();
  if (m_comboPort.GetCount() > 0) d.m_bPortConfigured = 1;
  // A stored index beyond the refreshed list selects nothing and leaves the port number as it was.
  if (m_comboPort.SetCurSel(d.m_nPortSel) >= 0) d.m_nPort = PortNumberOfName(m_comboPort.GetLBText(d.m_nPortSel));

  // Only indexes are applied here; the decoded values in the link, such as m_nBaud, stay as they
  // are until a selection handler runs.
  m_comboBaud.SetCurSel(d.m_nBaudSel);
  m_comboUpgradeBaud.SetCurSel(d.m_nUpgradeBaudSel);
  m_comboParity.SetCurSel(d.m_nParitySel);
  m_comboDataBits.SetCurSel(d.m_nDataBitsSel);
  m_comboStopBits.SetCurSel(d.m_nStopBitsSel);
  m_comboWriteType.SetCurSel(d.m_nWriteTypeSel);
  m_checkCalibrate.SetCheck(d.m_bCalibrateRc);

  const bool open = d.m_bPortOpen != 0;
  m_iconPort.SetIcon(open ? m_hIconOpen : m_hIconClosed);
  m_btnOpenPort.SetWindowText(LoadCString(open ? kTextClose : kTextOpen));
  return true;
}

void UartComSetDlg::OnBnClickedOpenPort() {
  PanelHost& host = MainHost();
  SerialLinkMembers& d = host.SerialLink();
  // One button serves both directions, and the link's open flag, not the caption, decides which
  // one applies.
  if (d.m_bPortOpen) {
    host.CloseSerialPort();  // joins the port's reader: a reopen never meets the old session
    m_btnOpenPort.SetWindowText(LoadCString(kTextOpen));
    m_iconPort.SetIcon(m_hIconClosed);
    g_logLineColor = 1;
    host.LogPrintf("--> %s", LoadStdString(kTextPortClosed).c_str());
    return;
  }
  if (!host.OpenSerialPort()) return;  // it has shown its own box
  m_iconPort.SetIcon(m_hIconOpen);
  m_btnOpenPort.SetWindowText(LoadCString(kTextClose));
  // Reached only after a successful open, so a failed attempt changes neither this flag nor the
  // caption and icon.
  d.m_bPortConfigured = 1;
  host.LogPrintf("--> %s", LoadStdString(kTextPortOpened).c_str());
}

void UartComSetDlg::OnBnClickedCalibrateRc() {
  MainHost().SerialLink().m_bCalibrateRc = m_checkCalibrate.GetCheck() ? 1 : 0;
}

void UartComSetDlg::OnCbnSelchangePort() {
  SerialLinkMembers& d = MainHost().SerialLink();
  // After a port change the picked index refers to the old list and could name another port in the
  // new one. The list is therefore rebuilt and its first entry is taken instead of the pick.
  if (d.m_bPortListChanged) {
    FillPortList();
    m_comboPort.SetCurSel(0);
    d.m_bPortListChanged = 0;
  }
  const int sel = m_comboPort.GetCurSel();
  // The bounds are checked before the entry's text is read. With an empty list nothing is stored,
  // and the link keeps its previous port number and index.
  if (sel >= 0 && sel <= 254 && sel < m_comboPort.GetCount()) {
    d.m_nPort = PortNumberOfName(m_comboPort.GetLBText(sel));
    d.m_nPortSel = sel;
  }
}

void UartComSetDlg::OnCbnDropdownPort() {
  SerialLinkMembers& d = MainHost().SerialLink();
  // Without a reported change the list is left alone, so just opening it keeps the current
  // selection.
  if (!d.m_bPortListChanged) return;
  FillPortList();
  m_comboPort.SetCurSel(0);
  d.m_bPortListChanged = 0;
}

// Index and rate are stored together: index 5 stores 19200, and an index outside the table stores
// rate 0. A port that is already open is not reopened here.
void UartComSetDlg::OnCbnSelchangeBaud() {
  SerialLinkMembers& d = MainHost().SerialLink();
  d.m_nBaudSel = m_comboBaud.GetCurSel();
  d.m_nBaud = UartSettingsBaud(d.m_nBaudSel);
}

void UartComSetDlg::OnCbnSelchangeParity() {
  SerialLinkMembers& d = MainHost().SerialLink();
  d.m_nParitySel = m_comboParity.GetCurSel();
  d.m_cParity = UartSettingsParity(d.m_nParitySel);
}

void UartComSetDlg::OnCbnSelchangeDataBits() {
  SerialLinkMembers& d = MainHost().SerialLink();
  d.m_nDataBitsSel = m_comboDataBits.GetCurSel();
  d.m_nDataBits = UartSettingsDataBits(d.m_nDataBitsSel);
}

void UartComSetDlg::OnCbnSelchangeStopBits() {
  SerialLinkMembers& d = MainHost().SerialLink();
  d.m_nStopBitsSel = m_comboStopBits.GetCurSel();
  d.m_nStopBits = UartSettingsStopBits(d.m_nStopBitsSel);
}

// Only the index is kept; unlike the other line settings, no rate is decoded from it here.
void UartComSetDlg::OnCbnSelchangeUpgradeBaud() {
  MainHost().SerialLink().m_nUpgradeBaudSel = m_comboUpgradeBaud.GetCurSel();
}

void UartComSetDlg::OnCbnSelchangeWriteType() {
  SerialLinkMembers& d = MainHost().SerialLink();
  d.m_nWriteTypeSel = m_comboWriteType.GetCurSel();
  // The decoded value goes to the program-wide g_writeType, while the link holds just the index
  // that reselects the entry next time.
  g_writeType = UartSettingsWriteType(d.m_nWriteTypeSel);
}
