// The ISP panel in the main window: its port list with "USB" while the programmer is present, the road of each
// button, the refusals before a run, the port button on a pseudo-terminal, and the target-power button against
// the simulated programmer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/settings.h"
#include "device/device_errors.h"
#include "device/hid_presence.h"
#include "device/serial_port.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "panels/updata_mode_dlg.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"

namespace window_test {
namespace {

using ui::drive::Click;
using ui::drive::SelectByUser;

// Two COM ports on pseudo-terminals (COM12 sorts after COM7), the window in English.
class IspPanel : public ::testing::Test {
 protected:
  // The port map is built from the terminals' paths, so both terminals must already exist when the
  // rig is constructed.
  explicit IspPanel(bool programmer = false)
      : rig(Options(platform::kLangEnglish,
                    "COM7=" + pty7.SlavePath() + "\nCOM12=" + pty12.SlavePath() + "\n", programmer)) {}

  CFlashdeskDlg& d() { return rig.dlg(); }
  ui::Control Ctl(int id) { return rig.isp().GetDlgItem(id); }
  ui::Control Ports() { return Ctl(1003); }
  int IndexOf(const std::wstring& name) { return Ports().FindStringExact(-1, name); }
  // Picks an entry as a user would, so the selection handler runs. A failed ASSERT here leaves
  // only this helper; the calling test goes on.
  void Choose(const std::wstring& name) {
    const int i = IndexOf(name);
    ASSERT_GE(i, 0) << platform::WideToUtf8(name);
    ASSERT_TRUE(SelectByUser(Ports(), i));
  }

  // The order of these members matters: each terminal refers to its chip, and the rig uses the
  // terminals' paths. Destruction runs the other way, so the window goes before the ports it may
  // hold open.
  chipsim::BootloaderChip chip7{chipsim::ChipConfig{}}, chip12{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty7{chip7}, pty12{chip12};
  WindowRig rig;
};

class IspPanelWithProgrammer : public IspPanel {
 protected:
  IspPanelWithProgrammer() : IspPanel(true) {}
  // Asks the simulated programmer for its own state, so a test can tell a real switch of the power
  // from a mere change of caption in the window.
  bool Powered() {
    return rig.programmer->WithState([](sim::ProgrammerState& s) { return s.powered; });
  }
};

TEST_F(IspPanel, SetUpListsTheComPortsWithoutUsb) {
  ASSERT_GE(IndexOf(L"COM7"), 0);
  // A plain comparison of the names would put COM12 before COM7, so this holds only if the order
  // follows the port numbers.
  EXPECT_LT(IndexOf(L"COM7"), IndexOf(L"COM12"));
  EXPECT_EQ(IndexOf(L"USB"), -1);
  EXPECT_EQ(Ports().GetCount(), d().m_nPortCount);
  EXPECT_EQ(d().m_bCalibrateRc, 1);
  EXPECT_EQ(Ctl(1043).GetIcon(), 148);
  EXPECT_EQ(Ctl(1044).GetWindowText(), L"Open");
  EXPECT_FALSE(Ctl(1037).IsWindowEnabled());
}

TEST_F(IspPanelWithProgrammer, UsbEntryEnablesThePowerButtonAndTheFirmwareStore) {
  ASSERT_EQ(IndexOf(L"USB"), Ports().GetCount() - 1) << "\"USB\" comes after the COM ports";
  Choose(L"USB");
  // Port number 0 stands for the USB entry, while m_nPortSel holds its index in the list. The two
  // are separate values, and both are checked after each choice.
  EXPECT_EQ(d().m_nPort, 0);
  EXPECT_EQ(d().m_nPortSel, IndexOf(L"USB"));
  EXPECT_TRUE(Ctl(1037).IsWindowEnabled());
  EXPECT_TRUE(Ctl(1039).IsWindowEnabled());
  EXPECT_TRUE(ui::drive::MenuItemState(d(), ID_FIRMWARE_MANAGER).enabled);

  // Going back to a COM port must take away what the USB entry enabled: both buttons and the menu
  // item.
  Choose(L"COM12");
  EXPECT_EQ(d().m_nPort, 12);
  EXPECT_EQ(d().m_nPortSel, IndexOf(L"COM12"));
  EXPECT_FALSE(Ctl(1037).IsWindowEnabled());
  EXPECT_FALSE(Ctl(1039).IsWindowEnabled());
  EXPECT_FALSE(ui::drive::MenuItemState(d(), ID_FIRMWARE_MANAGER).enabled);
  // The file is read back without closing the window first, so the user's choice must have been
  // saved when it was made.
  const SettingsRecord saved = LoadSettingsFile(SettingsFilePath(), d().m_nPortCount, std::nullopt);
  EXPECT_EQ(saved.port, 12);
  EXPECT_EQ(saved.portIndex, IndexOf(L"COM12"));
}

TEST_F(IspPanel, EveryDropDownRefillsTheListAndTakesTheFirstEntryWithoutSaving) {
  Choose(L"COM12");
  // The record saved for COM12 is the yardstick: after the drop-down it must still be the same,
  // although the dialog's own port has moved to entry 0.
  const SettingsRecord before = LoadSettingsFile(SettingsFilePath(), d().m_nPortCount, std::nullopt);
  chipsim::BootloaderChip chip3{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty3(chip3);
  // COM12 stays in the new map on purpose. The selection still falls to entry 0, which shows that
  // a refill does not look for the port chosen before.
  rig.WriteComPortMap("COM3=" + pty3.SlavePath() + "\nCOM12=" + pty12.SlavePath() + "\n");
  ASSERT_TRUE(ui::drive::OpenDropDown(Ports()));
  EXPECT_GE(IndexOf(L"COM3"), 0);
  EXPECT_EQ(IndexOf(L"COM7"), -1);
  EXPECT_EQ(Ports().GetCurSel(), 0);
  EXPECT_EQ(d().m_nPortSel, 0);
  // The expected number is taken from the text of entry 0, so the test does not depend on which
  // port the refilled list puts first.
  EXPECT_EQ(d().m_nPort, PortNumberOfName(Ports().GetLBText(0)));
  EXPECT_EQ(LoadSettingsFile(SettingsFilePath(), d().m_nPortCount, std::nullopt), before);
}

TEST_F(IspPanel, ASelectionRefillsOnlyAfterTheDevicesChanged) {
  chipsim::BootloaderChip chip3{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty3(chip3);
  // The map changes behind the window's back. Until m_bPortListChanged is set, the list keeps its
  // old entries, and COM12 can be chosen although the map no longer has it.
  rig.WriteComPortMap("COM3=" + pty3.SlavePath() + "\nCOM7=" + pty7.SlavePath() + "\n");
  Choose(L"COM12");  // the list is as it was
  EXPECT_EQ(d().m_nPort, 12);
  d().m_bPortListChanged = 1;
  // COM7 is looked up in the old list, but the handler refills before it takes the choice. The
  // flag is used up by that refill, and COM12 is gone afterwards.
  Choose(L"COM7");  // refilled first: entry 0 is taken
  EXPECT_EQ(d().m_bPortListChanged, 0);
  EXPECT_EQ(IndexOf(L"COM12"), -1);
  EXPECT_EQ(d().m_nPortSel, 0);
  EXPECT_EQ(d().m_nPort, PortNumberOfName(Ports().GetLBText(0)));
}

TEST_F(IspPanel, ReturnPressesNothing) {
  Choose(L"COM7");
  // The focus is on the Program button, where a Return treated as a press would show itself by a
  // box.
  ui::drive::Focus(Ctl(1033));
  ui::drive::PressKey(rig.isp(), ui::VK_RETURN);
  EXPECT_TRUE(rig.answer.boxes().empty()) << "Program would have asked for a file";
  EXPECT_EQ(g_ispState, ISP_IDLE);
}

TEST_F(IspPanel, OpenPortButtonOpensAndClosesThePort) {
  Choose(L"COM7");
  d().m_nBaud = 9600;
  rig.isp().SendCommand(1044);  // hidden in the template; its handler still serves
  EXPECT_TRUE(d().m_serialPort.IsOpen());
  EXPECT_EQ(d().m_serialPort.PortNumber(), 7u);
  EXPECT_EQ(Ctl(1043).GetIcon(), 147);
  EXPECT_EQ(Ctl(1044).GetWindowText(), L"Close");
  EXPECT_TRUE(rig.LogHas(L"--> The serial port is open!", false));
  // The same command closes the port, as the handler goes by whether the port is open now.
  rig.isp().SendCommand(1044);
  EXPECT_FALSE(d().m_serialPort.IsOpen());
  EXPECT_EQ(d().m_bPortOpen, 0);
  EXPECT_EQ(Ctl(1043).GetIcon(), 148);
  EXPECT_EQ(Ctl(1044).GetWindowText(), L"Open");
  EXPECT_TRUE(rig.LogHas(L"--> Serial port closed!", true));
}

TEST_F(IspPanel, ProgramOverComClosesAnOpenPortFirst) {
  Choose(L"COM7");
  rig.isp().SendCommand(1044);
  ASSERT_TRUE(d().m_serialPort.IsOpen());
  // A value other than 0, so that the check below can see the press reset it.
  d().m_byToolQuery = 2;
  rig.answer.ExpectBox(L"Please select a file first.");  // the starter refuses: no file chosen
  ASSERT_TRUE(Click(Ctl(1033)));
  EXPECT_TRUE(rig.LogHas(L"--> Serial port closed!", true));
  EXPECT_EQ(d().m_byToolQuery, 0);
  // Compared with the flag and not with a fixed text: caption and flag must agree, whichever state
  // the refused start leaves behind.
  EXPECT_EQ(Ctl(1044).GetWindowText(), d().m_bPortOpen ? L"Close" : L"Open");
  EXPECT_EQ(g_checkRequested, 0);
}

// Walks through the refusals one after another. Each condition is undone before the next one is
// set up, since an earlier refusal would otherwise hide the later one. The boxes add up over the
// whole test, which is why the count stays at 2 where a press must be silent.
TEST_F(IspPanel, RefusalsBeforeAnyRun) {
  Choose(L"COM7");
  // No current chip: nothing at all.
  const int key = d().MCU_type_index;
  d().MCU_type_index = 0xFFFF;
  ASSERT_TRUE(Click(Ctl(1033)));
  ASSERT_TRUE(Click(Ctl(1035)));
  EXPECT_TRUE(rig.answer.boxes().empty());
  d().MCU_type_index = key;

  // An encrypted file: chosen on another port, then a programmer box too old.
  d().m_bZkbFile = 1;
  // Any index other than the current selection will do here; the next step makes the two equal, so
  // that the press gets as far as the version check.
  d().m_nZkbQueryPortSel = d().m_nPortSel + 1;
  rig.answer.ExpectBox(L"Please reload the encrypted file!");
  ASSERT_TRUE(Click(Ctl(1033)));
  d().m_nZkbQueryPortSel = d().m_nPortSel;
  // 515 is just below the V51.6 that the box asks for, so this tests the edge of the version
  // check.
  d().m_nToolVersion = 515;
  rig.answer.ExpectBox(L"Please upgrade the downloader firmware first. The firmware version must be V51.6 or above!");
  ASSERT_TRUE(Click(Ctl(1033)));
  ASSERT_EQ(rig.answer.boxes().size(), 2u);
  for (const auto& b : rig.answer.boxes()) {
    EXPECT_EQ(b.caption, L"Tip");
    EXPECT_EQ(b.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
  }
  d().m_bZkbFile = 0;

  // A port failure still pending with the port closed: it is cleared and nothing starts.
  g_serialError = true;
  ASSERT_TRUE(Click(Ctl(1033)));
  // The press itself uses up the pending failure, and the unchanged box count shows that it does
  // so without a message.
  EXPECT_FALSE(g_serialError);
  EXPECT_EQ(rig.answer.boxes().size(), 2u);

  // Check without a program file.
  rig.answer.ExpectBox(L"Please select the program file to be verified first.");
  ASSERT_TRUE(Click(Ctl(1035)));
  EXPECT_EQ(rig.answer.boxes().back().caption, L"");
  EXPECT_EQ(g_ispState, ISP_IDLE);
  EXPECT_FALSE(d().m_serialPort.IsOpen());
}

TEST_F(IspPanelWithProgrammer, BothRoadsTakeTheChipsKeyFirst) {
  const McuPtr chip = FindMcuByTypeIndex(d().m_mcuList, static_cast<std::uint16_t>(d().MCU_type_index));
  ASSERT_TRUE(chip);
  const TeaKey key = MakeMcuTeaKey(*chip);
  for (const wchar_t* entry : {L"COM7", L"USB"}) {
    // The marker 0xEE shows which bytes a press writes. Bytes 0 to 11 must come from key bytes 4
    // to 15, bytes 12 to 15 must keep the marker, and byte 16 must become 0. Filling again in each
    // round keeps the first road's result from passing for the second's.
    std::fill(std::begin(d().m_mcuKey), std::end(d().m_mcuKey), 0xEE);
    Choose(entry);
    // Whatever box the run may raise is let through, as only the key is of interest here.
    rig.answer.AllowAnyBox();
    ASSERT_TRUE(Click(Ctl(1033)));
    // A USB run works on its own thread, so it must have ended before the key is read and the next
    // round fills it again.
    d().m_updataModeDlg.m_usbRun.WaitIdle();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(d().m_mcuKey[i], key[static_cast<std::size_t>(i) + 4]) << i;
    for (int i = 12; i < 16; ++i) EXPECT_EQ(d().m_mcuKey[i], 0xEE) << i;
    EXPECT_EQ(d().m_mcuKey[16], 0);
  }
}

TEST_F(IspPanel, EraseChipAndTheHiddenSerialControls) {
  // The two presses check both directions: the first sets the flag and the second clears it.
  ASSERT_TRUE(Click(Ctl(1063)));
  EXPECT_EQ(flash_all_erase_en, 1);
  ASSERT_TRUE(Click(Ctl(1063)));
  EXPECT_EQ(flash_all_erase_en, 0);
  Ctl(1040).SetCurSel(6);
  // Setting the control from code is followed by the command a user's action would bring, because
  // the handler is what copies the control's state into the dialog.
  rig.isp().SendCommand(1040, ui::CBN_SELCHANGE);
  EXPECT_EQ(d().m_nUpgradeBaudSel, 6);
  Ctl(1041).SetCheck(0);
  rig.isp().SendCommand(1041);
  EXPECT_EQ(d().m_bCalibrateRc, 0);
}

// --- target power ---

TEST_F(IspPanelWithProgrammer, PowerButtonSwitchesTheTargetOnAndOff) {
  Choose(L"USB");
  // The window may hold handles of its own, so the count before the first press is the reference,
  // not zero.
  const int handles = sim::HidBus::Instance().OpenHandleCount(*rig.programmer);  // the window's own search
  ASSERT_TRUE(Click(Ctl(1037)));
  EXPECT_TRUE(Powered());
  // The caption names what the next press will do, so it reads OFF while the target is powered.
  EXPECT_EQ(Ctl(1037).GetWindowText(), L"Power &OFF");
  EXPECT_EQ(Ctl(1037).GetIcon(), 147);
  EXPECT_TRUE(rig.LogHas(L"--> The target is powered on.", false));

  ASSERT_TRUE(Click(Ctl(1037)));
  EXPECT_FALSE(Powered());
  EXPECT_EQ(Ctl(1037).GetWindowText(), L"Power &ON");
  EXPECT_EQ(Ctl(1037).GetIcon(), 148);
  EXPECT_TRUE(rig.LogHas(L"--> The target is powered off.", false));
  EXPECT_TRUE(rig.programmer->ProtocolErrors().empty());
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*rig.programmer), handles) << "each press closes its link";
}

TEST_F(IspPanelWithProgrammer, PowerButtonKeepsItsCaptionWhenNothingWasSwitched) {
  Choose(L"USB");
  struct Case {
    const char* what;
    std::function<void(sim::SimProgrammer&)> arrange;
    LogLine line;
  };
  const Case cases[] = {
      {"no programmer",
       [](sim::SimProgrammer& p) { sim::HidBus::Instance().Unplug(p); },
       {L"--> No ZEMRIK Tool was found.", true}},
      {"cannot be opened",
       [](sim::SimProgrammer& p) { sim::HidBus::Instance().FailOpen(p, true); },
       {L"--> Failed to open the ZEMRIK Tool.", true}},
      {"switch refused",
       // The query reads status 6 as "not powered" and the voltage as 0.06 V; the switch's status 6 is an error.
       [](sim::SimProgrammer& p) { p.InjectStatus(sim::cmd::kPower, 6, 3); },
       {L"--> Operation failed, " + platform::Utf8ToWide(zk::DeviceErrorText(6)), true}},
  };
  // Every case gets a reset bus, a new programmer and an empty log, so an unplugged device, a
  // failing open or an injected status cannot reach the next case.
  for (const Case& c : cases) {
    sim::HidBus::Instance().Reset();
    rig.programmer = std::make_shared<sim::SimProgrammer>();
    sim::HidBus::Instance().Plug(rig.programmer);
    d().m_log.Clear();
    c.arrange(*rig.programmer);
    ASSERT_TRUE(Click(Ctl(1037))) << c.what;
    // The whole log is compared, so an additional line would fail the case as well as a wrong one.
    EXPECT_EQ(rig.Log(), std::vector<LogLine>{c.line}) << c.what;
    // The caption has no ampersand here, whereas switching off sets "Power &ON". The plain text
    // therefore shows that the handler never touched the caption.
    EXPECT_EQ(Ctl(1037).GetWindowText(), L"Power ON") << c.what;
    EXPECT_EQ(Ctl(1037).GetIcon(), 148) << c.what;
    EXPECT_FALSE(Powered()) << c.what;
  }
}

// --- runs in progress ---

// A stand-in online worker that runs until released (as one still ending after Cancel does).
class HeldWorker {
 public:
  // Keeps the run control busy from construction until Release. The result of Start is kept, so a
  // test can make sure the control accepted the worker before relying on it.
  explicit HeldWorker(UsbRunControl& control) : control_(control) {
    started_ = control_.Start([this] {
      std::unique_lock<std::mutex> lock(mu_);
      // Waiting on the flag and not just on the signal means that a Release coming before the
      // worker gets here is not lost.
      cv_.wait(lock, [this] { return released_; });
    });
  }
  // Release must come before WaitIdle, or the wait would never end. The wait in turn keeps the
  // mutex and the condition variable alive until the worker has finished with them. This also
  // holds when a failed ASSERT leaves the test early.
  ~HeldWorker() {
    Release();
    control_.WaitIdle();
  }
  bool started() const { return started_; }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  UsbRunControl& control_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool started_ = false;
};

TEST_F(IspPanelWithProgrammer, PowerButtonIsRefusedWhileARunOwnsTheTarget) {
  Choose(L"USB");
  {
    HeldWorker worker(d().m_updataModeDlg.m_usbRun);
    ASSERT_TRUE(worker.started());
    ASSERT_TRUE(Ctl(1037).IsWindowEnabled());
    d().m_updataModeDlg.OnBnClickedTargetPower();  // reached even with the button enabled
    EXPECT_FALSE(Powered()) << "no second link may switch the power under the worker";
    EXPECT_EQ(Ctl(1037).GetWindowText(), L"Power ON");
  }
  // The held worker ended with the scope above, so only the serial state is left to refuse this
  // press.
  SetIspState(ISP_SYNC);  // a serial run between its steps
  d().m_updataModeDlg.OnBnClickedTargetPower();
  SetIspState(ISP_IDLE);
  EXPECT_FALSE(Powered());

  // The busy state greys the button; the idle state gives it back as the port list's choice has it.
  d().EnterBusyUi();
  EXPECT_FALSE(Ctl(1037).IsWindowEnabled());
  d().RestoreIdleUi();
  EXPECT_TRUE(Ctl(1037).IsWindowEnabled());
  // With a COM port chosen the button must stay grey after the busy state, so RestoreIdleUi cannot
  // simply enable it; it has to follow the selection.
  Choose(L"COM7");
  d().EnterBusyUi();
  d().RestoreIdleUi();
  EXPECT_FALSE(Ctl(1037).IsWindowEnabled());
  Choose(L"USB");
  ASSERT_TRUE(Click(Ctl(1037)));
  EXPECT_TRUE(Powered()) << "idle again: the button works";
}

TEST_F(IspPanelWithProgrammer, UsbPressWhileThePreviousRunEndsSaysSoAndChangesNothing) {
  Choose(L"USB");
  HeldWorker worker(d().m_updataModeDlg.m_usbRun);
  ASSERT_TRUE(worker.started());
  for (int button : {1033, 1035}) {
    d().m_log.Clear();
    ASSERT_TRUE(Click(Ctl(button))) << button;
    const std::vector<LogLine> log = rig.Log();
    ASSERT_FALSE(log.empty()) << button;
    // Only the last line is compared, so the press may log something before the refusal.
    EXPECT_EQ(log.back(), (LogLine{L"--> The previous run is still ending. Please try again in a moment.", true}))
        << button;
    EXPECT_FALSE(d().GetDlgItem(1010).IsWindowEnabled()) << "no busy state for a run that did not start";
    // Control 1010 still disabled and the Program button still enabled together show that the
    // window stayed idle, and the second round can press its button.
    EXPECT_TRUE(Ctl(1033).IsWindowEnabled());
  }
  EXPECT_TRUE(rig.answer.boxes().empty());
}

TEST_F(IspPanel, CheckThatDidNotStartLeavesTheReceiveFlagAlone) {
  Choose(L"COM7");
  // The path only has to be non-empty to get past the refusal for a missing file name. The file
  // need not exist, because the port refusal ends the press with a single box.
  d().m_strFilePath = L"/nonexistent/chosen.hex";
  d().m_bPortConfigured = 0;
  // Cleared beforehand, so a value of 1 at the end could only come from the refused check.
  d().m_bReceiving = 0;
  rig.answer.ExpectBox(L"Please set the serial port first.");
  ASSERT_TRUE(Click(Ctl(1035)));
  EXPECT_EQ(rig.answer.boxes().size(), 1u);
  EXPECT_EQ(g_ispState, ISP_IDLE);
  EXPECT_EQ(d().m_bReceiving, 0) << "a refused check must not leave the receive path switched on";
}

}  // namespace
}  // namespace window_test
