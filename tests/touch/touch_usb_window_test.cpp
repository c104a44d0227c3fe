// The Touch Debug panel's USB road from the main window (offscreen), against the simulated programmer's touch
// bridge: connect, the poll filling the table, key flags, threshold edits, failures, disconnect, power, export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/common_helpers.h"
#include "device/hid_raw_device.h"
#include "panels/mode_link_state.h"
#include "panels/touch_export.h"
#include "panels/touch_link.h"
#include "panels/touch_mode_dlg.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/programmer/sim_touch.h"

namespace {

using window_test::Options;
using window_test::WindowRig;

constexpr int kIdPort = 1000, kIdConnect = 1015, kIdRun = 1016, kIdStop = 1017, kIdSave = 1018, kIdPower = 1094;
constexpr ui::Color kGreen = 0x29FC2D, kRed = 0x0000FF;

// Drives the USB road: the panel polls on a timer of its own, its requests go to the simulated
// programmer in the rig, and the touch bridge on it answers for the target. The tests change the
// target through With and then run the window until the table shows the change, or read the target
// back through Target. A test also fails if the programmer met a protocol error.
class TouchUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<WindowRig>(Options(platform::kLangEnglish, "", true));
    // The bridge attaches to the rig's programmer, so the rig has to exist first.
    bridge = std::make_unique<sim::SimTouchBridge>(*rig->programmer);
    // Six channels numbered 2 to 7; position p has threshold 100 + p, baseline 2000 + 10p and
    // current 1990 + 10p.
    bridge->With([](sim::TouchTarget& t) { t.Fill(6, 2); });
    ASSERT_TRUE(ui::drive::ChooseMenuItem(rig->dlg(), ID_MODE_TOUCH_DEBUG));
    ui::Control port = Panel().GetDlgItem(kIdPort);
    // The place of USB in the list is not fixed here, so it is looked up by its text; -1 makes the
    // assertion fail when it is missing.
    int usb = -1;
    for (int i = 0; i < port.GetCount(); ++i)
      if (port.GetLBText(i) == L"USB") usb = i;
    ASSERT_GE(usb, 0);
    ASSERT_TRUE(ui::drive::SelectByUser(port, usb));
  }
  void TearDown() override {
    // SetUp can fail before rig is set, and TearDown still runs. The message after << is evaluated
    // only on failure, so front() is not called on an empty list.
    if (rig) EXPECT_TRUE(rig->programmer->ProtocolErrors().empty()) << rig->programmer->ProtocolErrors().front();
    std::filesystem::remove(TouchConfigPath());
    rig.reset();
    g_hidDevice.Reset();  // the programmer's raw handle, opened by the programmer search
  }
  CTouchModeDlg& Panel() { return rig->dlg().m_touchModeDlg; }
  CListCtrlCl& Table() { return rig->dlg().m_touchList; }
  std::wstring Cell(int position, int kind) {
    return Table().GetItemText(TouchCellRow(position), TouchCellColumn(position, kind));
  }
  bool Click(int id) { return ui::drive::Click(Panel().GetDlgItem(id)); }
  bool Enabled(int id) { return Panel().GetDlgItem(id).IsWindowEnabled(); }
  // Connects and waits for the poll to show the target's values.
  void ConnectAndPoll() {
    ASSERT_TRUE(Click(kIdConnect));
    // The link is up as soon as the click returns; the values come with the poll, and 2050 is 2000
    // + 10 * 5, the baseline of the last channel.
    ASSERT_EQ(g_touchUsbConnected, 1);
    ASSERT_TRUE(rig->RunUntil([&] { return Cell(5, kTouchColBaseline) == L"2050"; }, 5000));
  }
  bool PollRunning() { return Panel().IsTimerSet(TIMER_TOUCH_USB_POLL); }
  std::string ReadExport() {
    std::ifstream in(TouchConfigPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<WindowRig> rig;
  std::unique_ptr<sim::SimTouchBridge> bridge;
};

TEST_F(TouchUsbTest, ConnectPollsTheTargetIntoTheTable) {
  ConnectAndPoll();
  EXPECT_TRUE(rig->LogHas(L"--> Target voltage: 3.30V", false));
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(Cell(p, kTouchColChannel), L"TP" + std::to_wstring(2 + p));
    EXPECT_EQ(Cell(p, kTouchColThreshold), std::to_wstring(100 + p));
    EXPECT_EQ(Cell(p, kTouchColBaseline), std::to_wstring(2000 + 10 * p));
    EXPECT_EQ(Cell(p, kTouchColCurrent), std::to_wstring(1990 + 10 * p));
    EXPECT_EQ(Cell(p, kTouchColDiffer), L"10");
  }
  EXPECT_EQ(Panel().GetDlgItem(kIdConnect).GetWindowText(), L"&Disconnect");
  EXPECT_FALSE(Enabled(kIdRun));
  EXPECT_TRUE(Enabled(kIdStop));
  EXPECT_TRUE(Enabled(kIdSave));
  // The port list stays on while connected, unlike on the serial road.
  EXPECT_TRUE(Enabled(kIdPort));
  // Screen mode 3 after the voltage.
  const auto screen = rig->programmer->WithState([](sim::ProgrammerState& s) { return s.screen; });
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.back().sub, 4);
  EXPECT_EQ(screen.back().value, 3u);

  // Key flags, the reference channel and changed values reach the table on later ticks.
  bridge->With([](sim::TouchTarget& t) {
    // Bits 1 and 5, so positions 1 and 5 turn red and position 0 stays green.
    t.keys = 0b100010;
    t.refBaseline = 3000;
    t.refCurrent = 2900;
    // The baseline of position 2 is 2020, so its difference becomes 2020 - 1900 = 120.
    t.raw[2] = 1900;
  });
  ASSERT_TRUE(rig->RunUntil([&] { return Table().GetItemText(3, 0) == L"TP_REF"; }, 5000));
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(2, kTouchColCurrent) == L"1900"; }, 5000));
  EXPECT_EQ(Cell(2, kTouchColDiffer), L"120");
  EXPECT_EQ(Table().GetCellBackground(TouchCellRow(1), TouchCellColumn(1, 0)), kRed);
  EXPECT_EQ(Table().GetCellBackground(TouchCellRow(5), TouchCellColumn(5, 0)), kRed);
  EXPECT_EQ(Table().GetCellBackground(TouchCellRow(0), TouchCellColumn(0, 0)), kGreen);
  EXPECT_EQ(Table().GetItemText(3, 1), L"2900");
  EXPECT_EQ(Table().GetItemText(3, 2), L"3000");
  EXPECT_EQ(Table().GetItemText(3, 3), L"100");
}

TEST_F(TouchUsbTest, ATargetNotYetRunningKeepsThePollAskingWithoutALogLine) {
  bridge->With([](sim::TouchTarget& t) { t.readyAfterStateQueries = 5; });
  // Taken before the click, so that one added line means the voltage line and no complaint for the
  // polls that came too early.
  const std::size_t before = rig->Log().size();
  ASSERT_TRUE(Click(kIdConnect));
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(5, kTouchColBaseline) == L"2050"; }, 5000));
  // Five queries find the target not ready, so at least a sixth was needed.
  EXPECT_GE(bridge->Target().stateQueries, 6);
  EXPECT_EQ(rig->Log().size(), before + 1);  // the voltage line only
}

TEST_F(TouchUsbTest, AnEditedThresholdReachesTheTargetOnce) {
  ConnectAndPoll();
  ui::drive::DoubleClickCell(Table(), 1, 10);  // position 3
  ASSERT_TRUE(Table().IsEditing());
  EXPECT_EQ(Table().GetEditorText(), L"103");
  Table().SetEditorText(L"");
  ui::drive::TypeText(Table(), L"300");
  ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
  // Losing the focus after Enter must not commit the same edit a second time.
  ui::drive::ClearFocus(rig->dlg());
  EXPECT_FALSE(Table().IsEditing());
  const auto writes = bridge->Target().thresholdWrites;
  ASSERT_EQ(writes.size(), 1u);
  // The USB road sends the whole list of thresholds with the edited one replaced, while the serial
  // road sends one position and its value.
  EXPECT_EQ(writes[0], (std::vector<std::uint16_t>{100, 101, 102, 300, 104, 105}));
  ASSERT_TRUE(rig->RunUntil([&] { return bridge->Target().thresholds[3] == 300; }, 1000));
  // Gives the next polls time to run; they must not bring the old 103 back.
  rig->RunUntil([] { return false; }, 100);
  EXPECT_EQ(Cell(3, kTouchColThreshold), L"300");
}

TEST_F(TouchUsbTest, OutOfRangeThresholdsAndChannelCellsSendNothing) {
  ConnectAndPoll();
  // One value above 65535 and one below 0, past the two ends of a 16-bit threshold.
  for (const wchar_t* typed : {L"70000", L"-5"}) {
    ui::drive::DoubleClickCell(Table(), 0, 4);
    Table().SetEditorText(L"");
    ui::drive::TypeText(Table(), typed);
    ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
    EXPECT_EQ(Cell(0, kTouchColThreshold), L"100") << typed;  // restored
  }
  // Channel and current cells carry no edit mark, so a double click opens no editor.
  ui::drive::DoubleClickCell(Table(), 0, 0);
  EXPECT_FALSE(Table().IsEditing());
  ui::drive::DoubleClickCell(Table(), 0, 1);  // Current: not editable
  EXPECT_FALSE(Table().IsEditing());
  EXPECT_TRUE(bridge->Target().thresholdWrites.empty());
}

TEST_F(TouchUsbTest, EditsOfMoreThanThirtyChannelsFailWithTheExceptionText) {
  bridge->With([](sim::TouchTarget& t) { t.Fill(31); });
  ASSERT_TRUE(Click(kIdConnect));
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(30, kTouchColBaseline) == L"2300"; }, 5000));
  ui::drive::DoubleClickCell(Table(), 0, 4);
  ui::drive::TypeText(Table(), L"7");
  ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
  EXPECT_TRUE(rig->LogHas(L"Failed to set the channel threshold. Error: The access is out of range.", true));
  // The failed edit stops the poll, and no partial list reaches the target.
  EXPECT_FALSE(PollRunning());
  EXPECT_TRUE(bridge->Target().thresholdWrites.empty());
}

TEST_F(TouchUsbTest, ATargetLargerThanTheTableFillsItsRowsAndNothingBeyond) {
  // 70 channels: more numbers than one reply carries (61), positions beyond the table's 48, and all 64 key bits.
  bridge->With([](sim::TouchTarget& t) {
    // Numbers run from 1 to 70, so position 47, the last in the table, is TP48 with baseline 2000
    // + 470.
    t.Fill(70, 1);
    t.keys = ~std::uint64_t(0);
    t.refBaseline = 3000;
    t.refCurrent = 2000;
  });
  ASSERT_TRUE(Click(kIdConnect));
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(47, kTouchColBaseline) == L"2470"; }, 5000));
  ASSERT_TRUE(rig->RunUntil([&] { return Table().GetCellBackground(23, 6) == kRed; }, 3000));
  EXPECT_EQ(Cell(47, kTouchColChannel), L"TP48");
  EXPECT_EQ(Cell(47, kTouchColCurrent), L"2460");
  EXPECT_EQ(Table().GetCellBackground(0, 0), kRed);
  EXPECT_EQ(Table().GetItemCount(), 24);
  // The reference row would follow row 34: past the table, so no row shows it.
  for (int row = 0; row < 24; ++row) EXPECT_NE(Table().GetItemText(row, 0), L"TP_REF") << row;
  EXPECT_TRUE(PollRunning());
  // The count keeps the target's 70 and is not cut to the table's 48, so code that goes from the
  // count to cells has to check the position.
  EXPECT_EQ(g_touchChannelCount, 70);
}

TEST_F(TouchUsbTest, AnEditForAChannelTheTargetNoLongerHasIsIgnored) {
  bridge->With([](sim::TouchTarget& t) { t.Fill(10, 2); });
  ASSERT_TRUE(Click(kIdConnect));
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(9, kTouchColBaseline) == L"2090"; }, 5000));
  // On the USB road Connect stays on while polling, so no Stop is needed first.
  ASSERT_TRUE(Click(kIdConnect));  // Disconnect
  // The next target has 4 channels; the table keeps the edit marks of rows it no longer fills.
  bridge->With([](sim::TouchTarget& t) { t.Fill(4, 2); });
  ASSERT_TRUE(Click(kIdConnect));
  // Position 3 had 2030 with the first target too, so the emptied cell of position 8 is what shows
  // that the new target has been read.
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(8, kTouchColThreshold).empty() && Cell(3, kTouchColBaseline) == L"2030"; },
                            5000));
  ui::drive::DoubleClickCell(Table(), 4, 4);  // position 8
  // The mark from the larger target still opens the editor; the edit is dropped when Enter commits
  // it, without stopping the poll.
  ASSERT_TRUE(Table().IsEditing());
  ui::drive::TypeText(Table(), L"500");
  ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
  EXPECT_TRUE(bridge->Target().thresholdWrites.empty());
  EXPECT_TRUE(PollRunning());
  // An edit of a channel it has still goes out, with its 4 thresholds.
  ui::drive::DoubleClickCell(Table(), 1, 10);  // position 3
  Table().SetEditorText(L"");
  ui::drive::TypeText(Table(), L"77");
  ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
  const auto writes = bridge->Target().thresholdWrites;
  ASSERT_EQ(writes.size(), 1u);
  // Four entries, the new count, and not the ten of the earlier target.
  EXPECT_EQ(writes[0], (std::vector<std::uint16_t>{100, 101, 102, 77}));
}

TEST_F(TouchUsbTest, ConnectFailures) {
  // No target behind the bridge.
  bridge->With([](sim::TouchTarget& t) { t.present = false; });
  // The power is on beforehand, so finding it off later shows that the failed connect switched it
  // off.
  rig->programmer->WithState([](sim::ProgrammerState& s) { s.powered = true; });
  ASSERT_TRUE(Click(kIdConnect));
  EXPECT_TRUE(rig->LogHas(L"--> The target chip cannot be connected. Please check the hardware connection or "
                          L"application software Settings!",
                          true));
  EXPECT_FALSE(rig->programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));
  EXPECT_EQ(g_touchUsbConnected, 0);
  EXPECT_EQ(Panel().GetDlgItem(kIdConnect).GetWindowText(), L"Connect");

  // A device error during the connect.
  bridge->With([](sim::TouchTarget& t) { t.present = true; });
  // The reply to command 0x50 comes back with a wrong echo. That is reported with the text of the
  // device error and not with the line used for a missing target.
  rig->programmer->InjectWrongEcho(0x50, 0x33);
  ASSERT_TRUE(Click(kIdConnect));
  EXPECT_TRUE(rig->LogHas(L"Failed to connect to the target. Error: expected ID_TD_Connect", true));
  EXPECT_EQ(g_touchUsbConnected, 0);

  // No programmer at all.
  sim::HidBus::Instance().Unplug(*rig->programmer);
  rig->answer.ExpectBox(L"The USB ZEMRIK Tool was not found. Please plug it into your computer.");
  ASSERT_TRUE(Click(kIdConnect));
  EXPECT_FALSE(Enabled(kIdRun));
  EXPECT_FALSE(Enabled(kIdStop));
}

TEST_F(TouchUsbTest, PollFailuresStopThePollButKeepTheLink) {
  // Five readings that the poll makes in phase B. Each row makes one of them fail and expects the
  // line that belongs to it.
  const struct {
    std::uint8_t command;
    const wchar_t* line;
  } kRows[] = {
      {0x55, L"--> Failed to obtain the key status."},
      {0x58, L"--> Failed to obtain the channel threshold."},
      {0x56, L"--> Failed to obtain the channel baseline."},
      {0x57, L"--> Failed to obtain the current value of the channel."},
      {0x54, L"--> Failed to obtain the reference channel data."},
  };
  ConnectAndPoll();
  for (const auto& row : kRows) {
    rig->programmer->InjectStatus(row.command, 7);
    ASSERT_TRUE(rig->RunUntil([&] { return rig->LogHas(row.line, true); }, 3000)) << int(row.command);
    EXPECT_FALSE(PollRunning());
    EXPECT_TRUE(Enabled(kIdStop));  // the buttons are left alone
    EXPECT_EQ(g_touchUsbConnected, 1);
    // Stop, then Run resumes the poll in phase B.
    ASSERT_TRUE(Click(kIdStop));
    EXPECT_TRUE(Enabled(kIdRun));
    // The failure left the link up, so Stop and Run are enough to go on; the next row needs the
    // poll running.
    ASSERT_TRUE(Click(kIdRun));
    EXPECT_TRUE(PollRunning());
  }
  // Status 24 in phase B is ignored; another device error stops the poll with its text.
  rig->programmer->InjectStatus(0x56, 24, 3);
  // Runs the full 200 ms, as the condition never holds, so the poll has time to meet the injected
  // status.
  rig->RunUntil([] { return false; }, 200);
  EXPECT_TRUE(PollRunning());
  // A wrong echo is handled as a device error, with the general line for channel data, where
  // status 7 gave the line of one reading.
  rig->programmer->InjectWrongEcho(0x57, 0x01);
  ASSERT_TRUE(rig->RunUntil([&] {
    return rig->LogHas(L"Failed to obtain channel data. Error: expected ID_TD_GetRawData", true);
  }, 3000));
  EXPECT_FALSE(PollRunning());
}

TEST_F(TouchUsbTest, PhaseAFailuresAndTheVoltageLimit) {
  rig->programmer->InjectStatus(0x53, 7);
  ASSERT_TRUE(Click(kIdConnect));
  ASSERT_TRUE(rig->RunUntil([&] { return rig->LogHas(L"--> Failed to obtain the number of channels.", true); }, 3000));
  EXPECT_FALSE(PollRunning());
  // The state had been read: Run starts over with phase A (it asks for the channels again).
  ASSERT_TRUE(Click(kIdStop));
  rig->programmer->InjectWrongEcho(0x5A, 0x01);
  ASSERT_TRUE(Click(kIdRun));
  ASSERT_TRUE(rig->RunUntil([&] {
    return rig->LogHas(L"Connection initialization failed. Error: expected ID_TD_GetChannelNumber", true);
  }, 3000));
  // The same Stop and Run recovers from the failed start, now with nothing injected.
  ASSERT_TRUE(Click(kIdStop));
  ASSERT_TRUE(Click(kIdRun));
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(5, kTouchColBaseline) == L"2050"; }, 5000));

  // Exactly 2.0 V passes; 1.99 V stops the poll and powers the target off.
  rig->programmer->WithState([](sim::ProgrammerState& s) { s.voltageHundredths = 200; });
  // The changed baseline proves that the poll went on after the voltage had fallen to the limit.
  bridge->With([](sim::TouchTarget& t) { t.baselines[0] = 1234; });
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(0, kTouchColBaseline) == L"1234"; }, 3000));
  // The limit itself still passes: 200 hundredths are enough, 199 are too low.
  rig->programmer->WithState([](sim::ProgrammerState& s) { s.voltageHundredths = 199; });
  ASSERT_TRUE(rig->RunUntil([&] { return rig->LogHas(L"--> The target power supply voltage is too low.", true); },
                            3000));
  EXPECT_FALSE(PollRunning());
  EXPECT_FALSE(rig->programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));
}

TEST_F(TouchUsbTest, DisconnectAndReconnectShowsEveryValueAgain) {
  // The programmer search holds a raw handle of its own, so the count is compared with this start
  // and not with 0.
  const int handles = sim::HidBus::Instance().OpenHandleCount(*rig->programmer);
  ConnectAndPoll();
  // Connect opens one handle and keeps it for the polls; Disconnect has to give it back.
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*rig->programmer), handles + 1);
  ASSERT_TRUE(Click(kIdConnect));  // Disconnect
  EXPECT_EQ(g_touchUsbConnected, 0);
  EXPECT_EQ(g_touchEditEnabled, 0);
  EXPECT_FALSE(PollRunning());
  EXPECT_FALSE(bridge->Target().connected);
  EXPECT_FALSE(rig->programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*rig->programmer), handles);
  EXPECT_EQ(Cell(5, kTouchColBaseline), L"2050");  // the table keeps the last values
  EXPECT_FALSE(Enabled(kIdSave));

  ASSERT_TRUE(Click(kIdConnect));
  ASSERT_TRUE(rig->RunUntil([&] { return Cell(5, kTouchColBaseline) == L"2050" && Cell(0, kTouchColDiffer) == L"10"; },
                            5000));
}

TEST_F(TouchUsbTest, LeavingTheModeDisconnects) {
  ConnectAndPoll();
  // Here the link is closed before the menu choice returns, so no wait is needed.
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig->dlg(), ID_MODE_ISP));
  EXPECT_EQ(g_touchUsbConnected, 0);
  EXPECT_EQ(g_touchUsbActive, 0);
  EXPECT_FALSE(PollRunning());
  EXPECT_FALSE(bridge->Target().connected);
}

TEST_F(TouchUsbTest, PowerButtonUsesThePanelsLinkWhilePolling) {
  EXPECT_TRUE(Enabled(kIdPower));
  ASSERT_TRUE(Click(kIdPower));  // not polling: through a programmer link of its own
  EXPECT_TRUE(rig->programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));
  EXPECT_EQ(ui::drive::IconOf(Panel().GetDlgItem(kIdPower)), 147);
  ConnectAndPoll();
  const int handles = sim::HidBus::Instance().OpenHandleCount(*rig->programmer);
  // With the poll running the button uses the link the panel has open, so the count of open
  // handles stays the same.
  ASSERT_TRUE(Click(kIdPower));
  EXPECT_FALSE(rig->programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));
  EXPECT_EQ(ui::drive::IconOf(Panel().GetDlgItem(kIdPower)), 148);
  EXPECT_EQ(Panel().GetDlgItem(kIdPower).GetWindowText(), L"Power &ON");
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*rig->programmer), handles);
}

TEST_F(TouchUsbTest, SaveExportsWhatThePanelHolds) {
  // Before any reading: line 1 alone (the Save button is enabled once connected; the handler runs anyway).
  Panel().OnBnClickedSave();
  EXPECT_EQ(ReadExport(), "  #define KEY_SEQ       \\\r\n");
  ConnectAndPoll();
  ASSERT_TRUE(Click(kIdSave));
  std::string want = "  #define KEY_SEQ       \\\r\n";
  // Three-digit thresholds fill the field, so a single blank follows the comma.
  for (int p = 0; p < 6; ++p) want += "  {TS_CH" + std::to_string(2 + p) + " , " + std::to_string(100 + p) + " },      \\\r\n";
  EXPECT_EQ(ReadExport(), want);
  // Save also hands the written file to the shell to open.
  ASSERT_FALSE(rig->answer.shellOpens().empty());
  EXPECT_EQ(rig->answer.shellOpens().back(), TouchConfigPath());
}

}  // namespace
