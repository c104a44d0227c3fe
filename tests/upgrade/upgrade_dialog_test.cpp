// The "ZEMRIK Tool Update" dialog end to end from the main window's menu (offscreen): both roads against the
// simulated ROM bootloader and the simulated programmer, manifests and images from a vsftpd over TLS.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/common_helpers.h"
#include "device/device_settings.h"
#include "device/zemrik_update_intf.h"
#include "panels/touch_mode_dlg.h"
#include "panels/zemrik_tool_upgrade_dialog.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "res/string_ids.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/bootloader/sim_rom_bootloader.h"
#include "tests/sim/programmer/sim_hid_bus.h"
#include "tests/sim/programmer/sim_upgrade.h"
#include "tests/upgrade/update_rig.h"

namespace {

using namespace window_test;
using uptest::Image;

// Drives the update dialog through its modal loop: the menu call returns only after the dialog has
// closed, so a test does its clicking inside a hook that runs while the dialog is open. Manifests,
// images and settings have to be in place before the click that reads them, and box answers and
// file choices are queued ahead of the click that raises them. An update goes on after its click
// returns, so tests wait until the dialog is idle before they look at results. What reached a
// device is then read from the simulators' flash and request logs, not from the dialog's own
// report.
constexpr int kIdPort = 1000, kIdProgress = 1011, kIdCheck = 1015, kIdUpdate = 1075, kIdStatus = 1076;
constexpr int kIdLatest = 1077, kIdCurrent = 1078, kIdSerial = 1080, kIdLocalUpdate = 1083, kIdRefresh = 1084;
constexpr int kBootPort = 4;

bool Enabled(ui::Dialog& d, int id) { return d.GetDlgItem(id).IsWindowEnabled(); }
std::wstring TextOf(ui::Dialog& d, int id) { return d.GetDlgItem(id).GetWindowText(); }

// Finds an entry by its exact text, because its place depends on which serial devices the machine
// has. Gives -1 when the entry is absent; callers pass the result straight on to the selection.
int IndexOf(ui::Dialog& d, const std::wstring& entry) {
  ui::Control c = d.GetDlgItem(kIdPort);
  for (int i = 0; i < c.GetCount(); ++i) {
    if (c.GetLBText(i) == entry) return i;
  }
  return -1;
}

// The main window with the bootloader on COM4, the programmer's upgrade side, and the update server.
class UpgradeDialogTest : public ::testing::Test {
 protected:
  // The port map names two ports: COM4 leads to the simulated bootloader, while COM12 goes to
  // /dev/null and is there only to be listed and sorted.
  UpgradeDialogTest() : rig(Options(platform::kLangEnglish, "COM4=" + boot.SlavePath() + "\nCOM12=/dev/null\n")) {
    ReloadCipherSettings();
    if (ftp.running()) ftp.WriteUpdateServerSettings();
    // Loaded once more after the server's settings were written, so that the dialog works with the
    // loopback server and not with what was loaded a moment before.
    ReloadCipherSettings();
  }
  void SetUp() override {
    // The manifests name images by absolute path, such as /ZemrikTool/fw_103.bin, which only
    // resolves when the server shows its own directory as the root. A skip here leaves out the
    // test body, but TearDown still runs.
    if (!ftp.running() || !ftp.rootIsServerRoot()) GTEST_SKIP() << "vsftpd with its own root needed: " << ftp.error();
  }
  void TearDown() override {
    // The hook set by RunDialog refers to local variables of that call, which are gone by now; it
    // must not be there when another dialog opens.
    ui::drive::SetModalHook(nullptr);
    // Only the USB tests create this object. A programmer that has left the bus after a mode
    // switch must be back before the bus is reset below.
    if (upgrade) upgrade->WaitBack();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boot.Errors().empty()) << boot.Errors().front();
    // The bus is one instance for the whole process; a programmer left plugged in would be found
    // by the next test.
    sim::HidBus::Instance().Reset();
    ReloadCipherSettings();
  }
  // Runs the dialog from the menu; drive runs inside its modal loop, then the dialog is closed with Esc.
  void RunDialog(const std::function<void(CZemrikToolUpgradeDialog&)>& drive) {
    // Stays false when no dialog opens or when the one that opens has another type, so a test
    // whose steps never ran cannot pass.
    bool ran = false;
    ui::drive::SetModalHook([&](ui::Dialog& d) {
      auto* dlg = dynamic_cast<CZemrikToolUpgradeDialog*>(&d);
      ASSERT_NE(dlg, nullptr);
      EXPECT_EQ(g_pUpgradeDlg, dlg);
      // A failed ASSERT inside drive returns from drive alone. The Esc below is still sent, and an
      // idle dialog closes instead of holding the modal loop.
      drive(*dlg);
      ran = true;
      // The dialog refuses Esc while an update runs, so drive has to wait for the end of any
      // update it has started.
      ui::drive::PressKey(d, ui::VK_ESCAPE);
    });
    ASSERT_TRUE(ui::drive::ChooseMenuItem(rig.dlg(), ID_FIRMWARE_UPDATE));
    EXPECT_TRUE(ran);
    // The global pointer is set while the dialog is open and must be null again afterwards, since
    // other code could otherwise reach a destroyed dialog through it.
    EXPECT_EQ(g_pUpgradeDlg, nullptr);
  }
  // Call this before looking at flash, the final status or the enabled buttons. Callers wrap it in
  // ASSERT_TRUE, so an update that outlasts ms, one minute by default, ends the test's steps.
  bool WaitIdle(CZemrikToolUpgradeDialog& d, int ms = 60000) {
    return rig.RunUntil([&] { return !d.IsUpdating(); }, ms);
  }
  void PlugProgrammer() {
    programmer = std::make_shared<sim::SimProgrammer>();
    programmer->WithState([](sim::ProgrammerState& s) {
      s.versionText = "1.0.2.0";
      s.altSerialText = "20245555";
    });
    upgrade = std::make_unique<sim::SimUpgradeMode>(programmer);
    upgrade->With([](sim::UpgradeState& s) {
      // The same text as altSerialText above: the programmer returns from a mode switch under the
      // alternate serial it reported before, so it can be found again by that value.
      s.serialAfterSwitch = L"20245555";
      s.versionAfterUpdate = "1.0.3.0";
    });
    sim::HidBus::Instance().Plug(programmer);
    // Takes effect only in a test that hands this clock to the dialog with SetClock. Each pause of
    // the program then lasts until the programmer is back on the bus.
    clock.OnPause([this] { upgrade->WaitBack(); });
  }
  void ServeUsbRelease(const std::string& ver, const Image& image) {
    ftp.Put("ZEMRIKToolTFT/v2/fw_" + ver + ".bin", image);
    ftp.Put("ZEMRIKToolTFT/v2/fw_no_logo.xml",
            uptest::Manifest(ver, "/ZEMRIKToolTFT/v2/fw_" + ver + ".bin", uptest::SystemMd5(image)));
  }

  // Must stay declared before rig: members are built in this order, and the constructor puts the
  // path of boot into the options rig is made from.
  sim::SimRomBootloader boot;
  WindowRig rig;
  test::VsftpdServer ftp;
  std::shared_ptr<sim::SimProgrammer> programmer;
  std::unique_ptr<sim::SimUpgradeMode> upgrade;
  uptest::ShortClock clock;
};

TEST_F(UpgradeDialogTest, MenuOpensTheDialogWithItsPortsAndControls) {
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    EXPECT_EQ(d.GetWindowText(), L"ZEMRIK Tool Update");
    ui::Control ports = d.GetDlgItem(kIdPort);
    // The map's ports (and whatever serial devices the machine has), sorted by text in English, "USB" last; the
    // port number comes from the entry, not from its place.
    std::vector<std::wstring> names;
    for (int i = 0; i < ports.GetCount(); ++i) names.push_back(ports.GetLBText(i));
    // COM4, COM12 and USB are there on any machine; its own serial devices only add to them.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.back(), L"USB");
    // The range stops one short of the end, because USB keeps the last place whatever the sort
    // would say.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end() - 1));
    ASSERT_GE(IndexOf(d, L"COM4"), 0);
    // Sorting by text compares '1' with '4' first, so COM12 comes before COM4 although its number
    // is higher.
    EXPECT_LT(IndexOf(d, L"COM12"), IndexOf(d, L"COM4"));
    EXPECT_EQ(ports.GetItemData(IndexOf(d, L"COM4")), 4);
    EXPECT_EQ(ports.GetItemData(IndexOf(d, L"COM12")), 12);
    EXPECT_EQ(ports.GetCurSel(), 0);
    // An update from the server needs a check first, so the button starts disabled.
    EXPECT_FALSE(Enabled(d, kIdUpdate));
    EXPECT_TRUE(Enabled(d, kIdCheck));
    EXPECT_EQ(ui::drive::IconOf(d.GetDlgItem(kIdRefresh)), 199);
    // The selection survives a refresh.
    ASSERT_TRUE(ui::drive::SelectByUser(ports, IndexOf(d, L"USB")));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdRefresh)));
    EXPECT_EQ(ports.GetLBText(ports.GetCurSel()), L"USB");
  });
}

TEST_F(UpgradeDialogTest, ComRoadChecksWithoutAskingTheDeviceAndUpdatesFromTheServer) {
  const Image image = uptest::Pattern(3000, 7);
  ftp.Put("ZemrikTool/fw_103.bin", image);
  ftp.Put("ZemrikTool/fw.xml", uptest::Manifest("tft/1.0.3", "/ZemrikTool/fw_103.bin", uptest::SystemMd5(image)));
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"COM4")));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    // The manifest says "tft/1.0.3": the part up to the slash is left out and a "v" is put in
    // front.
    EXPECT_EQ(TextOf(d, kIdLatest), L"v1.0.3");
    EXPECT_TRUE(Enabled(d, kIdUpdate));
    EXPECT_EQ(rig.dlg().m_byToolQuery, 0);  // the bootloader answered: no query over the main port
    rig.answer.ExpectBox(L"Upgrade successful! Please plug and unplug the downloader...");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdUpdate)));
    // Still true after the click has returned, which shows that the work goes on in the background
    // while the window keeps responding.
    EXPECT_TRUE(d.IsUpdating());
    EXPECT_FALSE(Enabled(d, kIdCheck));
    EXPECT_FALSE(Enabled(d, kIdPort));
    // Close refused while the worker runs.
    ui::drive::PressKey(d, ui::VK_ESCAPE);
    // Esc and a direct OnClose are two separate ways to close, and both must be refused while the
    // worker still uses the dialog.
    d.OnClose();
    EXPECT_TRUE(d.IsWindowVisible());
    ASSERT_TRUE(WaitIdle(d));
    EXPECT_EQ(TextOf(d, kIdStatus), L"Update successful.");
    EXPECT_EQ(d.GetDlgItem(kIdProgress).GetPos(), 100);
    EXPECT_FALSE(Enabled(d, kIdUpdate));  // a new check is needed
    EXPECT_TRUE(Enabled(d, kIdCheck));
  });
  // Compares as many bytes as the image has, from the start of flash; what lies beyond the image
  // is not looked at.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), boot.Flash().begin()));
  // 23 full pieces make 2944 bytes, and the 24th carries the remaining 56.
  EXPECT_EQ(boot.RequestsFor(bootloader::kCmdWriteMemory).size(), 24u);  // 3000 bytes in pieces of 128
}

TEST_F(UpgradeDialogTest, ComRoadLocalImageAndBadLocalImage) {
  const std::string good = rig.home.path() + "/fw.bin";
  const Image image = uptest::Pattern(700, 2);
  uptest::WriteFile(good, image);
  const std::string empty = rig.home.path() + "/empty.bin";
  uptest::WriteFile(empty, {});
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"COM4")));
    rig.answer.NextFileDialog(platform::Utf8ToWide(empty));
    // An empty file is refused with a box, and the dialog must remain usable for the attempts that
    // follow.
    rig.answer.ExpectBox(L"Failed to load the firmware.");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdLocalUpdate)));
    ASSERT_TRUE(WaitIdle(d));
    rig.answer.NextFileDialog(std::nullopt);  // cancelled: nothing starts
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdLocalUpdate)));
    EXPECT_FALSE(d.IsUpdating());
    rig.answer.NextFileDialog(platform::Utf8ToWide(good));
    rig.answer.ExpectBox(L"Upgrade successful! Please plug and unplug the downloader...");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdLocalUpdate)));
    ASSERT_TRUE(WaitIdle(d));
  });
  // An ASSERT, because the next line reads the first entry and must not do so on an empty list.
  ASSERT_GE(rig.answer.fileDialogs().size(), 1u);
  EXPECT_EQ(rig.answer.fileDialogs()[0].filter, L"*.bin|*.bin||");
  EXPECT_TRUE(std::equal(image.begin(), image.end(), boot.Flash().begin()));
}

TEST_F(UpgradeDialogTest, ComRoadFailurePartWaySaysSoAndTheNextAttemptWorks) {
  const std::string file = rig.home.path() + "/fw.bin";
  const Image image = uptest::Pattern(2000, 5);
  uptest::WriteFile(file, image);
  // In pieces of 128, 2000 bytes take 16 writes (15 full ones and one of 80), so a refusal at 5
  // falls in the middle, when part of the flash is already written.
  boot.InjectNack(bootloader::kCmdWriteMemory, sim::BootStage::kData, 5);
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"COM4")));
    rig.answer.NextFileDialog(platform::Utf8ToWide(file));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdLocalUpdate)));
    ASSERT_TRUE(WaitIdle(d));
    // This failure is read from the status line; no box is queued for it, unlike the silent
    // bootloader below, where the user is told how to enter the upgrade mode.
    EXPECT_EQ(TextOf(d, kIdStatus), L"The update failed.");
    // Both controls must come back after a failure, or the user could not try again without
    // reopening the dialog.
    EXPECT_TRUE(Enabled(d, kIdLocalUpdate));
    EXPECT_TRUE(Enabled(d, kIdPort));
    // A bootloader that stays silent.
    boot.SetSilent(true);
    rig.answer.NextFileDialog(platform::Utf8ToWide(file));
    rig.answer.ExpectBox(L"The upgrade mode cannot be entered. Please hold down the BOOT key and insert the ZEMRIK "
                         L"Tool into your computer.");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdLocalUpdate)));
    ASSERT_TRUE(WaitIdle(d));
    // It answers again: the same road finishes the job.
    boot.SetSilent(false);
    rig.answer.NextFileDialog(platform::Utf8ToWide(file));
    rig.answer.ExpectBox(L"Upgrade successful! Please plug and unplug the downloader...");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdLocalUpdate)));
    ASSERT_TRUE(WaitIdle(d));
    EXPECT_EQ(TextOf(d, kIdStatus), L"Update successful.");
  });
  EXPECT_TRUE(std::equal(image.begin(), image.end(), boot.Flash().begin()));
}

TEST_F(UpgradeDialogTest, WithoutBootloaderTheApplicationIsAskedOverTheMainSerialLink) {
  boot.RunApplication(13, 20240001);  // the programmer runs its application firmware: no bootloader answers
  // The image named here is not on the server and "00" is no real hash. That does not matter, as
  // this test only checks and never downloads.
  ftp.Put("ZemrikTool/fw.xml", uptest::Manifest("1.0.3", "/ZemrikTool/x.bin", "00"));
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"COM4")));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    // With no bootloader answering, the check turns the main window's own serial link to the
    // chosen port, at 1200 baud.
    EXPECT_EQ(rig.dlg().m_nPort, 4);
    EXPECT_EQ(rig.dlg().m_nBaud, 1200);
    EXPECT_TRUE(Enabled(d, kIdUpdate));  // the COM road compares no versions
    // The answers arrive through the main window's serial receive path.
    ASSERT_TRUE(rig.RunUntil([&] { return !TextOf(d, kIdSerial).empty(); }, 5000));
    // The application was started with version 13, which is shown as tenths with two decimals:
    // 1.30.
    EXPECT_EQ(TextOf(d, kIdCurrent), L"V1.30");
    // The number 20240001 written as eight hex digits is 0134D681.
    EXPECT_EQ(TextOf(d, kIdSerial), L"SN: 0134D681");
    EXPECT_EQ(rig.dlg().m_byToolQuery, 0);  // the query is over
    EXPECT_EQ(boot.ApplicationQueries(), 1);
  });
  EXPECT_EQ(rig.dlg().m_byToolQuery, 0);
  EXPECT_EQ(rig.dlg().m_bPortOpen, 0);  // closed with the dialog
}

TEST_F(UpgradeDialogTest, TheQueryIsAnsweredInTouchDebugModeAfterASerialTouchLinkHasEnded) {
  boot.RunApplication(13, 20240001);
  ftp.Put("ZemrikTool/fw.xml", uptest::Manifest("1.0.3", "/ZemrikTool/x.bin", "00"));
  // Puts the main window in another mode first: the answers come in through its receive path and
  // must still reach the dialog there.
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig.dlg(), ID_MODE_TOUCH_DEBUG));
  g_touchSerialActive = 1;  // as a touch link over serial leaves it after its disconnect (the port is closed)
  // The port has to be closed at this point, so that the check itself opens the link it needs.
  ASSERT_EQ(rig.dlg().m_bPortOpen, 0);
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"COM4")));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    ASSERT_TRUE(rig.RunUntil([&] { return !TextOf(d, kIdSerial).empty(); }, 5000));
    EXPECT_EQ(TextOf(d, kIdCurrent), L"V1.30");
    EXPECT_EQ(TextOf(d, kIdSerial), L"SN: 0134D681");
  });
  EXPECT_EQ(rig.dlg().m_bPortOpen, 0);
}

TEST_F(UpgradeDialogTest, UntrustedServerAndMissingManifestFailTheCheck) {
  // Replaces the settings written by the constructor with ones that name a different CA file. The
  // reload on the next line is needed for them to count.
  ftp.WriteUpdateServerSettings(ftp.untrustedCaFile());
  ReloadCipherSettings();
  // The manifest is in its proper place, so it is the certificate that makes the check fail.
  ftp.Put("ZemrikTool/fw.xml", uptest::Manifest("1.0.3", "/ZemrikTool/x.bin", "00"));
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"COM4")));
    rig.answer.ExpectBox(L"Check for update failure.");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    EXPECT_FALSE(Enabled(d, kIdUpdate));
    EXPECT_EQ(rig.answer.boxes().back().caption, L"Tip");
  });
}

TEST_F(UpgradeDialogTest, UsbRoadChecksTheVersionAndUpdatesThroughTheUpgradeMode) {
  PlugProgrammer();
  // 0x5800 is 22528, so the image has 31528 bytes, of which the last 9000 are the part that goes
  // to flash.
  const Image image = uptest::UsbImage(0x5800 + 9000, 4);
  ServeUsbRelease("1.0.3.0", image);
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    // Must come before the first click: from here on the dialog's pauses wait for the programmer's
    // return instead of a fixed time.
    d.SetClock(&clock);
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"USB")));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    EXPECT_EQ(TextOf(d, kIdSerial), L"SN: 0134D681");
    EXPECT_EQ(TextOf(d, kIdCurrent), L"v1.0.2.0");
    EXPECT_EQ(TextOf(d, kIdLatest), L"v1.0.3.0");
    ASSERT_TRUE(Enabled(d, kIdUpdate));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdUpdate)));
    ASSERT_TRUE(WaitIdle(d));
    EXPECT_EQ(TextOf(d, kIdStatus), L"Update successful.");
    EXPECT_EQ(d.GetDlgItem(kIdProgress).GetPos(), 100);
    // Checked again after the update: the programmer is up to date.
    upgrade->WaitBack();
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    EXPECT_EQ(TextOf(d, kIdStatus), L"The ZEMRIK Tool firmware is up to date.");
    EXPECT_FALSE(Enabled(d, kIdUpdate));
  });
  // The first 0x5800 bytes of the image are not sent to this address: flash at the base holds what
  // starts at offset 0x5800, marker included.
  EXPECT_EQ(upgrade->FlashAt(fw_update::kUsbFlashBase, 9000), Image(image.begin() + 0x5800, image.end()));
  // Mode 1 is the upgrade mode and 2 the application, so the programmer was switched exactly once
  // each way, in this order.
  EXPECT_EQ(upgrade->With([](sim::UpgradeState& s) { return s.modeSwitches; }), (std::vector<std::uint8_t>{1, 2}));
}

TEST_F(UpgradeDialogTest, UsbRoadAsksBeforeInstallingTheFirmwareStoreVersion) {
  PlugProgrammer();
  ServeUsbRelease("1.0.2.5", uptest::UsbImage(0x7000));
  const std::wstring question = LoadCString(kTextFwConfirmStoreVersion);
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"USB")));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    ASSERT_TRUE(Enabled(d, kIdUpdate));
    // The check has already talked to the programmer; clearing the log leaves only what the Update
    // click causes.
    programmer->ClearRequests();
    rig.answer.ExpectBox(question, test::IDNO);
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdUpdate)));
    // The question is answered within the click, so after No there is no worker to wait for.
    EXPECT_FALSE(d.IsUpdating());
    EXPECT_TRUE(Enabled(d, kIdCheck));
  });
  const auto& box = rig.answer.boxes().back();
  EXPECT_EQ(box.caption, L"Confirm");
  EXPECT_EQ(box.flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
  EXPECT_NE(question.find(L"For upgrading,\r\nplease click the \"Yes\" button"), std::wstring::npos);
  EXPECT_TRUE(programmer->Requests().empty());  // nothing sent
}

TEST_F(UpgradeDialogTest, UsbRoadRefusesAnImageWhoseHashDiffersAndABadLocalImage) {
  PlugProgrammer();
  const Image image = uptest::UsbImage(0x7000);
  ftp.Put("ZEMRIKToolTFT/v2/fw.bin", image);
  std::string upper = uptest::SystemMd5(image);
  // The digest is right but in capitals. Hashes are compared as exact text, so this one counts as
  // different.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  ftp.Put("ZEMRIKToolTFT/v2/fw_no_logo.xml", uptest::Manifest("1.0.3.0", "/ZEMRIKToolTFT/v2/fw.bin", upper));
  const std::string local = rig.home.path() + "/small.bin";
  // This image has the marker, so it is not refused for lacking it. Only 0x800 (2048) bytes lie
  // from offset 0x5800 to its end.
  uptest::WriteFile(local, uptest::UsbImage(0x6000));
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"USB")));
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    programmer->ClearRequests();
    rig.answer.ExpectBox(L"The firmware download failed. The Hash value of the firmware is incorrect.");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdUpdate)));
    ASSERT_TRUE(WaitIdle(d));
    rig.answer.NextFileDialog(platform::Utf8ToWide(local));
    rig.answer.ExpectBox(L"Invalid firmware.");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdLocalUpdate)));
    ASSERT_TRUE(WaitIdle(d));
  });
  // Both images were turned down before any command went out, so the programmer was never switched
  // out of its application.
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(UpgradeDialogTest, UsbCheckWithoutProgrammerAndWithAnUnfitVendorText) {
  RunDialog([&](CZemrikToolUpgradeDialog& d) {
    ASSERT_TRUE(ui::drive::SelectByUser(d.GetDlgItem(kIdPort), IndexOf(d, L"USB")));
    rig.answer.ExpectBox(L"The ZEMRIK Tool was not found. Please connect to the ZEMRIK Tool.");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    // Plugged in while the dialog is open: a check looks for the programmer afresh and needs no
    // reopening.
    PlugProgrammer();
    programmer->WithState([](sim::ProgrammerState& s) {
      s.versionType = 3;
      // A vendor text with path steps in it must not lead to an offer: the check fails and Update
      // stays disabled.
      s.vendorText = "../../etc";
    });
    rig.answer.ExpectBox(L"Check for update failure.");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    EXPECT_FALSE(Enabled(d, kIdUpdate));
    programmer->serialNumber = L"99999999999";  // beyond 32 bits
    // Only the start of the text is compared, because the rest depends on the error that was
    // caught.
    rig.answer.ExpectBoxContaining(L"Error: ");
    ASSERT_TRUE(ui::drive::Click(d.GetDlgItem(kIdCheck)));
    EXPECT_EQ(rig.answer.boxes().back().flags, platform::MB_OK | platform::MB_ICONERROR);
  });
}

// The labels, and every status text in the status line, fit their controls in both languages (no server needed).
TEST(UpgradeDialogLook, TextsFitTheirControlsInBothLanguages) {
  // A new window is built for each language, and the hook is set anew because it refers to
  // variables of the current round.
  for (platform::LangId lang : {platform::kLangEnglish, platform::kLangChinese}) {
    WindowRig rig(Options(lang));
    std::vector<std::wstring> clipped;
    bool ran = false;
    ui::drive::SetModalHook([&](ui::Dialog& d) {
      clipped = ui::drive::ClippedTexts(d);
      // The status texts share one control, so each is put there in turn and measured; the first
      // call above sees only what the dialog shows on opening.
      for (unsigned id : {kTextFwUpToDate, kTextFwDownloading, kTextFwLoading, kTextFwUpdating, kTextFwSuccess,
                          kTextFwFailed, kTextVerifying}) {
        d.SetDlgItemText(kIdStatus, LoadCString(id));
        for (const auto& t : ui::drive::ClippedTexts(d)) clipped.push_back(t);
      }
      // The longest values the two fields can be expected to hold: the highest 32-bit serial, and
      // the version text that 255 gives when read as tenths.
      d.SetDlgItemText(kIdSerial, L"SN: FFFFFFFF");
      d.SetDlgItemText(kIdCurrent, L"V25.50");
      for (const auto& t : ui::drive::ClippedTexts(d)) clipped.push_back(t);
      ran = true;
      ui::drive::PressKey(d, ui::VK_ESCAPE);
    });
    ASSERT_TRUE(ui::drive::ChooseMenuItem(rig.dlg(), ID_FIRMWARE_UPDATE));
    ui::drive::SetModalHook(nullptr);
    EXPECT_TRUE(ran);
    // Compared with an empty list instead of testing empty(), so that a failure prints the texts
    // that do not fit.
    EXPECT_EQ(clipped, std::vector<std::wstring>{}) << "language " << lang;
  }
}

}  // namespace
