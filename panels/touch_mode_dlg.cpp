/*
 * Runs the touch debug panel, which reads a target's touch channels over the road chosen in the
 * port combo: the USB programmer or a serial port. On the USB road one page timer first polls for
 * the set-up (state, channels, thresholds) and then for live values, redrawing only cells whose
 * value changed. On the serial road a state machine held in globals links to the board, then to
 * the chip at a higher rate, and then starts a timer that requests data. Both roads share the
 * table, the buttons and the export format.
 */
#include "panels/touch_mode_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <exception>

#include "device/common_helpers.h"
#include "device/device_errors.h"
#include "device/serial_port.h"
#include "engine/isp_state.h"
#include "panels/mode_link_state.h"
#include "panels/target_power.h"
#include "panels/touch_export.h"
#include "panels/panel_host.h"
#include "panels/touch_link.h"
#include "res/string_ids.h"
#include "platform/services.h"

// Set once the serial road has opened its port; Run, Stop and Save return early on that road while
// it is 0.
int g_touchSerialActive = 0;
// Also gates the serial data requests: the poll timer's callback sends one only while this is
// non-zero.
int g_touchEditEnabled = 0;
TouchThresholdHook g_touchThresholdHook = nullptr;
void* g_touchThresholdHookContext = nullptr;

namespace {

constexpr int kIdPort = 1000, kIdBaud = 1003, kIdConnect = 1015, kIdRun = 1016, kIdStop = 1017, kIdSave = 1018,
              kIdCancel = 1019, kIdPower = 1094, kIdTitle = 1059;
constexpr ui::Color kTitleTextColor = ui::RGB(255, 255, 0);
constexpr int kIconPowerOn = 147, kIconPowerOff = 148;

// The baud list of the serial road (disabled; its index goes to the main dialog).
const wchar_t* const kBauds[] = {L"AUTO", L"1200", L"2400", L"4800", L"9600", L"19200", L"38400", L"57600",
                                 L"115200"};
// An index into kBauds, so it has to move with that list: entry 5 is 19200, just as entries 1 and
// 8 below are 1200 and 115200.
constexpr int kBaudSelStart = 5;
constexpr int kStartBaud = 19200;
constexpr unsigned kBoardBaud = 1200, kChipBaud = 115200;
constexpr int kBoardBaudSel = 1, kChipBaudSel = 8;
constexpr float kMinTargetVolts = 2.0f;
constexpr std::uint8_t kScreenModeTouch = 3;
constexpr std::uint8_t kStateRunning = 1;
constexpr std::uint8_t kLinkConfirmed = 0, kLinkRefused = 2;

// The main window as the panel uses it: its serial-link members, port, timers, log and channel table.
class Host {
 public:
  // Fetched anew on each call, so a Host holds no state of its own and can be made wherever one is
  // needed.
  SerialLinkMembers& L() const { return MainHost().SerialLink(); }
  int EnumSerialPorts() { return MainHost().EnumSerialPorts(); }
  int PortCount() const { return L().m_nPortCount; }
  std::wstring PortName(int i) const {
    return i >= 0 && std::size_t(i) < L().m_portNames.size() ? L().m_portNames[std::size_t(i)] : std::wstring();
  }
  void SetPortConfigured() { L().m_bPortConfigured = 1; }
  int PortSel() const { return L().m_nPortSel; }
  void SetPortSel(int sel) { L().m_nPortSel = sel; }
  void SetPortNumber(int port) { L().m_nPort = port; }
  bool PortListChanged() const { return L().m_bPortListChanged != 0; }
  void SetPortListChanged(bool changed) { L().m_bPortListChanged = changed ? 1 : 0; }
  int BaudSel() const { return L().m_nBaudSel; }
  void SetBaud(int baud, int sel) {
    L().m_nBaud = baud;
    L().m_nBaudSel = sel;
  }
  void SetUpgradeBaudSel(int sel) { L().m_nUpgradeBaudSel = sel; }
  void SaveSettings() { MainHost().SaveSettings(); }
  bool PortOpen() const { return L().m_bPortOpen != 0; }
  bool OpenSerialPort() { return MainHost().OpenSerialPort(); }
  void CloseSerialPort() { MainHost().CloseSerialPort(); }
  bool SerialSendRaw(const std::uint8_t* bytes, std::size_t n) { return MainHost().SerialSendRaw(bytes, n); }
  void SetReceiving(bool on) { MainHost().SetReceiving(on); }
  void SetToolQuery(std::uint8_t q) { L().m_byToolQuery = q; }
  // The serial road's timers belong to the main window, while the USB poll is a timer of this
  // page. Each has to be killed through the owner that started it.
  void SetMainTimer(unsigned id, unsigned periodMs, platform::TimerHost::Callback tick) {
    MainHost().MainWindow().Timers().SetTimer(id, periodMs, std::move(tick));
  }
  void KillMainTimer(unsigned id) { MainHost().MainWindow().KillTimer(id); }
  void LogLine(const std::string& text, bool red) {
    g_logLineColor = red ? 1 : 0;
    MainHost().LogPrintf("%s", text.c_str());
  }
  CListCtrlCl& TouchList() { return MainHost().TouchList(); }
  void ClearTouchTable() { MainHost().ClearTouchTable(); }
};

Host TouchHost() { return Host(); }

// A text of the string table with "%s" replaced by the given text (the result is not formatted again).
std::string WithText(unsigned id, const std::string& text) {
  // The text is spliced in, so a percent sign in a path or an error message stays as it is. A
  // string without "%s" comes back unchanged.
  std::string s = LoadStdString(id);
  const auto at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, text);
  return s;
}

void LogRed(const std::string& line) { TouchHost().LogLine(line, true); }
void LogGreen(const std::string& line) { TouchHost().LogLine(line, false); }
void LogArrow(unsigned id, bool red) { TouchHost().LogLine("--> " + LoadStdString(id), red); }

TouchTable Table() { return TouchTable(TouchHost().TouchList()); }

bool SameText(const std::wstring& a, const wchar_t* b) {
  // Only the first argument is folded to upper case, so the second must already be upper case:
  // "usb" matches L"USB".
  std::wstring x = a;
  std::transform(x.begin(), x.end(), x.begin(), [](wchar_t c) { return wchar_t(std::towupper(c)); });
  return x == b;
}

}  // namespace

void TouchThresholdCallback(int position, int value, void* context) {
  // The context carries the panel that set the hook; with a null context the edit is dropped.
  if (context) static_cast<CTouchModeDlg*>(context)->SetChannelThreshold(position, std::uint16_t(value));
}

CTouchModeDlg::CTouchModeDlg() : ui::Page(178) {
  MapNotify(kIdPort, ui::CBN_SELCHANGE, &CTouchModeDlg::OnCbnSelchangePort);
  MapNotify(kIdPort, ui::CBN_DROPDOWN, &CTouchModeDlg::OnCbnDropdownPort);
  MapNotify(kIdBaud, ui::CBN_SELCHANGE, &CTouchModeDlg::OnCbnSelchangeBaud);
  MapCommand(kIdConnect, &CTouchModeDlg::OnBnClickedConnect);
  MapCommand(kIdRun, &CTouchModeDlg::OnBnClickedRun);
  MapCommand(kIdStop, &CTouchModeDlg::OnBnClickedStop);
  MapCommand(kIdSave, &CTouchModeDlg::OnBnClickedSave);
  MapCommand(kIdPower, &CTouchModeDlg::OnBnClickedTargetPower);
}

void CTouchModeDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, kIdPort, m_portCombo);
  ui::DDX_Control(dx, kIdBaud, m_baudCombo);
  ui::DDX_Control(dx, kIdConnect, m_connectButton);
  ui::DDX_Control(dx, kIdRun, m_runButton);
  ui::DDX_Control(dx, kIdStop, m_stopButton);
  ui::DDX_Control(dx, kIdSave, m_saveButton);
  ui::DDX_Control(dx, kIdCancel, m_cancelButton);
  ui::DDX_Control(dx, kIdPower, m_powerButton);
}

bool CTouchModeDlg::OnInitDialog() {
  ui::Page::OnInitDialog();
  Host h = TouchHost();
  // Has to run before PortName(0) is read, because it enumerates the ports again. If there is no
  // port, that name is an empty string.
  FillPortList();
  h.SetPortNumber(PortNumberOfName(h.PortName(0)));
  h.SetUpgradeBaudSel(kBaudSelStart);
  // Changes the rate alone; the stored selection is passed back as it was.
  h.SetBaud(kStartBaud, h.BaudSel());
  m_portCombo.SetCurSel(h.PortSel());
  m_baudCombo.ResetContent();
  for (const wchar_t* b : kBauds) m_baudCombo.AddString(b);
  m_baudCombo.SetCurSel(kBaudSelStart);
  g_touchSerialActive = 0;
  g_touchSerialRunning = 0;
  g_touchEditEnabled = 0;
  m_connectButton.EnableWindow(true);
  m_portCombo.EnableWindow(true);
  m_runButton.EnableWindow(false);
  m_stopButton.EnableWindow(false);
  m_saveButton.EnableWindow(false);
  ui::Control title = GetDlgItem(kIdTitle);
  if (g_pTitleFont) title.SetFont(*g_pTitleFont);
  title.SetTextColor(kTitleTextColor);
  title.SetBkColor(m_titleBrush);
  m_powerButton.SetIcon(kIconPowerOff);
  return true;
}

void CTouchModeDlg::FillPortList() {
  Host h = TouchHost();
  m_portCombo.ResetContent();
  const int count = h.EnumSerialPorts();
  bool usb = false;
  for (int i = 0; i < count; ++i) {
    const std::wstring name = h.PortName(i);
    m_portCombo.AddString(name);
    h.SetPortConfigured();
    usb = usb || name.rfind(L"USB", 0) == 0;
  }
  // The USB road needs no serial port, so its entry is offered even when the enumeration finds
  // none. With two ports that are not USB it becomes the third entry.
  if (!usb) m_portCombo.AddString(L"USB");
}

bool CTouchModeDlg::PreTranslateKey(const ui::KeyEvent& key) { return key.key == ui::VK_RETURN; }

int CTouchModeDlg::NotifyDeviceChange(unsigned eventType) {
  if (eventType == platform::DBT_DEVICEARRIVAL) DebugPrintf("DBT_DEVICEARRIVAL\n");
  if (eventType == platform::DBT_DEVICEREMOVECOMPLETE) DebugPrintf("DBT_DEVICEREMOVECOMPLETE\n");
  return 0;
}

bool CTouchModeDlg::UsbSelected() const {
  const int sel = m_portCombo.GetCurSel();
  // With nothing selected the answer is false, so the button handlers then take the serial road.
  return sel >= 0 && SameText(m_portCombo.GetLBText(sel), L"USB");
}

// ------------------------------------------------------------------------------------------ port choice

void CTouchModeDlg::OnCbnSelchangePort() {
  Host h = TouchHost();
  // After a change in the port list, the index picked by the user belongs to the old list. The
  // combo is rebuilt and falls back to its first entry before the selection is read.
  if (h.PortListChanged()) {
    FillPortList();
    m_portCombo.SetCurSel(0);
    h.SetPortListChanged(false);
  }
  const int sel = m_portCombo.GetCurSel();
  if (sel >= 0 && sel < 255) {
    h.SetPortNumber(PortNumberOfName(m_portCombo.GetLBText(sel)));
    h.SetPortSel(sel);
    h.SaveSettings();
  }
  // The power button works on the USB road alone; its handler returns at once for a serial port.
  m_powerButton.EnableWindow(UsbSelected());
}

void CTouchModeDlg::OnCbnDropdownPort() {
  Host h = TouchHost();
  if (h.PortListChanged()) {
    FillPortList();
    m_portCombo.SetCurSel(0);
    h.SetPortListChanged(false);
  }
  const int sel = m_portCombo.GetCurSel();
  // Opening the list records the current port in the main window but, unlike a change of
  // selection, does not save the settings.
  if (h.PortCount() > 0 && sel >= 0 && sel < 255) {
    h.SetPortNumber(PortNumberOfName(m_portCombo.GetLBText(sel)));
    h.SetPortSel(sel);
  }
}

void CTouchModeDlg::OnCbnSelchangeBaud() { TouchHost().SetUpgradeBaudSel(m_baudCombo.GetCurSel()); }

void CTouchModeDlg::OnBnClickedConnect() {
  if (UsbSelected())
    ToggleUsbLink();
  else
    ToggleSerialLink();
}

void CTouchModeDlg::ShowButtons(unsigned connectText, bool connect, bool run, bool stop, bool save, bool port) {
  m_connectButton.SetWindowText(LoadCString(connectText));
  m_connectButton.EnableWindow(connect);
  m_runButton.EnableWindow(run);
  m_stopButton.EnableWindow(stop);
  m_saveButton.EnableWindow(save);
  m_portCombo.EnableWindow(port);
}

// ------------------------------------------------------------------------------------------ USB road

void CTouchModeDlg::ToggleUsbLink() {
  // The same button connects and disconnects, and this flag decides which. It is set as the last
  // step before the buttons change, so a connect that fails on the way leaves the next press a
  // fresh attempt.
  if (g_touchUsbConnected) {
    DisconnectUsb();
    return;
  }
  m_touchDebug = zk::FindFirstTouchDebug();
  if (!m_touchDebug) {
    platform::MessageBox(LoadCString(kTextTouchNoTool), LoadCString(kTextTip), platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  if (!m_touchDebug->link->IsOpen() && !m_touchDebug->link->Open()) {
    LogArrow(kTextTouchToolNotOpened, true);
    return;
  }
  // Takes the supply off the target again after a failed connect. A device exception from this
  // call is dropped, so the failure that led here is the one that gets logged.
  auto powerOff = [this] {
    try {
      m_touchDebug->PowerTarget(false);
    } catch (const zk::DeviceException&) {
    }
  };
  try {
    std::uint8_t result = 0;
    if (!m_touchDebug->Connect(result)) {
      powerOff();
      LogArrow(kTextTouchNoTarget, true);
      return;
    }
    const float volts = m_touchDebug->ReadTargetVoltage();
    char line[128];
    // The string table's text is itself the printf format and has to take exactly one double.
    // Longer results are cut to 127 characters.
    std::snprintf(line, sizeof line, LoadStdString(kTextTargetVoltage).c_str(), double(volts));
    LogGreen(line);
    m_touchDebug->SetScreenMode(kScreenModeTouch);
  } catch (const zk::DeviceException& e) {
    powerOff();
    LogRed(WithText(kTextTouchConnectError, e.text));
    return;
  }
  // Any state but kStateRunning sends the first tick into the set-up. Until that fills the lists,
  // Save finds no channels and SetChannelThreshold refuses every position.
  m_deviceState = 0;
  m_channelCount = 0;
  m_channelNumbers.clear();
  m_thresholdsShown.clear();
  g_touchUsbActive = 1;
  g_touchThresholdHook = &TouchThresholdCallback;
  // A raw pointer to this panel, so hook and context have to be cleared before the panel is
  // destroyed; DisconnectUsb clears both.
  g_touchThresholdHookContext = this;
  SetTimer(TIMER_TOUCH_USB_POLL, kTouchUsbPollMs);
  g_touchEditEnabled = 1;
  g_touchUsbConnected = 1;
  // Run stays disabled because the poll timer is already going; Stop is the way to halt it.
  ShowButtons(kTextTouchDisconnect, true, false, true, true, true);
}

void CTouchModeDlg::DisconnectUsb() {
  // The hook and the timer go first, so no threshold edit or poll uses the link while it is being
  // shut down.
  g_touchUsbActive = 0;
  g_touchThresholdHook = nullptr;
  g_touchThresholdHookContext = nullptr;
  g_touchEditEnabled = 0;
  KillTimer(TIMER_TOUCH_USB_POLL);
  if (m_touchDebug) {
    // Disconnect and power-off are tried separately: after a device exception from the first, the
    // second is still attempted and the link is still closed.
    try {
      m_touchDebug->Disconnect();
    } catch (const zk::DeviceException&) {
    }
    try {
      m_touchDebug->PowerTarget(false);
    } catch (const zk::DeviceException&) {
    }
    if (m_touchDebug->link) m_touchDebug->link->Close();
  }
  g_touchUsbConnected = 0;
  ShowButtons(kTextTouchConnect, true, false, false, false, true);
}

void CTouchModeDlg::StopPoll(unsigned textId) {
  // Leaves the link and the buttons as they are, so pressing Stop and then Run starts the polling
  // again.
  KillTimer(TIMER_TOUCH_USB_POLL);
  LogArrow(textId, true);
}

void CTouchModeDlg::StopSetUp() {
  // The set-up did not finish: a later Run starts it over instead of reading channels it never learnt.
  m_deviceState = 0;
}

void CTouchModeDlg::OnTimer(unsigned) {
  if (!m_touchDebug) return;
  // One tick does either a set-up attempt or a round of live reading, depending on the state last
  // read. The tick that completes the set-up ends here, and live values begin with the next one.
  if (m_deviceState != kStateRunning) {
    try {
      PollPhaseA();
    } catch (const zk::DeviceException& e) {
      KillTimer(TIMER_TOUCH_USB_POLL);
      // PollPhaseA may have read kStateRunning before it threw. Without the reset, the next Run
      // would go straight to PollPhaseB with lists that are only partly filled.
      StopSetUp();
      LogRed(WithText(kTextTouchInitError, e.text));
    }
    return;
  }
  try {
    PollPhaseB();
  } catch (const zk::DeviceException& e) {
    if (e.code == zk::kTouchTimeoutStatus) return;  // the next tick asks again
    KillTimer(TIMER_TOUCH_USB_POLL);
    LogRed(WithText(kTextTouchPollError, e.text));
  }
}

void CTouchModeDlg::PollPhaseA() {
  zk::TouchDebug& t = *m_touchDebug;
  // This writes the very state OnTimer tests, so each failure after it has to go through
  // StopSetUp.
  if (!t.GetState(m_deviceState)) return StopPoll(kTextTouchNoState);
  // A target that is not running yet is no failure: the timer goes on and the next tick asks
  // again.
  if (m_deviceState != kStateRunning) return;
  if (!t.GetChannelCount(m_channelCount)) return StopSetUp(), StopPoll(kTextTouchNoCount);
  const std::size_t n = m_channelCount;
  g_touchChannelCount = m_channelCount;
  m_keyFlagsShown = m_keyFlagsRead = 0;
  g_touchKeyMaskDrawn = 0;
  m_refBaselineShown = m_refCurrentShown = 0;
  m_refDifferShown = 0;
  // The shown copies start at 0 to match the "0" that TouchInitChannelRow puts in the value cells.
  // The first live round then draws only what differs from 0. The sizes must be set before the
  // reads below, which fill the vectors through raw pointers.
  for (auto* v : {&m_thresholdsShown, &m_baselinesShown, &m_currentsShown}) v->assign(n, 0);
  for (auto* v : {&m_thresholdsRead, &m_baselinesRead, &m_currentsRead}) v->resize(n, 0);
  m_differShown.assign(n, 0);
  m_differNew.resize(n, 0);
  m_channelNumbers.resize(n, 0);
  if (!t.GetChannelNumber(m_channelCount, m_channelNumbers)) return StopSetUp(), StopPoll(kTextTouchNoNumbers);
  if (!t.GetThresholdData(m_thresholdsShown.data(), m_channelCount))
    return StopSetUp(), StopPoll(kTextTouchNoThresholds);
  // Cleared only after every set-up read has succeeded, so a set-up that fails leaves the former
  // table on screen.
  TouchHost().ClearTouchTable();
  TouchTable table = Table();
  for (std::size_t i = 0; i < n; ++i) {
    table.TouchInitChannelRow(int(i), m_channelNumbers[i]);
    // Drawn here because PollPhaseB compares with m_thresholdsShown and would skip these values as
    // unchanged.
    table.TouchShowThreshold(int(i), m_thresholdsShown[i]);
  }
}

void CTouchModeDlg::PollPhaseB() {
  zk::TouchDebug& t = *m_touchDebug;
  // Below 2.0 V the polling ends and the supply is switched off; a reading of exactly 2.0 V still
  // passes. A device exception from the power-off is dropped so that the low voltage still gets
  // logged.
  if (t.ReadTargetVoltage() < kMinTargetVolts) {
    KillTimer(TIMER_TOUCH_USB_POLL);
    try {
      t.PowerTarget(false);
    } catch (const zk::DeviceException&) {
    }
    LogArrow(kTextTouchLowVoltage, true);
    return;
  }
  const std::uint8_t n = m_channelCount;
  // All five reads finish before any cell is drawn. A refusal or a timeout midway therefore leaves
  // the table showing the previous round, not a mixture of two.
  if (!t.GetKeysFlagSN(m_keyFlagsRead)) return StopPoll(kTextTouchNoKeys);
  if (!t.GetThresholdData(m_thresholdsRead.data(), n)) return StopPoll(kTextTouchNoThresholds);
  if (!t.GetBaselineData(m_baselinesRead.data(), n)) return StopPoll(kTextTouchNoBaselines);
  if (!t.GetRawData(m_currentsRead.data(), n)) return StopPoll(kTextTouchNoCurrents);
  if (!t.GetRefChData(m_refBaselineRead, m_refCurrentRead)) return StopPoll(kTextTouchNoReference);

  TouchTable table = Table();
  for (int i = 0; i < n; ++i) {
    if (m_thresholdsRead[i] != m_thresholdsShown[i]) {
      m_thresholdsShown[i] = m_thresholdsRead[i];
      table.TouchShowThreshold(i, m_thresholdsShown[i]);
    }
    if (m_baselinesRead[i] != m_baselinesShown[i]) {
      m_baselinesShown[i] = m_baselinesRead[i];
      table.TouchShowBaseline(i, m_baselinesShown[i]);
    }
    if (m_currentsRead[i] != m_currentsShown[i]) {
      m_currentsShown[i] = m_currentsRead[i];
      table.TouchShowCurrent(i, m_currentsShown[i]);
    }
    // Worked in int because the result can be negative: a baseline of 500 and a current value of
    // 620 give -120.
    m_differNew[i] = int(m_baselinesShown[i]) - int(m_currentsShown[i]);
    if (m_differNew[i] != m_differShown[i]) {
      m_differShown[i] = m_differNew[i];
      table.TouchShowDiffer(i, m_differShown[i]);
    }
  }
  if (m_keyFlagsRead != m_keyFlagsShown) {
    m_keyFlagsShown = m_keyFlagsRead;
    // The low half goes first: if only bit 33 is set, the call passes 0 and 2.
    table.TouchShowKeyStates(std::uint32_t(m_keyFlagsShown), std::uint32_t(m_keyFlagsShown >> 32));
  }
  const int ref = n - 1;
  if (m_refBaselineRead != m_refBaselineShown) {
    m_refBaselineShown = m_refBaselineRead;
    table.TouchShowRefBaseline(ref, m_refBaselineShown);
  }
  if (m_refCurrentRead != m_refCurrentShown) {
    m_refCurrentShown = m_refCurrentRead;
    table.TouchShowRefCurrent(ref, m_refCurrentShown);
  }
  // Uses the shown copies, so it has to follow the two blocks above that bring them up to date.
  m_refDifferNew = int(m_refBaselineShown) - int(m_refCurrentShown);
  if (m_refDifferNew != m_refDifferShown) {
    m_refDifferShown = m_refDifferNew;
    table.TouchShowRefDiffer(ref, m_refDifferShown);
  }
}

void CTouchModeDlg::SetChannelThreshold(int position, std::uint16_t value) {
  if (position < 0 || std::size_t(position) >= m_thresholdsShown.size() || !m_touchDebug) return;
  // Stored before sending, because the whole list goes to the target and not just this entry. If
  // the target keeps its old value, the next poll sees a difference and redraws the cell from what
  // was read.
  m_thresholdsShown[std::size_t(position)] = value;
  try {
    if (!m_touchDebug->SetThresholdData(m_thresholdsShown)) LogArrow(kTextTouchSetFailed, true);
  } catch (const zk::DeviceException& e) {
    LogRed(WithText(kTextTouchSetError, e.text));
    KillTimer(TIMER_TOUCH_USB_POLL);
  }
}

// ------------------------------------------------------------------------------------------ Run, Stop, Save

void CTouchModeDlg::OnBnClickedRun() {
  Host h = TouchHost();
  if (UsbSelected()) {
    // On the USB road Run and Stop only start and halt the timer. The link and the channel lists
    // stay, so polling resumes in whichever phase m_deviceState selects.
    SetTimer(TIMER_TOUCH_USB_POLL, kTouchUsbPollMs);
    m_runButton.EnableWindow(false);
    m_stopButton.EnableWindow(true);
    return;
  }
  if (!g_touchSerialActive) return;
  h.SerialSendRaw(TOUCH_FRAME_RUN, sizeof TOUCH_FRAME_RUN);
  g_touchSerialRunning = 1;
  // Connect and the port choice are locked while data runs, so the port cannot be changed or
  // closed from the panel before Stop.
  m_connectButton.EnableWindow(false);
  m_runButton.EnableWindow(false);
  m_portCombo.EnableWindow(false);
  m_stopButton.EnableWindow(true);
  m_saveButton.EnableWindow(true);
}

void CTouchModeDlg::OnBnClickedStop() {
  Host h = TouchHost();
  if (UsbSelected()) {
    g_touchSerialRunning = 0;
    KillTimer(TIMER_TOUCH_USB_POLL);
    m_runButton.EnableWindow(true);
    m_stopButton.EnableWindow(false);
    return;
  }
  if (!g_touchSerialActive) return;
  h.SerialSendRaw(TOUCH_FRAME_STOP, sizeof TOUCH_FRAME_STOP);
  g_touchSerialRunning = 0;
  // Connect comes back so that the link can be closed. The port combo stays disabled until that
  // has happened.
  m_connectButton.EnableWindow(true);
  m_runButton.EnableWindow(true);
  m_saveButton.EnableWindow(true);
  m_stopButton.EnableWindow(false);
}

void CTouchModeDlg::SaveTouchConfigUsb() {
  std::vector<TouchExportChannel> channels;
  // The count and the two lists are filled at different steps of the set-up, so the shortest of
  // them sets the limit.
  for (std::size_t i = 0; i < m_channelCount && i < m_channelNumbers.size() && i < m_thresholdsShown.size(); ++i)
    channels.push_back({m_channelNumbers[i], m_thresholdsShown[i]});
  const std::string path = TouchConfigPath();
  if (!WriteTouchConfig(path, channels)) {
    LogRed("--> " + WithText(kTextTouchExportFailed, path));
    return;
  }
  platform::NoteFileWritten(path);
  platform::ShellOpen(path);
}

void CTouchModeDlg::OnBnClickedSave() {
  if (UsbSelected()) {
    SaveTouchConfigUsb();
    return;
  }
  if (!g_touchSerialActive) return;
  std::vector<TouchExportChannel> channels;
  const int n = std::min<int>(g_touchChannelCount, kTouchMaxPositions);
  for (int i = 0; i < n; ++i) {
    // Serial thresholds are indexed by channel number, not by position: if position 2 holds
    // channel 7, the value comes from g_touchThresholds[7].
    const std::uint8_t number = g_touchChannelNumbers[std::size_t(i)];
    channels.push_back({number, g_touchThresholds[number]});
  }
  const std::string path = TouchConfigPath();
  if (!WriteTouchConfig(path, channels)) {
    LogRed("--> " + WithText(kTextTouchExportFailed, path));
    return;
  }
  platform::NoteFileWritten(path);
  platform::ShellOpen(path);
}

void CTouchModeDlg::OnBnClickedTargetPower() {
  if (!UsbSelected()) return;
  // While the USB road is connected the programmer is held open by the panel: switch through that link.
  const bool own = g_touchUsbConnected && m_touchDebug && m_touchDebug->link && m_touchDebug->link->IsOpen();
  try {
    float volts = 0;
    // The present state is asked first and its opposite requested. The query and the switch use
    // the same kind of access: both the panel's open link, or both a programmer found anew.
    const bool powered = own ? m_touchDebug->IsTargetPowered() : GetTargetPowerState(volts);
    const bool on = !powered;
    const bool switched = own ? SwitchTargetPower(*m_touchDebug, on) : SwitchTargetPower(on);
    (void)switched;
    m_powerButton.SetIcon(on ? kIconPowerOn : kIconPowerOff);
    m_powerButton.SetWindowText(LoadCString(on ? kTextPowerOff : kTextPowerOn));
  } catch (const zk::DeviceException& e) {
    LogRed("--> " + e.text);
  }
}

// ------------------------------------------------------------------------------------------ serial road

bool CTouchModeDlg::ToggleSerialLink() {
  Host h = TouchHost();
  g_ispVerify = 0;
  h.SetToolQuery(0);
  // A pending serial error uses up this press: the flag is cleared and the port is left alone, so
  // the next press goes ahead.
  if (g_serialError) {
    g_serialError = false;
    return false;
  }
  if (!h.PortOpen()) {
    // The board is addressed first, at 1200 baud, and the rate has to be set before the port
    // opens. SwitchSerialLinkBaud moves on to 115200 once the board has acknowledged.
    h.SetBaud(kBoardBaud, kBoardBaudSel);
    if (h.PortCount() > 0) h.OpenSerialPort();
    if (h.PortOpen()) {
      g_touchSerialActive = 1;
      h.SetReceiving(true);
      // State, acknowledgement, retry count and receive frame are all reset before the connect
      // frame goes out. A leftover answer is then not taken for the new one, and a quick reply is
      // not wiped.
      TouchOpration = TOUCH_APP_LINK_BOARD;
      AckRecFlag = 0;
      g_touchLinkRetries = 0;
      TouchResetRxFrame();
      h.SerialSendRaw(TOUCH_FRAME_CONNECT, sizeof TOUCH_FRAME_CONNECT);
      g_touchSerialRunning = 1;
      LogArrow(kTextTouchLinkingBoard, false);
      // From here TouchLinkStep drives the handshake. The callback captures this panel, so the
      // timer must not outlive it.
      h.SetMainTimer(TIMER_TOUCH_LINK, kTouchLinkMs, [this](unsigned) { TouchLinkStep(); });
    } else {
      ShowButtons(kTextTouchConnect, true, false, false, false, true);
      g_touchSerialActive = 0;
      g_touchSerialRunning = 0;
    }
  } else {
    // An open port means the press asks to disconnect. The frame is sent now, but the port is
    // closed by TouchLinkStep on the next tick, which leaves the frame one timer period to go out.
    TouchOpration = TOUCH_APP_UNLINK;
    AckRecFlag = 0;
    g_touchLinkRetries = 0;
    if (g_touchSerialActive) h.SerialSendRaw(TOUCH_FRAME_DISCONNECT, sizeof TOUCH_FRAME_DISCONNECT);
    LogArrow(kTextTouchExiting, true);
    h.SetMainTimer(TIMER_TOUCH_LINK, kTouchLinkMs, [this](unsigned) { TouchLinkStep(); });
  }
  g_checkRequested = 0;
  return true;
}

void CTouchModeDlg::SwitchSerialLinkBaud() {
  Host h = TouchHost();
  LogArrow(kTextTouchLinkingChip, false);
  // SetBaud only stores the rate, so the port is closed and opened again for the new one to apply.
  if (h.PortCount() > 0 && h.PortOpen()) h.CloseSerialPort();
  h.SetBaud(kChipBaud, kChipBaudSel);
  if (h.PortCount() > 0) {
    h.OpenSerialPort();
    h.SetReceiving(true);
  }
  // Bytes gathered at the old rate are dropped, and the retry count restarts so that the chip gets
  // the full waiting time.
  TouchResetRxFrame();
  TouchOpration = TOUCH_APP_LINK_CHIP;
  g_touchLinkRetries = 0;
}

void CTouchModeDlg::OnSerialLinkResult(std::uint8_t result) {
  Host h = TouchHost();
  if (result == kLinkConfirmed) {
    // Data runs as soon as the link stands, so only Stop and Save are enabled. Stop has to be
    // pressed before Connect, now carrying the disconnect text, can close the link.
    ShowButtons(kTextTouchDisconnect, false, false, true, true, false);
    LogArrow(kTextTouchLinked, false);
    h.ClearTouchTable();
    TouchOpration = TOUCH_APP_IDLE;
  } else if (result == kLinkRefused) {
    h.CloseSerialPort();
    ShowButtons(kTextTouchConnect, true, false, false, false, true);
    LogArrow(kTextTouchNoTarget, true);
  }
}

void CTouchModeDlg::OnSerialLinkClosed() {
  Host h = TouchHost();
  // Reached from an orderly disconnect and from a port failure, so the port may already be closed.
  if (h.PortOpen()) h.CloseSerialPort();
  ShowButtons(kTextTouchConnect, true, false, false, false, true);
  LogArrow(kTextTouchLinkClosed, true);
}

void CTouchModeDlg::OnSerialPortFailed() {
  Host h = TouchHost();
  // Both timers stop before the port is closed, so neither a handshake step nor a data request
  // follows on the lost link.
  h.KillMainTimer(TIMER_TOUCH_LINK);
  h.KillMainTimer(TIMER_TOUCH_POLL);
  g_touchEditEnabled = 0;
  g_touchSerialRunning = 0;
  TouchOpration = TOUCH_APP_IDLE;
  g_serialError = false;  // reported here; the next Connect starts afresh
  OnSerialLinkClosed();
}

void CTouchModeDlg::HandshakeTimedOut(unsigned textId) {
  Host h = TouchHost();
  h.KillMainTimer(TIMER_TOUCH_LINK);
  TouchOpration = TOUCH_APP_IDLE;
  // The port has to end up closed, because ToggleSerialLink takes an open port as a request to
  // disconnect; the next press then starts again with the board.
  if (h.PortOpen()) h.CloseSerialPort();
  g_touchSerialRunning = 0;
  ShowButtons(kTextTouchConnect, true, false, false, false, true);
  LogArrow(textId, true);
}

void CTouchModeDlg::TouchLinkStep() {
  Host h = TouchHost();
  // Each timer tick runs one step: board, then chip, then the data poll. AckRecFlag brings the
  // answer, 1 for confirmed and, at the chip stage, 2 for refused. It is cleared once consumed, so
  // the next stage cannot mistake it for its own.
  switch (TouchOpration) {
    case TOUCH_APP_LINK_BOARD:
      if (AckRecFlag == 1) {
        AckRecFlag = 0;
        SwitchSerialLinkBaud();
      } else if (++g_touchLinkRetries > kTouchLinkMaxTicks) {
        // The count is raised first and then compared with >, so a limit of 10 would give up on
        // the 11th silent tick.
        HandshakeTimedOut(kTextTouchBoardSilent);
      }
      break;
    case TOUCH_APP_LINK_CHIP:
      DebugPrintf("%s(%d): else if(TouchOpration == TOUCH_APP_LINK_CHIP) AckRecFlag=%d\n", __FILE__, __LINE__,
                  AckRecFlag);
      if (AckRecFlag == 1) {
        AckRecFlag = 0;
        OnSerialLinkResult(kLinkConfirmed);
        h.KillMainTimer(TIMER_TOUCH_LINK);
        // Set before the poll timer starts, since its callback tests this flag. Clearing it later
        // silences the requests even if the timer is still running.
        g_touchEditEnabled = 1;
        h.SetMainTimer(TIMER_TOUCH_POLL, kTouchPollMs, [](unsigned) {
          if (g_touchEditEnabled) MainHost().TouchRequestData();
        });
        DebugPrintf("%s(%d): SetTimer(9,100,NULL);\n", __FILE__, __LINE__);
      } else if (AckRecFlag == 2) {
        AckRecFlag = 0;
        OnSerialLinkResult(kLinkRefused);
        h.KillMainTimer(TIMER_TOUCH_LINK);
      } else if (++g_touchLinkRetries > kTouchLinkMaxTicks) {
        HandshakeTimedOut(kTextTouchChipSilent);
      }
      break;
    case TOUCH_APP_UNLINK:
      // No answer to the disconnect frame is awaited: the first tick closes the link whatever the
      // flag held.
      AckRecFlag = 0;
      OnSerialLinkClosed();
      h.KillMainTimer(TIMER_TOUCH_LINK);
      g_touchEditEnabled = 0;
      h.KillMainTimer(TIMER_TOUCH_POLL);
      break;
    default:
      break;
  }
}

