// The Touch Debug panel's serial road from the main window (offscreen), against the simulated touch target on a
// pseudo-terminal: the handshake at 1200 then 115200 baud, the poll filling the table, threshold edits, Run and
// Stop, the export, Disconnect, and the faults (silence, refusal, bad check bytes, garbage, a short frame, a
// hang-up).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/hid_raw_device.h"
#include "panels/mode_link_state.h"
#include "panels/touch_export.h"
#include "panels/touch_link.h"
#include "panels/touch_mode_dlg.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/pty_peer.h"
#include "tests/sim/touch/touch_target.h"

namespace {

using chipsim::Fault;
using touchsim::TouchTargetPeer;
using window_test::Options;
using window_test::WindowRig;
using Bytes = std::vector<std::uint8_t>;

constexpr int kIdPort = 1000, kIdConnect = 1015, kIdRun = 1016, kIdStop = 1017, kIdSave = 1018, kIdPower = 1094;
constexpr ui::Color kRed = 0x0000FF;
const wchar_t* const kLinkingBoard = L"--> The serial port is open and is being connected to the debugging board...";
const wchar_t* const kLinkingChip = L"--> The ZEMRIK Tool has been connected and is being connected to the target mcu...";
const wchar_t* const kLinked = L"--> The target chip has been connected and data is being read...";
const wchar_t* const kClosed = L"--> The connection has been disconnected and the serial port is closed!";

// Drives the whole serial road: the window opens COM7, which the port map points at the
// pseudo-terminal, and the simulated target answers on the other end. Requests from the panel end
// up in target.Requests(), and replies come back through the parser into the main window's table.
// The running target is read and changed through Peer or Inspect, since it goes on serving while
// the test looks.
class TouchSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six channels numbered 3 to 8; position p has baseline 1500 + 7p, current 1480 + 7p and
    // threshold 60 + p.
    target.Fill(6, 3);
    pty = std::make_unique<chipsim::PtyPeer>(target);
    // The map needs the slave path, so the pseudo-terminal has to exist before the window.
    rig = std::make_unique<WindowRig>(Options(platform::kLangEnglish, "COM7=" + pty->SlavePath() + "\n"));
    ASSERT_TRUE(ui::drive::ChooseMenuItem(rig->dlg(), ID_MODE_TOUCH_DEBUG));
    ui::Control port = Panel().GetDlgItem(kIdPort);
    ASSERT_EQ(port.GetLBText(0), L"COM7");
    ASSERT_TRUE(ui::drive::SelectByUser(port, 0));
    EXPECT_FALSE(Panel().GetDlgItem(kIdPower).IsWindowEnabled());
  }
  void TearDown() override {
    std::filesystem::remove(TouchConfigPath());
    // The window goes first, while its peer is still there to take what it sends on closing. The
    // violations are read after Stop, when the target has come to rest.
    rig.reset();
    g_hidDevice.Reset();
    pty->Stop();
    for (const auto& v : target.Violations()) ADD_FAILURE() << "target: " << v;
  }
  CTouchModeDlg& Panel() { return rig->dlg().m_touchModeDlg; }
  CListCtrlCl& Table() { return rig->dlg().m_touchList; }
  std::wstring Cell(int position, int kind) {
    return Table().GetItemText(TouchCellRow(position), TouchCellColumn(position, kind));
  }
  bool Click(int id) { return ui::drive::Click(Panel().GetDlgItem(id)); }
  bool Enabled(int id) { return Panel().GetDlgItem(id).IsWindowEnabled(); }
  template <typename F>
  auto Peer(F f) {
    // The value is carried out of the Inspect callback through r, so the result type needs a
    // default constructor.
    decltype(f()) r{};
    pty->Inspect([&] { r = f(); });
    return r;
  }
  bool WaitFor(const std::function<bool()>& done, int ms = 5000) { return rig->RunUntil(done, ms); }
  // Connects and waits for the table to show the target's values.
  void ConnectAndRead() {
    ASSERT_TRUE(Click(kIdConnect));
    ASSERT_TRUE(WaitFor([&] { return rig->LogHas(kLinked, false); }));
    // 1535 is 1500 + 7 * 5, the baseline of the last channel, so the wait ends once the values
    // have reached the far end of the list.
    ASSERT_TRUE(WaitFor([&] { return Cell(5, kTouchColBaseline) == L"1535"; }));
  }
  // The frames the target received for a key, as bytes.
  std::vector<Bytes> Frames(int key) {
    return Peer([&] {
      std::vector<Bytes> out;
      for (const auto& s : target.Requests())
        if (s.key == key) out.push_back(s.frame);
      return out;
    });
  }

  TouchTargetPeer target;
  std::unique_ptr<chipsim::PtyPeer> pty;
  std::unique_ptr<WindowRig> rig;
};

TEST_F(TouchSerialTest, HandshakeAndPollFillTheTable) {
  ConnectAndRead();
  EXPECT_TRUE(rig->LogHas(kLinkingBoard, false));
  EXPECT_TRUE(rig->LogHas(kLinkingChip, false));
  // The connect request went out at 1200 baud, the polls at 115200.
  const auto seen = Peer([&] { return target.Requests(); });
  ASSERT_GE(seen.size(), 2u);
  // A request is 0x55, LEN, key and check byte. With no data LEN is 1 and the check is LEN ^ key:
  // 0x01 ^ 0x11 = 0x10 here, and 0x01 ^ 0x0A = 0x0B for the poll.
  EXPECT_EQ(seen[0].frame, (Bytes{0x55, 0x01, 0x11, 0x10}));
  EXPECT_EQ(seen[0].baud, 1200u);
  EXPECT_EQ(seen.back().frame, (Bytes{0x55, 0x01, 0x0A, 0x0B}));
  EXPECT_EQ(seen.back().baud, 115200u);
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(Cell(p, kTouchColChannel), L"TP" + std::to_wstring(3 + p));
    EXPECT_EQ(Cell(p, kTouchColBaseline), std::to_wstring(1500 + 7 * p));
    EXPECT_EQ(Cell(p, kTouchColCurrent), std::to_wstring(1480 + 7 * p));
    EXPECT_EQ(Cell(p, kTouchColDiffer), L"20");
    EXPECT_EQ(Cell(p, kTouchColThreshold), std::to_wstring(60 + p));
  }
  // Six channels fill rows 0 to 2, so the reference row is row 3.
  EXPECT_EQ(Table().GetItemText(3, 0), L"TP_REF");
  EXPECT_EQ(Table().GetItemText(3, 3), L"10");
  // Every cell is drawn in black (the list's own cyan text colour is not used).
  for (int column : {0, 1, 4, 6, 10}) EXPECT_EQ(Table().GetCellTextColor(0, column), 0u) << column;
  EXPECT_EQ(Table().GetCellTextColor(3, 0), 0u);
  EXPECT_EQ(Table().GetCellTextColor(20, 2), 0u);
  // Connected and running: Connect, Run and the port list off; Stop and Save on.
  EXPECT_EQ(Panel().GetDlgItem(kIdConnect).GetWindowText(), L"&Disconnect");
  // While data is being read the button already says Disconnect but stays off; Stop has to come
  // first.
  EXPECT_FALSE(Enabled(kIdConnect));
  EXPECT_FALSE(Enabled(kIdRun));
  EXPECT_FALSE(Enabled(kIdPort));
  EXPECT_TRUE(Enabled(kIdStop));
  EXPECT_TRUE(Enabled(kIdSave));

  // A key touched on the target turns its label red.
  pty->Inspect([&] { target.keys = 0b10; });
  // Bit 1 stands for position 1, whatever its channel number.
  ASSERT_TRUE(WaitFor([&] {
    return Table().GetCellBackground(TouchCellRow(1), TouchCellColumn(1, kTouchColChannel)) == kRed;
  }));
}

TEST_F(TouchSerialTest, AnEditedThresholdReachesTheTarget) {
  ConnectAndRead();
  // Row 1, column 10 is in the odd half: position 1 * 2 + 1 = 3, threshold column 6 + 4.
  ui::drive::DoubleClickCell(Table(), 1, 10);  // position 3
  ASSERT_TRUE(Table().IsEditing());
  // The editor opens holding the old value, so it is emptied before typing.
  Table().SetEditorText(L"");
  ui::drive::TypeText(Table(), L"300");
  ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
  ui::drive::ClearFocus(rig->dlg());
  ASSERT_TRUE(WaitFor([&] { return Peer([&] { return target.thresholdSets.size(); }) >= 1; }));
  // The condition never holds, so this lets the full 300 ms pass, time for a second frame from the
  // lost focus to show up.
  rig->RunUntil([] { return false; }, 300);
  EXPECT_EQ(Frames(0x03), (std::vector<Bytes>{{0x55, 0x04, 0x03, 0x03, 0x01, 0x2C, 0x29}}));
  // The request carries position 3, but the array is indexed by channel number, here 3 + 3 = 6.
  EXPECT_EQ(g_touchThresholds[6], 300);
  EXPECT_EQ(Cell(3, kTouchColThreshold), L"300");

  // Out of range: the cell is restored and nothing is sent.
  ui::drive::DoubleClickCell(Table(), 0, 4);
  Table().SetEditorText(L"");
  ui::drive::TypeText(Table(), L"70000");
  ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
  EXPECT_EQ(Cell(0, kTouchColThreshold), L"60");
  rig->RunUntil([] { return false; }, 200);
  EXPECT_EQ(Frames(0x03).size(), 1u);
}

TEST_F(TouchSerialTest, AnEditForAChannelTheTargetDoesNotHaveSendsNothing) {
  ConnectAndRead();
  // Row 3 was never filled by this 6-channel target; mark its threshold editable as an earlier, larger target
  // left it.
  Table().SetItemEdit(3, 4);
  ui::drive::DoubleClickCell(Table(), 3, 4);  // position 6
  // The edit mark alone opens the editor; an edit for a position the target does not have is
  // dropped when Enter commits it.
  ASSERT_TRUE(Table().IsEditing());
  ui::drive::TypeText(Table(), L"500");
  ui::drive::PressKey(rig->dlg(), ui::VK_RETURN);
  rig->RunUntil([] { return false; }, 300);
  EXPECT_TRUE(Frames(0x03).empty());
  EXPECT_EQ(rig->dlg().m_bPortOpen, 1);
}

TEST_F(TouchSerialTest, StopRunExportAndDisconnect) {
  ConnectAndRead();
  ASSERT_TRUE(Click(kIdStop));
  EXPECT_TRUE(Enabled(kIdConnect));
  EXPECT_TRUE(Enabled(kIdRun));
  EXPECT_FALSE(Enabled(kIdStop));
  ASSERT_TRUE(WaitFor([&] { return Peer([&] { return target.stops; }) == 1; }));
  // Values the stopped target still sends are not taken.
  pty->Inspect([&] {
    // The target goes on sending, so an unchanged cell shows that the panel drops the values and
    // not that none came.
    target.answerWhileStopped = true;
    target.baselines[0] = 999;
  });
  rig->RunUntil([] { return false; }, 400);
  EXPECT_EQ(Cell(0, kTouchColBaseline), L"1500");
  ASSERT_TRUE(Click(kIdRun));
  EXPECT_FALSE(Enabled(kIdConnect));
  ASSERT_TRUE(WaitFor([&] { return Cell(0, kTouchColBaseline) == L"999"; }));
  EXPECT_EQ(Frames(0x04), (std::vector<Bytes>{{0x55, 0x01, 0x04, 0x05}}));
  EXPECT_EQ(Frames(0x05), (std::vector<Bytes>{{0x55, 0x01, 0x05, 0x04}}));

  ASSERT_TRUE(Click(kIdSave));
  std::ifstream in(TouchConfigPath(), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  // Spelled out here rather than built with TouchConfigText, so that an error there cannot hide.
  // Thresholds 60 to 65 have two digits and so get one blank of padding.
  std::string want = "  #define KEY_SEQ       \\\r\n";
  for (int p = 0; p < 6; ++p) want += "  {TS_CH" + std::to_string(3 + p) + " ,  " + std::to_string(60 + p) + " },      \\\r\n";
  EXPECT_EQ(got.str(), want);

  // Connect is off while running, so Stop comes before Disconnect.
  ASSERT_TRUE(Click(kIdStop));
  ASSERT_TRUE(Click(kIdConnect));  // Disconnect
  EXPECT_TRUE(rig->LogHas(L"--> Exiting the connection...", true));
  ASSERT_TRUE(WaitFor([&] { return rig->LogHas(kClosed, true); }));
  EXPECT_EQ(rig->dlg().m_bPortOpen, 0);
  EXPECT_EQ(g_touchEditEnabled, 0);
  EXPECT_EQ(Panel().GetDlgItem(kIdConnect).GetWindowText(), L"&Connect");
  EXPECT_TRUE(Enabled(kIdPort));
  EXPECT_FALSE(Enabled(kIdSave));
  ASSERT_TRUE(WaitFor([&] { return Peer([&] { return target.disconnects; }) == 1; }));
}

TEST_F(TouchSerialTest, HandshakeTimeoutsAndRefusalCloseThePortWithARedLine) {
  // Each row breaks one step of the handshake: no answer from the board, none from the chip, and a
  // refusal by the chip. The two chip rows need the board step to pass first. In all three the
  // port is closed, both timers are gone and Connect can be clicked again.
  const struct {
    const char* what;
    std::function<void()> arrange;
    const wchar_t* line;
  } kRows[] = {
      {"board silent", [&] { target.AddFault({Fault::Kind::kSilence, touchsim::kKeyBoardAck, 1}); },
       L"--> The debugging board did not answer. The serial port is closed."},
      {"chip silent", [&] { target.AddFault({Fault::Kind::kSilence, touchsim::kKeyChipAck, 1}); },
       L"--> The target chip did not answer. The serial port is closed."},
      {"chip refuses", [&] { target.chipPresent = false; },
       L"--> The target chip cannot be connected. Please check the hardware connection or application software "
       L"Settings!"},
  };
  for (const auto& row : kRows) {
    pty->Inspect(row.arrange);
    ASSERT_TRUE(Click(kIdConnect)) << row.what;
    ASSERT_TRUE(WaitFor([&] { return rig->LogHas(row.line, true); }, 4000)) << row.what;
    EXPECT_EQ(rig->dlg().m_bPortOpen, 0) << row.what;
    EXPECT_FALSE(rig->dlg().IsTimerSet(TIMER_TOUCH_LINK)) << row.what;
    EXPECT_FALSE(rig->dlg().IsTimerSet(TIMER_TOUCH_POLL)) << row.what;
    EXPECT_TRUE(Enabled(kIdConnect)) << row.what;
    EXPECT_FALSE(Enabled(kIdStop)) << row.what;
    // The next row starts with the target at its board stage again.
    pty->Inspect([&] {
      target.chipPresent = true;
      target.ResetLink();
    });
  }
}

TEST_F(TouchSerialTest, APortThatCannotBeOpenedLeavesThePanelIdleAndTheNextConnectWorks) {
  // The rig's home folder has no such file, so opening fails with the system's own text for a
  // missing file.
  const std::string device = rig->home.path() + "/ttyUSB9";
  rig->WriteComPortMap("COM7=" + device + "\n");
  // Has to be set before the click, because the box comes up while the click is being handled.
  rig->answer.ExpectBox(L"Failed to open the serial port.");
  ASSERT_TRUE(Click(kIdConnect));
  EXPECT_TRUE(rig->LogHas(L"--> COM7 (" + platform::Utf8ToWide(device) + L") cannot be opened: No such file or directory",
                          true));
  EXPECT_EQ(rig->answer.boxes().size(), 1u);
  EXPECT_EQ(rig->dlg().m_bPortOpen, 0);
  EXPECT_EQ(g_touchSerialActive, 0);
  EXPECT_EQ(g_touchSerialRunning, 0);
  EXPECT_FALSE(rig->dlg().IsTimerSet(TIMER_TOUCH_LINK));
  EXPECT_EQ(Panel().GetDlgItem(kIdConnect).GetWindowText(), L"&Connect");
  EXPECT_TRUE(Enabled(kIdConnect));
  EXPECT_TRUE(Enabled(kIdPort));
  EXPECT_FALSE(Enabled(kIdRun));
  EXPECT_FALSE(Enabled(kIdStop));
  EXPECT_FALSE(Enabled(kIdSave));
  EXPECT_EQ(Peer([&] { return target.connects; }), 0);

  // The changed map counts at the next connect, without a restart of the window.
  rig->WriteComPortMap("COM7=" + pty->SlavePath() + "\n");
  ConnectAndRead();
}

TEST_F(TouchSerialTest, BadFramesAreDroppedAndTheLinkGoesOn) {
  ConnectAndRead();
  // Done in one Inspect, so target.polls cannot move on between reading it and placing the faults
  // on the next two polls.
  pty->Inspect([&] {
    target.baselines[2] = 1111;
    // The next poll's burst: its last frame with a bad check byte, then one with a byte lost, then garbage.
    target.AddFault({Fault::Kind::kBadCheck, touchsim::kKeyPoll, target.polls + 1});
    target.AddFault({Fault::Kind::kLoseByte, touchsim::kKeyPoll, target.polls + 2});
    // 0x00 and 0x13 are no headers, 0xAA 0xFF has a LEN above 250 and 0x7F is a type below 0x80,
    // so each is dropped at once and the parser is back at its start.
    target.SendRaw({0x00, 0xAA, 0xFF, 0x13, 0xAA, 0x02, 0x7F});
  });
  ASSERT_TRUE(WaitFor([&] { return Cell(2, kTouchColBaseline) == L"1111"; }));
  // A second change, to see that values still get through after the first one has arrived.
  pty->Inspect([&] { target.baselines[2] = 2222; });
  ASSERT_TRUE(WaitFor([&] { return Cell(2, kTouchColBaseline) == L"2222"; }));
  EXPECT_EQ(rig->dlg().m_bPortOpen, 1);
}

TEST_F(TouchSerialTest, AHangUpEndsTheLink) {
  ConnectAndRead();
  pty->HangUp();
  ASSERT_TRUE(WaitFor([&] { return rig->LogHas(kClosed, true); }));
  EXPECT_EQ(rig->dlg().m_bPortOpen, 0);
  EXPECT_FALSE(rig->dlg().IsTimerSet(TIMER_TOUCH_POLL));
  EXPECT_EQ(g_touchEditEnabled, 0);
  rig->RunUntil([] { return false; }, 400);  // no box from polls on the closed port
  EXPECT_TRUE(rig->answer.boxes().empty());
  EXPECT_TRUE(Enabled(kIdConnect));
}

TEST_F(TouchSerialTest, LeavingTheModeSendsTheDisconnectAndClosesThePort) {
  ConnectAndRead();
  // The mode is left while polling, and the port is closed by the time the menu choice returns.
  // The disconnect request may reach the target a little later, hence the wait at the end.
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig->dlg(), ID_MODE_ISP));
  EXPECT_EQ(rig->dlg().m_bPortOpen, 0);
  EXPECT_EQ(g_touchSerialActive, 0);
  EXPECT_FALSE(rig->dlg().IsTimerSet(TIMER_TOUCH_POLL));
  ASSERT_TRUE(WaitFor([&] { return Peer([&] { return target.disconnects; }) == 1; }));
}

}  // namespace
