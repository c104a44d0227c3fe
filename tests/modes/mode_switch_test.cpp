// The mode switch through the menu: from each mode to each other mode, what stops, what closes, the log's banner
// with its colours, the panels and controls shown, and the serial settings each mode starts with.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/flashdesk_dlg.h"
#include "engine/isp_state.h"
#include "panels/mode_link_state.h"
#include "platform/ui/testing.h"
#include "platform/virtual_clock.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"

namespace window_test {
namespace {

// Indexed by mode number, so the order must match the MODE_ values 0 to 3: the tests send
// kModeCommand[s.from] and then expect g_currentMode to equal s.from.
const int kModeCommand[] = {ID_MODE_ISP, ID_MODE_WRITER, ID_MODE_TOUCH_DEBUG, ID_MODE_SERIAL_ASSISTANT};

// The banner of each mode in Chinese: its first line red, the rest in the normal colour.
const std::vector<std::wstring> kBanners[] = {
    {L"--> ISP软件下载模式：通过串口ISP烧录、读取和校验芯片；端口选择“USB”时通过下载器烧录。"},
    {L"--> 烧录器软件下载模式：将程序文件及其烧录设置下载到烧录器，用于脱机烧录。"},
    {L"--> 触摸开发调试模式：读取并调节运行中目标板的触摸按键。", L"--> 1. 将目标板连接到下载器，或连接到本机的串口。",
     L"--> 2. 端口选择“USB”（下载器）或目标板所在的串口，然后连接。",
     L"--> 3. 通道表显示每个通道的当前值、基准值、差值和门限值。",
     L"--> 4. 双击门限值可进行修改，新值会立即发送到目标板。", L"--> 5. 导出功能将通道设置写入 Touchconfig.TXT。"},
    {L"--> 串口调试助手模式：通过串口收发数据。", L"--> 1. 选择端口和波特率，然后打开串口。",
     L"--> 2. 接收数据以文本或十六进制显示；分包显示时每包数据前显示接收时间。",
     L"--> 3. 在下方输入要发送的数据并点击“发送”；十六进制发送的格式如 55 AA 01。",
     L"--> 4. 定时发送按设定的毫秒间隔重复发送。", L"--> 5. 本模式下可以调整窗口大小。"},
};

// The flag is taken from lines.empty() before the push, so it is true for the first line and false
// for the later ones. The result can be compared with rig.Log() directly, colours included.
std::vector<LogLine> BannerLines(int mode) {
  std::vector<LogLine> lines;
  for (const std::wstring& t : kBanners[mode]) lines.push_back({t, lines.empty()});
  return lines;
}

// Any mode other than the first three gets the Serial Assistant panel. The reference points into
// the dialog, so it lasts no longer than the rig's window.
ui::Window& PanelOf(CFlashdeskDlg& d, int mode) {
  switch (mode) {
    case MODE_ISP: return d.m_updataModeDlg;
    case MODE_WRITER: return d.m_deviceProgramDlg;
    case MODE_TOUCH_DEBUG: return d.m_touchModeDlg;
    default: return d.m_uartTestDlg;
  }
}

struct Switch {
  int from, to;
};

// Gives 4 x 4 - 4 = 12 ordered pairs. Pairs with equal ends are left out because choosing the
// current mode again does nothing, which has its own test below.
std::vector<Switch> AllSwitches() {
  std::vector<Switch> all;
  for (int from = 0; from < 4; ++from)
    for (int to = 0; to < 4; ++to)
      if (from != to) all.push_back({from, to});
  return all;
}

class ModeSwitch : public ::testing::TestWithParam<Switch> {};

// An ISP run in its handshake when the mode changes: Writer, Touch Debug and Serial Assistant stop it (its
// "Stop upgrading!" line goes with the emptied log), ISP leaves it running.
TEST_P(ModeSwitch, StopsTheIspRunShowsTheBannerAndTheModesControls) {
  const Switch s = GetParam();
  platform::VirtualClock clock;
  // Declared before the rig, so the timer host and its clock outlive the window that uses them.
  // The clock is never advanced here: the test asks whether timers are set, not what they do when
  // they fire.
  platform::VirtualTimerHost timers(clock);
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  d.SetTimerHost(&timers);
  // The rig starts every window in ISP mode, so a switch from ISP needs no first command.
  if (s.from != MODE_ISP) {
    ASSERT_TRUE(ui::drive::ChooseMenuItem(d, kModeCommand[s.from]));
  }
  ASSERT_EQ(g_currentMode, s.from);

  // The run is built by hand from its separate marks (state, receiving flag, two timers, busy
  // controls), so that the checks below can tell which of them the switch took back.
  SetIspState(ISP_SYNC);
  d.m_bReceiving = 1;
  d.SetTimer(TIMER_ISP_SYNC, kIspSyncPeriodMs);
  d.SetTimer(TIMER_ISP_BAUD_TEST, kIspBaudStepPeriodMs);
  d.EnterBusyUi();
  // Index 3 shows who reads it: Serial Assistant must keep it and start with 4800, while ISP must
  // start with index 0 and 600 whatever was stored.
  d.m_nBaudIndex = 3;
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, kModeCommand[s.to]));

  EXPECT_EQ(g_currentMode, s.to);
  EXPECT_EQ(d.m_tabMode.GetCurSel(), s.to);
  const bool stopped = s.to != MODE_ISP;
  EXPECT_EQ(g_ispState == ISP_IDLE, stopped);
  // Serial Assistant sets the receiving flag to 1 itself on entry, so here the flag cannot tell
  // whether the run was stopped. That case is checked with the mode's serial settings below.
  if (s.to != MODE_SERIAL_ASSISTANT) {
    EXPECT_EQ(d.m_bReceiving, stopped ? 0 : 1);
  }
  EXPECT_EQ(d.IsTimerSet(TIMER_ISP_SYNC), !stopped);
  EXPECT_EQ(d.IsTimerSet(TIMER_ISP_BAUD_TEST), !stopped);
  // Control 1010 is enabled during a run and disabled at rest, so "disabled" is the sign that the
  // idle state is back.
  EXPECT_EQ(d.GetDlgItem(1010).IsWindowEnabled(), !stopped) << "the idle state comes back with the stop";
  EXPECT_EQ(rig.Log(), BannerLines(s.to));

  // All four panels are checked, not just the new one, so a panel that stays open behind another
  // is caught too.
  for (int m = 0; m < 4; ++m) EXPECT_EQ(PanelOf(d, m).IsShown(), m == s.to) << "panel of mode " << m;
  const bool fileMode = s.to == MODE_ISP || s.to == MODE_WRITER;
  for (int id : {1048, 1004, 1023, 1026, 1001}) EXPECT_EQ(d.GetDlgItem(id).IsShown(), fileMode) << id;
  EXPECT_EQ(d.m_writeBuffDlg.IsShown(), fileMode);
  EXPECT_EQ(d.GetDlgItem(1049).IsShown(), s.to == MODE_TOUCH_DEBUG);
  EXPECT_EQ(d.m_touchDisplay.IsShown(), s.to == MODE_TOUCH_DEBUG);
  for (int id : {1069, 1070, 1072}) EXPECT_EQ(d.GetDlgItem(id).IsShown(), s.to == MODE_SERIAL_ASSISTANT) << id;
  EXPECT_FALSE(d.GetDlgItem(1031).IsShown());
  if (fileMode) {
    EXPECT_EQ(d.m_tabBuffer.GetCurSel(), 0);
  }

  // The serial settings each mode starts with.
  switch (s.to) {
    case MODE_ISP:
      EXPECT_EQ(d.m_nBaud, 600);
      EXPECT_EQ(d.m_nUpgradeBaudSel, 0);
      break;
    case MODE_TOUCH_DEBUG:
      EXPECT_EQ(d.m_nBaud, 19200);
      EXPECT_EQ(d.m_nUpgradeBaudSel, 8);
      break;
    case MODE_SERIAL_ASSISTANT:
      EXPECT_EQ(d.m_nBaud, 4800);
      EXPECT_EQ(d.m_nUpgradeBaudSel, 3);
      EXPECT_EQ(d.m_bReceiving, 1);
      break;
    default: break;
  }
  // After a switch to ISP the faked run is still standing, so it is ended by hand here.
  SetIspState(ISP_IDLE);
  d.SetTimerHost(nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachToEach, ModeSwitch, ::testing::ValuesIn(AllSwitches()),
                         [](const ::testing::TestParamInfo<Switch>& i) {
                           // Gives names such as From0To3. gtest wants each parameter name to be
                           // unique and made of letters, digits and underscores.
                           return "From" + std::to_string(i.param.from) + "To" + std::to_string(i.param.to);
                         });

TEST(ModeSwitchRules, ChoosingTheCurrentModeAgainDoesNothing) {
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_WRITER));
  d.LogPrintf("--> kept");
  // The log line and the value 1234 are markers. A second pass through the mode entry would empty
  // the log and so lose the first of them.
  d.m_nBaud = 1234;
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_WRITER));
  EXPECT_TRUE(rig.LogHas(L"--> kept", false));
  EXPECT_EQ(d.m_nBaud, 1234);
}

// Indexes 1 to 11 are taken as stored, as the rows at both edges show. 0, 12 and 14 lie outside
// and fall back to index 5, which is 19200 baud.
TEST(ModeSwitchRules, SerialAssistantTakesItsBaudIndexWithinTheTable) {
  struct Row {
    int stored, index, baud;
  } rows[] = {{0, 5, 19200}, {12, 5, 19200}, {14, 5, 19200}, {11, 11, 256000}, {1, 1, 1200}, {8, 8, 115200}};
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  for (const Row& r : rows) {
    // Each row goes back through ISP because choosing Serial Assistant while in it would do
    // nothing. The index is stored after that switch, so entering ISP mode cannot overwrite it.
    ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_ISP));
    d.m_nBaudIndex = r.stored;
    ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_SERIAL_ASSISTANT));
    EXPECT_EQ(d.m_nBaudIndex, r.index) << r.stored;
    EXPECT_EQ(d.m_nUpgradeBaudSel, r.index) << r.stored;
    EXPECT_EQ(d.m_nBaud, r.baud) << r.stored;
  }
}

// A serial port open in Serial Assistant or Touch Debug mode on a pseudo-terminal.
class OpenPortSwitch : public ::testing::TestWithParam<Switch> {};

TEST_P(OpenPortSwitch, LeavingTheModeClosesThePort) {
  const Switch s = GetParam();
  chipsim::BootloaderChip chip{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty(chip);
  // The map ties COM7 to the slave end of the pseudo-terminal, so opening port 7 below reaches the
  // simulated chip. The peer is declared before the rig and therefore outlives the window's port.
  WindowRig rig(Options(platform::kLangChinese, "COM7=" + pty.SlavePath() + "\n"));
  CFlashdeskDlg& d = rig.dlg();
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, kModeCommand[s.from]));
  d.m_nPortCount = 1;
  d.m_nPort = 7;
  d.m_nBaud = 19200;
  ASSERT_TRUE(d.OpenSerialPort());
  ASSERT_TRUE(d.m_serialPort.IsOpen());
  d.m_nPortSel = 0;
  // A value other than zero, so that the check for 0 after the switch proves that the switch
  // cleared it.
  d.m_byToolQuery = 2;

  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, kModeCommand[s.to]));
  EXPECT_FALSE(d.m_serialPort.IsOpen());
  EXPECT_EQ(d.m_bPortOpen, 0);
  EXPECT_EQ(d.m_byToolQuery, 0);
  // "Serial port closed!" went with the emptied log.
  EXPECT_EQ(rig.Log(), BannerLines(s.to));
  // The port can be opened again at once: the old session's reader has ended.
  d.m_nBaud = 1200;
  EXPECT_TRUE(d.OpenSerialPort());
  d.CloseSerialPort();
}

INSTANTIATE_TEST_SUITE_P(SerialAssistantAndTouchDebug, OpenPortSwitch,
                         ::testing::Values(Switch{MODE_SERIAL_ASSISTANT, MODE_ISP},
                                           Switch{MODE_SERIAL_ASSISTANT, MODE_WRITER},
                                           Switch{MODE_SERIAL_ASSISTANT, MODE_TOUCH_DEBUG},
                                           Switch{MODE_TOUCH_DEBUG, MODE_ISP},
                                           Switch{MODE_TOUCH_DEBUG, MODE_SERIAL_ASSISTANT}),
                         [](const ::testing::TestParamInfo<Switch>& i) {
                           return "From" + std::to_string(i.param.from) + "To" + std::to_string(i.param.to);
                         });

TEST(ModeSwitchRules, AnOpenPortInIspModeStaysOpenIntoWriterMode) {
  chipsim::BootloaderChip chip{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty(chip);
  WindowRig rig(Options(platform::kLangChinese, "COM7=" + pty.SlavePath() + "\n"));
  CFlashdeskDlg& d = rig.dlg();
  d.m_nPortCount = 1;
  d.m_nPort = 7;
  d.m_nBaud = 19200;
  ASSERT_TRUE(d.OpenSerialPort());
  // This switch keeps the port, unlike those from Serial Assistant and Touch Debug above. Nothing
  // closes it in the test: the rig does so when it closes the window, while the peer still exists.
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_WRITER));
  EXPECT_TRUE(d.m_serialPort.IsOpen());
  EXPECT_EQ(d.m_bPortOpen, 1);
}

TEST(ModeSwitchRules, ModeCommandsAreRefusedWhileAnOnlineWorkerRuns) {
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  UsbRunControl& control = d.m_updataModeDlg.m_usbRun;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // The worker blocks on the condition until the test releases it, so it is certain to be running
  // while the three commands are tried.
  ASSERT_TRUE(control.Start([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return released; });
  }));
  d.LogPrintf("--> the run's line");
  for (int id : {ID_MODE_WRITER, ID_MODE_TOUCH_DEBUG, ID_MODE_SERIAL_ASSISTANT}) {
    ui::drive::ChooseMenuItem(d, id);  // the menu bar's own items: the command itself refuses
    EXPECT_EQ(g_currentMode, MODE_ISP) << id;
  }
  EXPECT_TRUE(rig.LogHas(L"--> the run's line", false)) << "the log stays the run's";
  {
    // The flag is set under the mutex the worker waits with, so the wake-up cannot slip in between
    // its check of the flag and its sleep.
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  // The worker uses the mutex, the condition and the flag of this function by reference, so it
  // must have ended before they go away. Only after that is the mode command accepted.
  control.WaitIdle();
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_WRITER));
  EXPECT_EQ(g_currentMode, MODE_WRITER);
}

// With no ISP run, entering Serial Assistant mode stops nothing (no stop line, no forced idle state of whatever
// else holds the controls); an open ISP port is still closed for the assistant.
TEST(ModeSwitchRules, SerialAssistantStopsNoRunThatIsNotThere) {
  chipsim::BootloaderChip chip{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty(chip);
  WindowRig rig(Options(platform::kLangChinese, "COM7=" + pty.SlavePath() + "\n"));
  CFlashdeskDlg& d = rig.dlg();
  d.m_nPortCount = 1;
  d.m_nPort = 7;
  d.m_nBaud = 19200;
  ASSERT_TRUE(d.OpenSerialPort());
  ASSERT_EQ(g_ispState, ISP_IDLE);
  // The controls are busy while the ISP state is idle, as if something other than an ISP run held
  // them. The switch must leave them so, and the test gives them back itself at the end.
  d.EnterBusyUi();
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_SERIAL_ASSISTANT));
  EXPECT_EQ(rig.Log(), BannerLines(MODE_SERIAL_ASSISTANT));
  EXPECT_TRUE(d.GetDlgItem(1010).IsWindowEnabled()) << "no idle state forced without a run";
  EXPECT_FALSE(d.m_serialPort.IsOpen());
  EXPECT_EQ(d.m_bPortOpen, 0);
  d.RestoreIdleUi();
}

}  // namespace
}  // namespace window_test
