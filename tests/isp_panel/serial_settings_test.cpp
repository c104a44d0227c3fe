// The modal serial settings dialog, opened from the ISP panel, on pseudo-terminal ports: what it shows, the port
// button, and every change going straight into the main dialog whether it ends with OK or Cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/settings.h"
#include "device/serial_port.h"
#include "engine/isp_state.h"
#include "panels/uart_com_set_dlg.h"
#include "panels/updata_mode_dlg.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"

namespace window_test {
namespace {

// Each test sets members of the main dialog, drives the settings dialog through Run, and then
// reads the same members back to see what the dialog wrote. The window and its ports are built
// anew for each test.
class SerialSettings : public ::testing::Test {
 protected:
  SerialSettings()
      : rig(Options(platform::kLangChinese,
                    "COM7=" + pty7.SlavePath() + "\nCOM12=" + pty12.SlavePath() + "\n")) {}
  // A hook left behind would hold references to the finished Run call, so it is cleared here as
  // well in case Run was left early.
  ~SerialSettings() override { ui::drive::SetModalHook(nullptr); }

  CFlashdeskDlg& d() { return rig.dlg(); }
  // Opens the dialog from the ISP panel and runs body in it; body ends it (a failed body is cancelled).
  void Run(std::function<void(ui::Dialog&)> body) {
    bool ran = false;
    // The hook is installed before the command is sent, because the dialog is modal and the test
    // gets control inside it only through this callback. A failed ASSERT in body returns from body
    // alone, so the dialog is still modal afterwards and has to be ended here, or the command
    // would not return.
    ui::drive::SetModalHook([&](ui::Dialog& dlg) {
      ran = true;
      body(dlg);
      if (dlg.IsModal()) dlg.EndDialog(ui::IDCANCEL);
    });
    rig.isp().SendCommand(1015);  // the panel's hidden "串口设置"
    ui::drive::SetModalHook(nullptr);
    // Without this check a command that opened no dialog would pass, since none of the
    // expectations in body would have run.
    EXPECT_TRUE(ran);
  }
  static int IndexOf(ui::Dialog& dlg, const std::wstring& name) {
    return dlg.GetDlgItem(1000).FindStringExact(-1, name);
  }

  // Members are built in declaration order, and the constructor reads both slave paths to make the
  // port map for rig. The chips must therefore stay above the peers, and the peers above rig.
  chipsim::BootloaderChip chip7{chipsim::ChipConfig{}}, chip12{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty7{chip7}, pty12{chip12};
  WindowRig rig;
};

TEST_F(SerialSettings, ShowsTheMainDialogsSelectionsAndThePortState) {
  d().m_nPortSel = 1;
  d().m_nUpgradeBaudSel = 4;
  d().m_bCalibrateRc = 1;
  // This number fits neither port. The check after the dialog shows that opening it derives the
  // port number from the selected name again, even when it ends with Cancel.
  d().m_nPort = 99;
  Run([&](ui::Dialog& dlg) {
    EXPECT_EQ(dlg.GetWindowText(), L"串口设置");
    ui::Control ports = dlg.GetDlgItem(1000);
    EXPECT_GE(IndexOf(dlg, L"COM7"), 0);
    EXPECT_GE(IndexOf(dlg, L"COM12"), 0);
    EXPECT_EQ(ports.GetCurSel(), 1);
    EXPECT_EQ(dlg.GetDlgItem(1005).GetCurSel(), 4);
    EXPECT_EQ(dlg.GetDlgItem(1005).GetLBText(0), L"AUTO");
    EXPECT_EQ(dlg.GetDlgItem(1017).GetCheck(), 1);
    EXPECT_EQ(dlg.GetDlgItem(1015).GetWindowText(), L"打开串口");
    EXPECT_EQ(dlg.GetDlgItem(1020).GetIcon(), 148);
    // Control 1006 is checked only for being hidden, while the other four must be disabled as
    // well.
    for (int id : {1001, 1002, 1003, 1004, 1006}) EXPECT_FALSE(dlg.GetDlgItem(id).IsShown()) << id;
    for (int id : {1001, 1002, 1003, 1004}) EXPECT_FALSE(dlg.GetDlgItem(id).IsWindowEnabled()) << id;
    dlg.EndDialog(ui::IDCANCEL);
  });
  EXPECT_EQ(d().m_nPort, PortNumberOfName(d().m_portNames[1]));
  EXPECT_EQ(d().m_bPortConfigured, 1);
}

TEST_F(SerialSettings, PortButtonOpensAndClosesWithItsLogLines) {
  d().m_nPortSel = 0;
  d().m_nBaud = 19200;
  Run([&](ui::Dialog& dlg) {
    const int i = IndexOf(dlg, L"COM12");
    ASSERT_TRUE(ui::drive::SelectByUser(dlg.GetDlgItem(1000), i));
    ASSERT_TRUE(ui::drive::Click(dlg.GetDlgItem(1015)));
    EXPECT_TRUE(d().m_serialPort.IsOpen());
    EXPECT_EQ(d().m_serialPort.PortNumber(), 12u);
    EXPECT_EQ(dlg.GetDlgItem(1015).GetWindowText(), L"关闭串口");
    EXPECT_EQ(dlg.GetDlgItem(1020).GetIcon(), 147);
    EXPECT_TRUE(rig.LogHas(L"--> 串口打开！", false));
    // The dialog ends with the port still open, which is the starting state the next Run needs.
    dlg.EndDialog(ui::IDOK);
  });
  // Opened again with the port open.
  Run([&](ui::Dialog& dlg) {
    EXPECT_EQ(dlg.GetDlgItem(1015).GetWindowText(), L"关闭串口");
    EXPECT_EQ(dlg.GetDlgItem(1020).GetIcon(), 147);
    ASSERT_TRUE(ui::drive::Click(dlg.GetDlgItem(1015)));
    EXPECT_FALSE(d().m_serialPort.IsOpen());
    EXPECT_EQ(d().m_bPortOpen, 0);
    EXPECT_EQ(dlg.GetDlgItem(1015).GetWindowText(), L"打开串口");
    EXPECT_EQ(dlg.GetDlgItem(1020).GetIcon(), 148);
    EXPECT_TRUE(rig.LogHas(L"--> 串口关闭！", true));
    // At once again: the closed session's reader is gone, the port opens.
    ASSERT_TRUE(ui::drive::Click(dlg.GetDlgItem(1015)));
    EXPECT_TRUE(d().m_serialPort.IsOpen());
    dlg.EndDialog(ui::IDCANCEL);
  });
  // The last click left the port open, so it is closed before the fixture takes down the window
  // and the pseudo-terminals.
  d().CloseSerialPort();
}

TEST_F(SerialSettings, AFailedOpenChangesNothingHere) {
  Run([&](ui::Dialog& dlg) {
    ASSERT_TRUE(ui::drive::SelectByUser(dlg.GetDlgItem(1000), IndexOf(dlg, L"COM7")));
    // The port is selected while its map entry is still good, and only then is the entry pointed
    // at a missing path. The failure thus comes from opening the device and not from choosing the
    // port.
    rig.WriteComPortMap("COM7=" + rig.home.path() + "/gone\n");  // the device left
    d().m_log.Clear();
    // The answer has to be registered before the click, because the box appears while the click is
    // being handled.
    rig.answer.ExpectBox(L"打开串口失败。");
    ASSERT_TRUE(ui::drive::Click(dlg.GetDlgItem(1015)));
    EXPECT_EQ(dlg.GetDlgItem(1015).GetWindowText(), L"打开串口");
    EXPECT_EQ(dlg.GetDlgItem(1020).GetIcon(), 148);
    EXPECT_EQ(d().m_bPortOpen, 0);
    const std::wstring gone = platform::Utf8ToWide(rig.home.path() + "/gone");
    EXPECT_EQ(rig.Log(), (std::vector<LogLine>{{L"--> COM7（" + gone + L"）无法打开：No such file or directory", true}}))
        << "the reason beside the box, and nothing else";
    dlg.EndDialog(ui::IDOK);
  });
}

TEST_F(SerialSettings, CancelKeepsEveryChangeAndNothingIsSaved) {
  const std::string settings = SettingsFilePath();
  // Any file from earlier is removed first, so its existence at the end could only mean that this
  // test caused a save. Removing a file that is not there is no error.
  std::filesystem::remove(settings);
  Run([&](ui::Dialog& dlg) {
    ASSERT_TRUE(ui::drive::SelectByUser(dlg.GetDlgItem(1000), IndexOf(dlg, L"COM12")));
    ASSERT_TRUE(ui::drive::SelectByUser(dlg.GetDlgItem(1005), 7));
    // The click toggles the box, so the 0 expected below relies on the flag having started as 1.
    ASSERT_TRUE(ui::drive::Click(dlg.GetDlgItem(1017)));
    dlg.EndDialog(ui::IDCANCEL);
  });
  EXPECT_EQ(d().m_nPort, 12);
  EXPECT_EQ(d().m_portNames[static_cast<std::size_t>(d().m_nPortSel)], L"COM12");
  EXPECT_EQ(d().m_nUpgradeBaudSel, 7);
  EXPECT_EQ(d().m_bCalibrateRc, 0);
  EXPECT_FALSE(std::filesystem::exists(settings));
}

TEST_F(SerialSettings, HiddenListsWriteTheirCodes) {
  struct Row {
    int id, index;
    std::function<bool(CFlashdeskDlg&)> check;
  };
  // Rows run in order on one dialog, and lists with two rows use different indices. For 1001,
  // index 8 must give 115200 and index 0 must then replace it with 600, so a leftover value cannot
  // pass.
  const Row rows[] = {
      {1001, 8, [](CFlashdeskDlg& m) { return m.m_nBaudSel == 8 && m.m_nBaud == 115200; }},
      {1001, 0, [](CFlashdeskDlg& m) { return m.m_nBaudSel == 0 && m.m_nBaud == 600; }},
      {1002, 1, [](CFlashdeskDlg& m) { return m.m_nParitySel == 1 && m.m_cParity == 'O'; }},
      {1002, 2, [](CFlashdeskDlg& m) { return m.m_nParitySel == 2 && m.m_cParity == 'E'; }},
      {1003, 2, [](CFlashdeskDlg& m) { return m.m_nDataBitsSel == 2 && m.m_nDataBits == 6; }},
      {1004, 1, [](CFlashdeskDlg& m) { return m.m_nStopBitsSel == 1 && m.m_nStopBits == 2; }},
      {1006, 1, [](CFlashdeskDlg& m) { return m.m_nWriteTypeSel == 1 && g_writeType == 0x2B; }},
      {1006, 2, [](CFlashdeskDlg& m) { return m.m_nWriteTypeSel == 2 && g_writeType == 0x04; }},
  };
  Run([&](ui::Dialog& dlg) {
    for (const Row& r : rows) {
      dlg.GetDlgItem(r.id).SetCurSel(r.index);
      // The change notification is sent explicitly after the selection is set in code, following
      // the Win32 convention that only a user's choice sends it.
      dlg.SendCommand(r.id, ui::CBN_SELCHANGE);
      EXPECT_TRUE(r.check(d())) << r.id << " index " << r.index;
    }
    dlg.EndDialog(ui::IDOK);
  });
  // The codes beyond the offered lists.
  EXPECT_EQ(UartSettingsBaud(9), 256000);
  EXPECT_EQ(UartSettingsBaud(10), 460800);
  EXPECT_EQ(UartSettingsBaud(11), 921600);
  // Index 12 gives the same rate as 11, and 13 is the first index past the table, where the result
  // is 0.
  EXPECT_EQ(UartSettingsBaud(12), 921600);
  EXPECT_EQ(UartSettingsBaud(13), 0);
  EXPECT_EQ(UartSettingsWriteType(0), 0x28);
  EXPECT_EQ(UartSettingsParity(0), 'N');
}

TEST_F(SerialSettings, DropDownRefillsOnlyAfterTheDevicesChanged) {
  chipsim::BootloaderChip chip3{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty3(chip3);
  Run([&](ui::Dialog& dlg) {
    ui::Control ports = dlg.GetDlgItem(1000);
    ASSERT_TRUE(ui::drive::SelectByUser(ports, IndexOf(dlg, L"COM12")));
    // COM3 replaces COM7 in the map while COM12 stays, so one new name and one removed name show
    // whether the list was filled again.
    rig.WriteComPortMap("COM3=" + pty3.SlavePath() + "\nCOM12=" + pty12.SlavePath() + "\n");
    ASSERT_TRUE(ui::drive::OpenDropDown(ports));
    EXPECT_EQ(IndexOf(dlg, L"COM3"), -1) << "no device change, no refill";
    EXPECT_EQ(ports.GetCurSel(), IndexOf(dlg, L"COM12"));
    // The test raises the flag itself in place of a device notification. The drop-down refills the
    // list, moves the selection to index 0 and clears the flag, so the next opening does not
    // refill again.
    d().m_bPortListChanged = 1;
    ASSERT_TRUE(ui::drive::OpenDropDown(ports));
    EXPECT_GE(IndexOf(dlg, L"COM3"), 0);
    EXPECT_EQ(IndexOf(dlg, L"COM7"), -1);
    EXPECT_EQ(ports.GetCurSel(), 0);
    EXPECT_EQ(d().m_bPortListChanged, 0);
    dlg.EndDialog(ui::IDOK);
  });
}

TEST_F(SerialSettings, OkRefreshesTheMainDialogsControlsCancelDoesNot) {
  d().m_strFilePath = L"/tmp/x.hex";  // a member not yet shown in its edit
  // OK is clicked here, where other tests call EndDialog directly, so that the dialog's own OK
  // handling runs. Cancel is likewise sent as a command below.
  Run([&](ui::Dialog& dlg) { ASSERT_TRUE(ui::drive::Click(dlg.GetDlgItem(ui::IDOK))); });
  EXPECT_EQ(d().m_strFilePath, L"还没有选择文件！") << "after OK the main dialog takes its controls' values";
  // The first run has overwritten the member, so it is set again to give Cancel a value that could
  // be lost.
  d().m_strFilePath = L"/tmp/x.hex";
  Run([&](ui::Dialog& dlg) { dlg.SendCommand(ui::IDCANCEL); });
  EXPECT_EQ(d().m_strFilePath, L"/tmp/x.hex");
}

}  // namespace
}  // namespace window_test
