/*
 * Runs the serial assistant page: it opens and closes the port, displays received bytes and sets
 * the options for sending. Its state lives in the main dialog's serial link and in program-wide
 * variables, which the handlers update and in many cases save at once. A received byte goes
 * through ShowReceivedByte into m_rx, and a short timer of the page then refreshes the view, so a
 * burst costs few redraws. The timed send runs on a timer of the main window instead, with
 * g_timedSend recording that it is wanted. Closing the port by hand ends it, and a rate change on
 * an open port stops it during the reopen.
 */
#include "panels/uart_test_dlg.h"

#include <cwchar>

#include "device/common_helpers.h"
#include "engine/hex_text.h"
#include "engine/serial_link.h"
#include "engine/uart_capture.h"
#include "panels/mode_link_state.h"
#include "panels/panel_host.h"
#include "panels/uart_assistant_state.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

constexpr int kIdTitle = 1066, kIdPort = 1060, kIdBaud = 1061, kIdOpen = 1062, kIdClear = 1016, kIdSave = 1017;
constexpr int kIdTopmost = 1077, kIdHexDisplay = 1073, kIdPackets = 1063, kIdAutoClear = 1067;
constexpr int kIdTimeout = 1075, kIdBytesPerLine = 1076, kIdHexSend = 1064, kIdTimedSend = 1065;
constexpr int kIdInterval = 1074;
constexpr int kIdSendBox = 1070;  // of the main dialog

constexpr ui::Color kTitleText = ui::RGB(255, 255, 0);
constexpr ui::Color kTitleBrush = ui::RGB(125, 125, 255);

// Entries 0 to 11 of the UI baud table.
const wchar_t* const kBauds[] = {L"600",   L"1200",  L"2400",   L"4800",   L"9600",   L"19200",
                                 L"38400", L"57600", L"115200", L"128000", L"230400", L"256000"};
constexpr int kStartBaudIndex = 5;  // 19200
constexpr int kIconPortOpen = 147, kIconPortClosed = 148;

constexpr int kMaxPortSel = 255;  // selections from here on name no port

// The panel's own timer: the receive view is refreshed this long after the first byte it has not shown yet.
constexpr unsigned kTimerRefresh = 1;
constexpr unsigned kRefreshMs = 30;

SerialLinkMembers& Link() { return MainHost().SerialLink(); }
ui::Window& Main() { return MainHost().MainWindow(); }

void Tip(const std::wstring& text) {
  platform::MessageBox(text, LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONWARNING);
}

// The edits' change handlers also run for text the program sets (the main dialog shows the loaded values at
// start): a value that is already the setting's is not written again.
void SaveIfChanged(int& setting, int value) {
  if (setting == value) return;
  setting = value;
  MainHost().SaveSettings();
}

}  // namespace

UartTestDlg::UartTestDlg() : ui::Page(181), m_rx(g_rxViewText, g_rxDataText, g_rxTotal), m_brTitle(kTitleBrush) {
  MapCommand(kIdOpen, &UartTestDlg::OnBnClickedOpenPort);
  MapCommand(kIdClear, &UartTestDlg::OnBnClickedClear);
  MapCommand(kIdSave, &UartTestDlg::OnBnClickedSave);
  MapCommand(kIdTimedSend, &UartTestDlg::OnBnClickedTimedSend);
  MapCommand(kIdHexDisplay, &UartTestDlg::OnBnClickedHexDisplay);
  MapCommand(kIdPackets, &UartTestDlg::OnBnClickedPacketDisplay);
  MapCommand(kIdHexSend, &UartTestDlg::OnBnClickedHexSend);
  MapCommand(kIdAutoClear, &UartTestDlg::OnBnClickedAutoClear);
  MapCommand(kIdTopmost, &UartTestDlg::OnBnClickedTopmost);
  MapNotify(kIdInterval, ui::EN_CHANGE, &UartTestDlg::OnEnChangeSendInterval);
  MapNotify(kIdTimeout, ui::EN_CHANGE, &UartTestDlg::OnEnChangeRxTimeout);
  MapNotify(kIdBytesPerLine, ui::EN_CHANGE, &UartTestDlg::OnEnChangeBytesPerLine);
  MapNotify(kIdPort, ui::CBN_SELCHANGE, &UartTestDlg::OnCbnSelchangePort);
  MapNotify(kIdPort, ui::CBN_DROPDOWN, &UartTestDlg::OnCbnDropdownPort);
  MapNotify(kIdBaud, ui::CBN_SELCHANGE, &UartTestDlg::OnCbnSelchangeBaud);
}

void UartTestDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, kIdPort, m_comboPort);
  ui::DDX_Control(dx, kIdBaud, m_comboBaud);
  ui::DDX_Control(dx, kIdOpen, m_btnOpen);
  ui::DDX_Control(dx, kIdTimedSend, m_checkTimedSend);
  ui::DDX_Control(dx, kIdHexDisplay, m_checkHexDisplay);
  ui::DDX_Control(dx, kIdPackets, m_checkPackets);
  ui::DDX_Control(dx, kIdHexSend, m_checkHexSend);
  ui::DDX_Control(dx, kIdInterval, m_editInterval);
  ui::DDX_Control(dx, kIdTimeout, m_editTimeout);
  ui::DDX_Control(dx, kIdBytesPerLine, m_editBytesPerLine);
  ui::DDX_Control(dx, kIdSave, m_btnSave);
  ui::DDX_Control(dx, kIdAutoClear, m_checkAutoClear);
  ui::DDX_Control(dx, kIdTopmost, m_checkTopmost);
}

bool UartTestDlg::OnInitDialog() {
  ui::Page::OnInitDialog();
  SerialLinkMembers& link = Link();
  FillPortList();
  // With no port found the number is 0, which makes OnBnClickedOpenPort read the name typed into
  // the combo.
  link.m_nPort = link.m_nPortCount > 0 ? PortNumberOfName(link.m_portNames[0]) : 0;
  m_comboPort.SetCurSel(link.m_nPortSel);
  // The page starts at 19200 whatever rate the link held before. Both index fields and the rate
  // are set together so that they agree with the entry selected below.
  link.m_nUpgradeBaudSel = kStartBaudIndex;
  link.m_nBaudIndex = kStartBaudIndex;
  link.m_nBaud = BaudFromIndex(kStartBaudIndex);
  m_comboBaud.ResetContent();
  for (const wchar_t* b : kBauds) m_comboBaud.AddString(b);
  m_comboBaud.SetCurSel(kStartBaudIndex);
  ShowPortState(link.m_bPortOpen != 0);
  m_comboPort.EnableWindow(true);
  m_editInterval.EnableWindow(true);
  // The limits count characters, so typed digits reach at most 999999 ms for the interval, 9999 ms
  // for the packet gap and 99 bytes per line.
  m_editInterval.SetLimitText(6);
  m_editTimeout.SetLimitText(4);
  m_editBytesPerLine.SetLimitText(2);
  // 9 pt (180 twips) "宋体", black, no effects, at the receive view's caret.
  MainHost().ReceiveView().SetDefaultFont(ui::Font{L"宋体", -12, 0, 400}, ui::RGB(0, 0, 0));
  ui::Control title = GetDlgItem(kIdTitle);
  if (g_pTitleFont) title.SetFont(*g_pTitleFont);
  title.SetTextColor(kTitleText);
  title.SetBkColor(m_brTitle);
  return true;
}

// Refilling loses the combo's selection, so callers select an entry afterwards. The configured
// flag is set when at least one port is found, and is never cleared here.
void UartTestDlg::FillPortList() {
  SerialLinkMembers& link = Link();
  m_comboPort.ResetContent();
  const int n = MainHost().EnumSerialPorts();
  for (int i = 0; i < n; ++i) m_comboPort.AddString(link.m_portNames[static_cast<std::size_t>(i)]);
  if (n > 0) link.m_bPortConfigured = 1;
}

void UartTestDlg::ShowPortState(bool open) {
  m_btnOpen.SetWindowText(LoadCString(open ? kTextClose : kTextOpen));
  m_btnOpen.SetIcon(open ? kIconPortOpen : kIconPortClosed);
}

// True means only that the port is open; the caller still has to call PortOpened to update the
// button and the configured flag.
bool UartTestDlg::OpenPortOrSay() {
  if (Link().m_nPortCount <= 0) {
    // The port list is empty: the open would fail without a word.
    Tip(LoadCString(kTextPortOpenFailed));
    return false;
  }
  return MainHost().OpenSerialPort();
}

void UartTestDlg::PortOpened() {
  ShowPortState(true);
  Link().m_bPortConfigured = 1;
}

// The old session is closed first, so the new port or rate is used by the open that follows. If
// that open fails there is no session to fall back to, and the button shows the closed state.
bool UartTestDlg::ReopenPort() {
  MainHost().CloseSerialPort();
  if (MainHost().OpenSerialPort()) {
    PortOpened();
    return true;
  }
  ShowPortState(false);
  return false;
}

// --- port and baud rate ---

void UartTestDlg::OnCbnSelchangePort() {
  SerialLinkMembers& link = Link();
  if (link.m_bPortListChanged) {
    FillPortList();
    m_comboPort.SetCurSel(0);
    link.m_bPortListChanged = 0;
  }
  const int sel = m_comboPort.GetCurSel();
  // After a refill the selection is entry 0, so the first port of the new list is stored rather
  // than the entry picked from the old one. If nothing is selected, the previous port stays.
  if (sel >= 0 && sel < kMaxPortSel) {
    link.m_nPort = PortNumberOfName(m_comboPort.GetLBText(sel));
    link.m_nPortSel = sel;
    MainHost().SaveSettings();
  }
  // An open port is reopened on any selection, even of the same entry; OnCbnDropdownPort compares
  // the numbers first.
  if (link.m_bPortOpen) ReopenPort();
}

void UartTestDlg::OnCbnDropdownPort() {
  SerialLinkMembers& link = Link();
  if (link.m_nPortCount <= 0) return;
  if (link.m_bPortListChanged) {
    FillPortList();
    m_comboPort.SetCurSel(0);
    link.m_bPortListChanged = 0;
  }
  // Must be read before the selection is applied. With port 3 open and a refreshed list that
  // starts with port 5, m_nPort becomes 5, differs from 3, and the port is reopened.
  const int before = link.m_nPort;
  const int sel = m_comboPort.GetCurSel();
  if (sel >= 0 && sel < kMaxPortSel) {
    link.m_nPort = PortNumberOfName(m_comboPort.GetLBText(sel));
    link.m_nPortSel = sel;
  }
  // Opening the list changes nothing on the line while the port stays the same: no bytes are lost to a reopen.
  if (link.m_bPortOpen && link.m_nPort != before) ReopenPort();
}

void UartTestDlg::OnCbnSelchangeBaud() {
  SerialLinkMembers& link = Link();
  const int before = link.m_nBaud;
  const int sel = m_comboBaud.GetCurSel();
  link.m_nUpgradeBaudSel = sel;
  // No selection, or an index past the table, gives rate 0 instead of a lookup outside the range.
  link.m_nBaud = sel >= 0 && sel < kUiBaudCount ? BaudFromIndex(sel) : 0;
  link.m_nBaudIndex = sel;
  MainHost().SaveSettings();
  // Choosing the same rate leaves an open port undisturbed, and with a closed port the new rate
  // waits for the next open.
  if (link.m_nBaud == before || !link.m_bPortOpen) return;
  // The timer stops before the port closes, so a failed reopen leaves it off.
  Main().KillTimer(TIMER_TIMED_SEND);
  if (ReopenPort()) Main().SetTimer(TIMER_TIMED_SEND, static_cast<unsigned>(g_sendTimerMs));
}

void UartTestDlg::OnBnClickedOpenPort() {
  SerialLinkMembers& link = Link();
  if (link.m_bPortOpen) {
    Main().KillTimer(TIMER_TIMED_SEND);
    MainHost().CloseSerialPort();
    ShowPortState(false);
    // Box and flag are cleared together; with g_timedSend still set, the next open would resume
    // sending.
    m_checkTimedSend.SetCheck(0);
    g_timedSend = 0;
    return;
  }
  // Port number 0 means that none has been chosen. A negative result marks a name that gives no
  // port, and the link is then left unchanged.
  if (link.m_nPort == 0) {
    const int typed = ComPortFromTypedName(m_comboPort.GetWindowText());
    if (typed < 0) {
      Tip(LoadCString(kTextBadPortName));
      return;
    }
    link.m_nPort = typed;
  }
  g_logLineColor = 0;
  MainHost().LogPrintf("--> UartCOM=%d", link.m_nPort);
  g_logLineColor = 0;
  MainHost().LogPrintf("--> UartBaudRate=%d bps", link.m_nBaud);
  link.m_byToolQuery = 0;
  if (!OpenPortOrSay()) return;
  PortOpened();
  // A timed send ticked earlier, while no port could be opened, still counts and starts its period
  // now.
  if (g_timedSend) Main().SetTimer(TIMER_TIMED_SEND, static_cast<unsigned>(g_sendTimerMs));
}

// --- receive view ---

RxDisplayOptions UartTestDlg::DisplayOptions() {
  RxDisplayOptions o;
  o.hex = g_hexDisplay != 0;
  o.packets = g_packetDisplay != 0;
  o.autoClear = g_autoClear != 0;
  o.bytesPerLine = g_bytesPerLine;
  o.packetGapMs = g_outTimerMs;
  return o;
}

void UartTestDlg::ShowReceivedByte(std::uint8_t byte, unsigned count) {
  // Options are read afresh for each byte, so a changed setting applies from the next byte on.
  const RxDisplayOptions o = DisplayOptions();
  // The clock is read only in packet mode, where the time stamp is needed; otherwise an empty time
  // is passed.
  m_rx.OnByte(byte, count, o.packets ? LocalTimeNow() : LocalTimeParts{}, o);
  ScheduleRefresh();
}

// A pending timer is not restarted. Bytes arriving at 0, 10 and 20 ms share one refresh at about
// 30 ms, whereas restarting would postpone the refresh for as long as bytes kept coming.
void UartTestDlg::ScheduleRefresh() {
  if (!IsTimerSet(kTimerRefresh)) SetTimer(kTimerRefresh, kRefreshMs);
}

void UartTestDlg::OnTimer(unsigned id) {
  if (id != kTimerRefresh) return;
  // Stopping the timer makes it fire once per request and lets ScheduleRefresh set it again for
  // later bytes.
  KillTimer(kTimerRefresh);
  MainHost().RefreshReceiveView();
}

void UartTestDlg::EmptyReceiveView() {
  m_rx.Empty();
  MainHost().RefreshReceiveView();
}

void UartTestDlg::OnBnClickedClear() { EmptyReceiveView(); }

void UartTestDlg::OnBnClickedHexDisplay() {
  // Emptied before the switch so that hex and plain text never mix: OnBnClickedSave passes a
  // single hex flag to CaptureBytes for everything received.
  EmptyReceiveView();
  g_hexDisplay = m_checkHexDisplay.GetCheck() == 1 ? 1 : 0;
  m_editBytesPerLine.EnableWindow(g_hexDisplay != 0);
  MainHost().SaveSettings();
}

void UartTestDlg::OnBnClickedPacketDisplay() {
  if (m_checkPackets.GetCheck() == 1) {
    g_packetDisplay = 1;
    m_editTimeout.EnableWindow(true);
    m_editBytesPerLine.EnableWindow(false);
  } else {
    g_packetDisplay = 0;
    g_rxTotal = 0;
    m_editTimeout.EnableWindow(false);
    // Bytes per line can be edited only in hex display, so leaving packet mode enables the box
    // just when hex is on.
    m_editBytesPerLine.EnableWindow(g_hexDisplay != 0);
  }
  MainHost().SaveSettings();
}

void UartTestDlg::OnEnChangeRxTimeout() {
  const int v = ParseDecimalW(m_editTimeout.GetWindowText());
  // A result of 0 is not stored, so the previous gap stays in force while the box is being
  // retyped.
  if (v != 0) SaveIfChanged(g_outTimerMs, v);
}

void UartTestDlg::OnEnChangeBytesPerLine() {
  // Text already shown was broken at the old width, so it is dropped. Unlike the timeout, 0 is
  // accepted here and means no line breaks.
  EmptyReceiveView();
  SaveIfChanged(g_bytesPerLine, ParseDecimalW(m_editBytesPerLine.GetWindowText()));
}

void UartTestDlg::OnBnClickedAutoClear() {
  g_autoClear = m_checkAutoClear.GetCheck() == 1 ? 1 : 0;
  MainHost().SaveSettings();
}

void UartTestDlg::OnBnClickedTopmost() {
  g_topmost = m_checkTopmost.GetCheck() == 1 ? 1 : 0;
  // Applies to the whole main window, and the choice is not written to the settings here.
  Main().SetTopMost(g_topmost != 0);
}

void UartTestDlg::OnBnClickedSave() {
  const std::string path = GetModuleDir() + "/" + CaptureFileName(LocalTimeNow());
  g_logLineColor = 0;
  MainHost().LogPrintf("--> strPath %s", path.c_str());
  // Bytes from the last 30 ms may still be waiting for the refresh timer, so the view is brought
  // up to date before its text is copied. The file itself is written from m_rx, not from this
  // copy.
  MainHost().RefreshReceiveView();
  g_rxViewText = MainHost().ReceiveView().GetText();
  std::string error;
  if (!WriteCaptureFile(path, m_rx.CaptureBytes(g_hexDisplay != 0), &error)) {
    Tip(LoadCString(kTextCaptureNotCreated) + L"\n" + platform::Utf8ToWide(path) + L"\n" +
        platform::Utf8ToWide(error));
    return;
  }
  platform::NoteFileWritten(path);
  platform::ShellOpen(path);
}

// --- send options ---

void UartTestDlg::OnBnClickedHexSend() {
  // The text in the box is converted together with the mode, so it still stands for the same
  // bytes: A becomes 41, and 41 becomes A again.
  g_txText = Main().GetDlgItemText(kIdSendBox);
  if (m_checkHexSend.GetCheck() == 1) {
    g_hexSend = 1;
    g_txText = BytesToHexText(g_txText, true);
  } else {
    g_hexSend = 0;
    try {
      g_txText = BytesToText(HexTextToBytes(g_txText));
    } catch (const HexTextError& e) {
      // Text that is not valid hex cannot be converted, so the send box ends up empty after the
      // message. The mode has already changed to plain text and is still saved.
      g_txText.clear();
      Tip(e.Text());
    }
  }
  MainHost().SaveSettings();
  Main().SetDlgItemText(kIdSendBox, g_txText);
}

void UartTestDlg::OnBnClickedTimedSend() {
  if (m_checkTimedSend.GetCheck() != 1) {
    g_timedSend = 0;
    Main().KillTimer(TIMER_TIMED_SEND);
    return;
  }
  m_editInterval.EnableWindow(true);
  g_timedSend = 1;
  // An open port is used as it is; otherwise one is opened, and the button changes only if that
  // succeeds.
  if (!Link().m_bPortOpen && OpenPortOrSay()) PortOpened();
  Main().SetTimer(TIMER_TIMED_SEND, static_cast<unsigned>(g_sendTimerMs));
}

void UartTestDlg::OnEnChangeSendInterval() {
  const int v = ParseDecimalW(m_editInterval.GetWindowText());
  // Each keystroke arrives here: typing 250 into an empty box stores 2, then 25, then 250. A
  // result of 0 is skipped, so the timer never gets a zero period from this box.
  if (v == 0) return;
  SaveIfChanged(g_sendTimerMs, v);
  Main().SetTimer(TIMER_TIMED_SEND, static_cast<unsigned>(g_sendTimerMs));
}
