// The two roads of the firmware update, below the window: against the simulated ROM bootloader on a
// pseudo-terminal, the simulated programmer's upgrade mode and a vsftpd over TLS on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "device/common_helpers.h"
#include "res/string_ids.h"
#include "device/zemrik_update_intf.h"
#include "platform/lang.h"
#include "tests/sim/bootloader/sim_rom_bootloader.h"
#include "tests/sim/programmer/sim_hid_bus.h"
#include "tests/sim/programmer/sim_upgrade.h"
#include "tests/upgrade/update_rig.h"

namespace {

using namespace uptest;
using namespace fw_update;

// The jobs name their port by number; the fixture maps this one to the simulated bootloader's
// pseudo-terminal.
constexpr int kPort = 4;

// Together with Status this builds the lines that the recorded steps are compared with: a box by
// its text, a status by its id.
std::string Box(unsigned id) { return "box " + platform::WideToUtf8(LoadCString(id)); }
std::string Status(unsigned id) { return "status " + std::to_string(id); }

// Equal neighbours pass, so progress may stand still but must not fall.
bool Rising(const std::vector<int>& p) { return std::is_sorted(p.begin(), p.end()); }

// ---------------------------------------------------------------- manifest and checks

struct ManifestCase {
  const char* name;
  const char* xml;
  bool found;
  // The defaults serve cases that expect no release; their remaining fields are not compared.
  const wchar_t* ver = L"";
  const char* path = "";
  const wchar_t* hash = L"";
};

class ManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTest, ReleaseIsTheFirstItemOfTheLatestVersion) {
  const ManifestCase& c = GetParam();
  test::TempHome home;
  const std::string file = home.path() + "/fw_xml";
  // The temporary stream closes at the end of the statement, so the manifest is complete on disk
  // before it is read.
  std::ofstream(file) << c.xml;
  FirmwareRelease r;
  // Asserted, so that the fields are not compared when the result itself is wrong.
  ASSERT_EQ(ReadFirmwareManifest(file, r), c.found);
  if (!c.found) return;
  EXPECT_EQ(r.ver, c.ver);
  EXPECT_EQ(r.path, c.path);
  EXPECT_EQ(r.hash, c.hash);
}

// The first case has two items for version 1.2 and expects "/b", the earlier one. Versions are
// compared with case, so "V1" does not find "v1". An item without path and hash is still found,
// with both empty; the hash check has to refuse it later.
INSTANTIATE_TEST_SUITE_P(
    Files, ManifestTest,
    ::testing::Values(
        ManifestCase{"anyRootName",
                     "<x><latest ver=\"1.2\"/><firmwares><item ver=\"1.1\" path=\"/a\" hash=\"h1\"/>"
                     "<item ver=\"1.2\" path=\"/b\" hash=\"h2\"/><item ver=\"1.2\" path=\"/c\" hash=\"h3\"/>"
                     "</firmwares></x>",
                     true, L"1.2", "/b", L"h2"},
        ManifestCase{"caseSensitive",
                     "<r><latest ver=\"V1\"/><firmwares><item ver=\"v1\" path=\"/a\" hash=\"h\"/></firmwares></r>",
                     false, L"", "", L""},
        ManifestCase{"missingPathAndHash", "<r><latest ver=\"2\"/><firmwares><item ver=\"2\"/></firmwares></r>", true,
                     L"2", "", L""},
        ManifestCase{"itemWithoutVer",
                     "<r><latest ver=\"2\"/><firmwares><item path=\"/a\"/></firmwares></r>", false},
        ManifestCase{"noLatestVer", "<r><latest/><firmwares><item ver=\"2\"/></firmwares></r>", false},
        ManifestCase{"noFirmwares", "<r><latest ver=\"2\"/><item ver=\"2\"/></r>", false},
        ManifestCase{"notXml", "this is no manifest", false, L"", "", L""}),
    [](const auto& info) { return std::string(info.param.name); });

// The length limit lies between the last good text, 32 characters, and the long bad one, 33.
// Single dots pass, but two in a row are refused even inside a name.
TEST(FirmwareChecks, DeviceTextInAServerPathMustBePlain) {
  for (const char* ok : {"Acme", "a_b-c.1", "12345678901234567890123456789012"}) {
    EXPECT_TRUE(IsSafePathText(ok)) << ok;
  }
  for (const char* bad : {"", "..", "a..b", "a/b", "a b", "%2e%2e", "123456789012345678901234567890123", "ä"}) {
    EXPECT_FALSE(IsSafePathText(bad)) << bad;
  }
  // The vendor text matters only for type 3, where "../etc" gives no path at all. Type 0 ignores
  // the same text, and the unlisted type 9 falls back to the same manifest as type 0.
  EXPECT_EQ(UsbManifestPath(1, ""), "/ZEMRIKToolTFT/v2/fw_no_logo.xml");
  EXPECT_EQ(UsbManifestPath(2, ""), "/ZEMRIKToolTFT/v2/fw_no_logo_no_model.xml");
  EXPECT_EQ(UsbManifestPath(3, "Acme"), "/Custom/Acme/ZEMRIKToolTFT/fw.xml");
  EXPECT_EQ(UsbManifestPath(3, "../etc"), std::nullopt);
  EXPECT_EQ(UsbManifestPath(0, "../etc"), "/ZEMRIKToolTFT/v2/fw.xml");
  EXPECT_EQ(UsbManifestPath(9, ""), "/ZEMRIKToolTFT/v2/fw.xml");
}

// 4294967295 is the largest value that fits; one more is out of range, and so is a negative
// number. Text without a number is a different error, invalid_argument.
TEST(FirmwareChecks, SerialNumbersAreThirtyTwoBits) {
  EXPECT_EQ(ParseSerialNumber("20240001"), 20240001u);
  EXPECT_EQ(ParseSerialNumber("4294967295"), 0xFFFFFFFFu);
  EXPECT_THROW(ParseSerialNumber("4294967296"), std::out_of_range);
  EXPECT_THROW(ParseSerialNumber("99999999999999999999999"), std::out_of_range);
  EXPECT_THROW(ParseSerialNumber("-1"), std::out_of_range);
  EXPECT_THROW(ParseSerialNumber("SN"), std::invalid_argument);
  EXPECT_THROW(ParseSerialNumber(""), std::invalid_argument);
}

TEST(FirmwareChecks, ShownVersionAndImageRules) {
  // With true the part up to the slash is dropped, with false it stays; the "v" is put in front
  // either way.
  EXPECT_EQ(ShownReleaseVersion(L"tft/1.0.3", true), L"v1.0.3");
  EXPECT_EQ(ShownReleaseVersion(L"1.0.3", true), L"v1.0.3");
  EXPECT_EQ(ShownReleaseVersion(L"tft/1.0.3", false), L"vtft/1.0.3");
  // The size must be above 0x6000: exactly 0x6000 is refused, one byte more is accepted.
  EXPECT_FALSE(IsValidUsbImage(UsbImage(0x6000)));
  EXPECT_TRUE(IsValidUsbImage(UsbImage(0x6001)));
  Image noMarker = UsbImage(0x8000);
  // The image is long enough, so the changed byte alone must be what gets it refused.
  noMarker[0x5803] = 0xAB;
  EXPECT_FALSE(IsValidUsbImage(noMarker));
  test::TempHome home;
  const std::string f = home.path() + "/img";
  const Image img = Pattern(1000);
  WriteFile(f, img);
  const std::string md5 = SystemMd5(img);
  // The expected hash has to be lower case; the same digits in upper case do not match.
  EXPECT_TRUE(ImageHashMatches(f, platform::Utf8ToWide(md5)));
  std::string upper = md5;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_FALSE(ImageHashMatches(f, platform::Utf8ToWide(upper)));
  EXPECT_FALSE(ImageHashMatches(f, L""));
  EXPECT_FALSE(ImageHashMatches(home.path() + "/none", L"d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_EQ(ReadWholeFile(f), img);
  // A missing file reads as an empty image, so the result alone does not tell the two apart.
  EXPECT_TRUE(ReadWholeFile(home.path() + "/none").empty());
}

TEST(FirmwareChecks, WorkFolderIsPrivateAndRemoved) {
  std::string path;
  {
    // The inner block ends the folder's life, so its destructor has run before the last check.
    WorkFolder work;
    ASSERT_TRUE(work.ok());
    path = work.path();
    // Owner rights only, mode 0700; group and others get nothing.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Puts a file inside, so the removal has to cope with a folder that is not empty.
    WriteFile(work.File(kImageFile), Pattern(10));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// ---------------------------------------------------------------- COM road

class ComRoadTest : public ::testing::Test {
 protected:
  ComRoadTest() { server.Map(kPort, boot.SlavePath()); }
  // The message is evaluated only on failure, when the list has a first element.
  void TearDown() override { EXPECT_TRUE(boot.Errors().empty()) << boot.Errors().front(); }
  // Makes a job that reads its image from disk. Each call overwrites the same file, so a job must
  // be run before the next one is made.
  FirmwareUpdateJob Local(const Image& image) {
    const std::string f = server.home.path() + "/local.bin";
    WriteFile(f, image);
    FirmwareUpdateJob job;
    job.portNumber = kPort;
    job.localImage = f;
    return job;
  }
  // The hash is passed in separately from the image, so a test can announce one that does not
  // match the file on the server.
  FirmwareUpdateJob FromServer(const Image& image, const std::string& hash) {
    server.ftp.Put("ZemrikTool/fw_1.bin", image);
    FirmwareUpdateJob job;
    job.portNumber = kPort;
    job.release = {L"1.0.3", "/ZemrikTool/fw_1.bin", platform::Utf8ToWide(hash)};
    return job;
  }

  ServerHome server;
  sim::SimRomBootloader boot;
  RecordingView view;
};

TEST_F(ComRoadTest, LocalImageIsWrittenInPiecesOf128AndReadBack) {
  const Image image = Pattern(200, 9);
  RunFirmwareUpdate(Local(image), view);
  EXPECT_EQ(view.steps(), (std::vector<std::string>{"begin", Status(kTextFwUpdating), Status(kTextVerifying),
                                                    Status(kTextFwSuccess), Box(kTextFwReplug), "end"}));
  const auto writes = boot.RequestsFor(bootloader::kCmdWriteMemory);
  // 200 bytes make one full piece of 128 and a rest of 72.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, kComFlashBase);
  EXPECT_EQ(writes[0].data.size(), 128u);
  EXPECT_EQ(writes[1].address, kComFlashBase + 128);
  EXPECT_EQ(writes[1].data.size(), 72u);
  const auto reads = boot.RequestsFor(bootloader::kCmdReadMemory);
  ASSERT_EQ(reads.size(), 2u);
  // The read-back asks for a full 128 bytes even for the last piece, of which only 72 belong to
  // the image.
  EXPECT_EQ(reads[1].count, 128u);
  const auto flash = boot.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(boot.RequestsFor(bootloader::kCmdExtendedErase).size(), 1u);
  EXPECT_TRUE(boot.RequestsFor(bootloader::kCmdGo).empty());  // the user replugs the programmer
  // Writing fills the bar to 70 and reading back the remaining 30. After 128 of 200 bytes that is
  // 44.8, cut to 44, and later 70 + 19.2, cut to 89.
  EXPECT_EQ(view.progress(), (std::vector<int>{0, 44, 70, 89, 100}));
  // The full event list starts earlier than steps(), whose first entry is "begin".
  EXPECT_EQ(view.events().front(), "clear query");
  EXPECT_EQ(view.events().back(), "end");
}

TEST_F(ComRoadTest, ServerImageIsCheckedByItsHashBeforeAnythingIsSent) {
  if (!server.usable()) GTEST_SKIP() << server.why();
  const Image image = Pattern(5000, 1);
  RunFirmwareUpdate(FromServer(image, SystemMd5(image)), view);
  EXPECT_EQ(view.steps().back(), "end");
  // The last step is "end", so the outcome of a run is the one before it.
  EXPECT_EQ(view.steps()[view.steps().size() - 2], Box(kTextFwReplug));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), boot.Flash().begin()));

  std::string upper = SystemMd5(image);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Three ways to be wrong: the right digits in upper case, no hash at all, and a well-formed hash
  // of something else.
  for (const std::string& hash : {upper, std::string(), std::string("0123456789abcdef0123456789abcdef")}) {
    RecordingView other;
    // The bootloader keeps counting from the successful run above, so only the difference says
    // whether this attempt touched it.
    const int syncs = boot.SyncCount();
    RunFirmwareUpdate(FromServer(image, hash), other);
    EXPECT_EQ(other.steps(), (std::vector<std::string>{"begin", Box(kTextFwHashWrong), "end"})) << hash;
    EXPECT_EQ(boot.SyncCount(), syncs);  // nothing reached the bootloader
  }
}

TEST_F(ComRoadTest, UntrustedServerCertificateRefusesTheDownload) {
  if (!server.usable()) GTEST_SKIP() << server.why();
  // Changes only which certificate authority is trusted; image and hash stay correct, so the
  // refusal comes from the TLS check.
  server.ftp.WriteUpdateServerSettings(server.ftp.untrustedCaFile());
  // Has to follow the write, so that the download in this same process works with the new
  // settings.
  ReloadCipherSettings();
  const Image image = Pattern(300);
  RunFirmwareUpdate(FromServer(image, SystemMd5(image)), view);
  EXPECT_EQ(view.steps(), (std::vector<std::string>{"begin", Box(kTextFwDownloadFailed), "end"}));
  EXPECT_EQ(boot.SyncCount(), 0);
}

// Both attempts end before the "updating" status, each with its own box: an image without bytes
// fails on loading, a bootloader that does not answer fails on connecting.
TEST_F(ComRoadTest, EmptyLocalImageAndSilentBootloader) {
  RunFirmwareUpdate(Local({}), view);
  EXPECT_EQ(view.steps(), (std::vector<std::string>{"begin", Box(kTextFwLoadFailed), "end"}));
  boot.SetSilent(true);
  RecordingView silent;
  RunFirmwareUpdate(Local(Pattern(10)), silent);
  EXPECT_EQ(silent.steps(), (std::vector<std::string>{"begin", Box(kTextFwNoUpgradeMode), "end"}));
}

TEST_F(ComRoadTest, NackPartWaySaysSoAndTheNextAttemptSucceeds) {
  const Image image = Pattern(1000, 4);
  // 1000 bytes make eight pieces, so a refusal at count 3 falls in the middle of the writing.
  boot.InjectNack(bootloader::kCmdWriteMemory, sim::BootStage::kData, 3);
  RunFirmwareUpdate(Local(image), view);
  // There is no "verifying" status: the failed write ends the road before the read-back.
  EXPECT_EQ(view.steps(), (std::vector<std::string>{"begin", Status(kTextFwUpdating), Status(kTextFwFailed), "end"}));
  EXPECT_FALSE(boot.Requests().empty());

  // This time the writing goes through and one of the eight reads is refused.
  boot.InjectNack(bootloader::kCmdReadMemory, sim::BootStage::kData, 4);
  RecordingView verify;
  RunFirmwareUpdate(Local(image), verify);
  EXPECT_EQ(verify.steps().back(), "end");
  EXPECT_EQ(verify.steps()[verify.steps().size() - 2], Status(kTextFwFailed));

  // The injected refusals are used up by now, so this run shows that a half-written chip can
  // simply be written again.
  RecordingView again;  // the ROM bootloader road stays usable
  RunFirmwareUpdate(Local(image), again);
  EXPECT_EQ(again.steps()[again.steps().size() - 2], Box(kTextFwReplug));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), boot.Flash().begin()));
  EXPECT_TRUE(Rising(again.progress()));
}

// The erase comes before the "updating" status, which is why a refused erase goes straight from
// "begin" to the failure.
TEST_F(ComRoadTest, RefusedEraseEndsTheUpdate) {
  boot.InjectNack(bootloader::kCmdExtendedErase, sim::BootStage::kData);
  RunFirmwareUpdate(Local(Pattern(100)), view);
  EXPECT_EQ(view.steps(), (std::vector<std::string>{"begin", Status(kTextFwFailed), "end"}));
  EXPECT_TRUE(boot.RequestsFor(bootloader::kCmdWriteMemory).empty());
}

// ---------------------------------------------------------------- USB road

class UsbRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus is one shared instance; resetting it removes devices that an earlier test left
    // plugged in.
    sim::HidBus::Instance().Reset();
    programmer = std::make_shared<sim::SimProgrammer>();
    // The programmer reports this second serial and, once switched, appears on the bus under it.
    // The two texts must agree, or the road could not recognise the device that comes back.
    programmer->WithState([](sim::ProgrammerState& s) { s.altSerialText = "20245555"; });
    upgrade = std::make_unique<sim::SimUpgradeMode>(programmer);
    upgrade->With([](sim::UpgradeState& s) {
      s.serialAfterSwitch = L"20245555";
      s.versionAfterUpdate = "1.0.4.0";
    });
    // Plugged in last, when its state is complete.
    sim::HidBus::Instance().Plug(programmer);
    // A pause of the road lasts until a programmer that left the bus is back.
    view.clock.OnPause([this] { upgrade->WaitBack(); });
  }
  void TearDown() override {
    // A programmer that is still away must be back before the bus is reset, or it could turn up in
    // the next test.
    upgrade->WaitBack();
    EXPECT_TRUE(programmer->ProtocolErrors().empty()) << programmer->ProtocolErrors().front();
    sim::HidBus::Instance().Reset();
  }
  FirmwareUpdateJob Local(const Image& image) {
    const std::string f = server.home.path() + "/local.bin";
    WriteFile(f, image);
    FirmwareUpdateJob job;
    job.usb = true;
    job.localImage = f;
    return job;
  }
  // The mode switches the device received, in order: 1 enters upgrade mode, 2 leaves it.
  std::vector<std::uint8_t> Switches() {
    return upgrade->With([](sim::UpgradeState& s) { return s.modeSwitches; });
  }

  ServerHome server;
  std::shared_ptr<sim::SimProgrammer> programmer;
  std::unique_ptr<sim::SimUpgradeMode> upgrade;
  RecordingView view;
};

TEST_F(UsbRoadTest, SwitchesToUpgradeModeFindsTheNewDeviceWritesAndVerifies) {
  // The first 0x5800 bytes of the file are not written; the 5000 bytes after them go to the start
  // of the flash area.
  const Image image = UsbImage(0x5800 + 5000, 3);
  RunFirmwareUpdate(Local(image), view);
  EXPECT_EQ(view.steps(), (std::vector<std::string>{"begin", Status(kTextFwLoading), Status(kTextFwUpdating),
                                                    Status(kTextVerifying), Status(kTextFwSuccess), "end"}));
  EXPECT_EQ(Switches(), (std::vector<std::uint8_t>{1, 2}));
  // Looked up first by the old serial, then by the second identity; one pause was enough.
  EXPECT_EQ(view.clock.pauses(), std::vector<unsigned>{3000});
  EXPECT_EQ(upgrade->FlashAt(kUsbFlashBase, 5000), Image(image.begin() + 0x5800, image.end()));
  // Pages are 2048 bytes: 5000 bytes fill two and put 904 bytes into a third, so three are erased.
  EXPECT_EQ(upgrade->With([](sim::UpgradeState& s) { return s.erasedPages; }),
            (std::vector<std::uint32_t>{kUsbFlashBase, kUsbFlashBase + 2048, kUsbFlashBase + 4096}));
  const auto p = view.progress();
  EXPECT_TRUE(Rising(p));
  EXPECT_EQ(p.front(), 0);
  EXPECT_EQ(p.back(), 100);
  // The value 70 must be shown itself, not skipped between two larger steps.
  EXPECT_TRUE(std::find(p.begin(), p.end(), 70) != p.end());
}

TEST_F(UsbRoadTest, ProgrammerInUpgradeModeIsWrittenAtOnce) {
  // The device starts out in upgrade mode, so there is no switch into it and no pause to wait for
  // its return.
  upgrade->With([](sim::UpgradeState& s) { s.mode = 1; });
  RunFirmwareUpdate(Local(UsbImage(0x6800)), view);
  EXPECT_EQ(Switches(), std::vector<std::uint8_t>{2});  // only the switch back
  EXPECT_TRUE(view.clock.pauses().empty());
  EXPECT_EQ(view.steps()[view.steps().size() - 2], Status(kTextFwSuccess));
}

TEST_F(UsbRoadTest, BadLocalImagesAreRefusedBeforeTheDevice) {
  Image noMarker = UsbImage(0x7000);
  noMarker[0x5800] = 0;
  // One image is at the size limit, one has a changed marker byte and one is empty. All three end
  // in the same box.
  for (const Image& image : {UsbImage(0x6000), noMarker, Image()}) {
    RecordingView v;
    RunFirmwareUpdate(Local(image), v);
    EXPECT_EQ(v.steps(), (std::vector<std::string>{"begin", Status(kTextFwLoading), Box(kTextFwInvalid), "end"}));
  }
  // Checked once after the loop, so it holds for all three attempts.
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(UsbRoadTest, ProgrammerThatNeverComesBack) {
  upgrade->With([](sim::UpgradeState& s) { s.comesBack = false; });
  RunFirmwareUpdate(Local(UsbImage(0x7000)), view);
  EXPECT_EQ(view.steps().back(), "end");
  EXPECT_EQ(view.steps()[view.steps().size() - 2], Box(kTextFwNoBootMode));
  // Six pauses of 3000, then the road gives up. The parentheses matter: braces would make a vector
  // of the two values 6 and 3000.
  EXPECT_EQ(view.clock.pauses(), std::vector<unsigned>(6, 3000));
}

TEST_F(UsbRoadTest, NoProgrammerAndDeviceFaults) {
  // Takes the programmer off the bus but keeps the object, which is plugged in again for the
  // faults below.
  sim::HidBus::Instance().Unplug(*programmer);
  RunFirmwareUpdate(Local(UsbImage(0x7000)), view);
  EXPECT_EQ(view.steps()[view.steps().size() - 2], Box(kTextFwToolNotFound));
  sim::HidBus::Instance().Plug(programmer);

  upgrade->With([](sim::UpgradeState& s) { s.mode = 1; });
  programmer->InjectStatus(sim::cmd::kUpgradeErase, 10);
  RecordingView erase;
  RunFirmwareUpdate(Local(UsbImage(0x7000)), erase);
  const std::string failed = platform::WideToUtf8(LoadCString(kTextFwFailedError));
  // The box text is a format with "%s" for the details. Only the part before it is compared, as a
  // prefix, so the test does not depend on the wording of the error.
  EXPECT_EQ(erase.steps()[erase.steps().size() - 2].rfind("box " + failed.substr(0, failed.find("%s")), 0), 0u)
      << erase.steps()[erase.steps().size() - 2];

  // The reply carries no bytes. The read-back must treat this as a failed comparison and not as
  // the end of the data.
  programmer->InjectShortCount(sim::cmd::kUpgradeRead, 0, 1);  // an empty piece
  RecordingView verify;
  RunFirmwareUpdate(Local(UsbImage(0x7000)), verify);
  EXPECT_EQ(verify.steps()[verify.steps().size() - 2], Box(kTextVerifyFailed));

  RecordingView again;  // still in upgrade mode: the next attempt writes at once
  // Waits until the programmer is on the bus, so that the attempt does not fail for want of a
  // device.
  upgrade->WaitBack();
  RunFirmwareUpdate(Local(UsbImage(0x7000)), again);
  EXPECT_EQ(again.steps()[again.steps().size() - 2], Status(kTextFwSuccess));
}

TEST_F(UsbRoadTest, ServerImageFillsTheFirstFifthWhileItDownloads) {
  if (!server.usable()) GTEST_SKIP() << server.why();
  const Image image = UsbImage(0x5800 + 40000, 5);
  server.ftp.Put("ZEMRIKToolTFT/v2/fw_1.bin", image);
  FirmwareUpdateJob job;
  job.usb = true;
  job.release = {L"1.0.4", "/ZEMRIKToolTFT/v2/fw_1.bin", platform::Utf8ToWide(SystemMd5(image))};
  RunFirmwareUpdate(job, view);
  // A server image starts with the "downloading" status where a local one shows "loading".
  EXPECT_EQ(view.steps()[1], Status(kTextFwDownloading));
  EXPECT_EQ(view.steps()[view.steps().size() - 2], Status(kTextFwSuccess));
  const auto p = view.progress();
  EXPECT_TRUE(Rising(p));
  // The download ends at 20; the later steps share the rest of the bar.
  EXPECT_TRUE(std::find(p.begin(), p.end(), 20) != p.end());
  EXPECT_EQ(upgrade->FlashAt(kUsbFlashBase, 40000), Image(image.begin() + 0x5800, image.end()));

  // Only the announced hash changes. The file on the server is the one that was just accepted, so
  // the hash alone causes the refusal.
  job.release.hash = L"0123456789abcdef0123456789abcdef";
  RecordingView wrong;
  // Drops the requests of the successful run; an empty list afterwards proves that the refused
  // attempts did not talk to the device.
  programmer->ClearRequests();
  RunFirmwareUpdate(job, wrong);
  EXPECT_EQ(wrong.steps()[wrong.steps().size() - 2], Box(kTextFwHashWrong));
  EXPECT_TRUE(programmer->Requests().empty());

  job.release.ver = L"one.two";
  RecordingView badVersion;
  RunFirmwareUpdate(job, badVersion);
  // Checks only that a box was shown, not which text it held.
  EXPECT_EQ(badVersion.steps()[badVersion.steps().size() - 2].rfind("box ", 0), 0u);
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(UsbRoadTest, IdentityOfTheProgrammer) {
  programmer->WithState([](sim::ProgrammerState& s) {
    s.versionText = "1.0.2.5";
    s.versionType = 3;
    s.vendorText = "Acme";
  });
  const UsbIdentity id = QueryProgrammerOverUsb();
  EXPECT_TRUE(id.found && id.opened);
  // The serial is shown as eight hexadecimal digits with leading zeros, while the device reports
  // it in decimal.
  EXPECT_EQ(id.serialShown, L"SN: 0134D681");  // 20240001
  EXPECT_EQ(id.versionShown, L"v1.0.2.5");
  EXPECT_EQ(id.device, (VersionNumber{1, 0, 2, 5}));
  EXPECT_EQ(id.verType, 3);
  EXPECT_EQ(id.vendorText, "Acme");
  // The query must close its handle again, since an update opens the same device afterwards.
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*programmer), 0);

  upgrade->With([](sim::UpgradeState& s) { s.mode = 1; });
  const UsbIdentity boot = QueryProgrammerOverUsb();
  // In upgrade mode no version is shown and the numeric one stays at its default, but the type is
  // still filled in.
  EXPECT_TRUE(boot.versionShown.empty());
  EXPECT_EQ(boot.device, VersionNumber{});
  EXPECT_EQ(boot.verType, 3);

  // Larger than 32 bits can hold. The exception of the serial number check reaches the caller
  // instead of being turned into "not found".
  programmer->serialNumber = L"99999999999";
  EXPECT_THROW(QueryProgrammerOverUsb(), std::out_of_range);
}

}  // namespace
