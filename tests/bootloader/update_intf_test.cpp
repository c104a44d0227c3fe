/*
 * Drives ZemrikUpdateIntf against a simulated ROM bootloader and checks both ends: the code
 * returned to the caller and the requests that the simulator decoded. The port catalogue of a
 * temporary home leads COM9 to the simulator's terminal, so opening by number reaches it. A
 * successful Open has to come before the memory, erase and go calls, because it synchronises and
 * learns which erase command the bootloader offers. Failures are produced by making the simulator
 * refuse or ignore one step. Tests that need another configuration or expect line errors build
 * their own simulator instead of using the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <vector>

#include "device/zemrik_update_intf.h"
#include "tests/bootloader/boot_test_home.h"
#include "tests/sim/bootloader/sim_rom_bootloader.h"

namespace {

using sim::BootStage;
using sim::RomBootloaderConfig;
using sim::SimRomBootloader;

constexpr int kPort = 9;
constexpr unsigned kBaud = 115200;
// Address of the first byte of the simulated flash: kBase + 0x100 is index 0x100 in boot.Flash().
constexpr std::uint32_t kBase = 0x08000000;

// Bytes that step by 7 modulo 256. As 7 is odd, 256 bytes in a row are all different, so a shifted
// or swapped byte shows. With seed 3 the data begins 3, 10, 17.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 7 + seed);
  return v;
}

// Connects the interface to a simulator through the catalogue. intf is declared last and so
// destroyed first, while the simulator's terminal still exists.
class UpdateIntfTest : public ::testing::Test {
 protected:
  explicit UpdateIntfTest(RomBootloaderConfig config = {}) : boot(std::move(config)) {
    home.Map(kPort, boot.SlavePath());
  }
  void TearDown() override {
    // Every test on this fixture also fails if the simulator noted an error. GoogleTest evaluates
    // the streamed message only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(boot.Errors().empty()) << boot.Errors().front();
  }
  BootTestHome home;
  SimRomBootloader boot;
  ZemrikUpdateIntf intf;
};

TEST_F(UpdateIntfTest, OpenSynchronisesAndReadsCommandsAndId) {
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  EXPECT_EQ(boot.SyncCount(), 1);
  EXPECT_EQ(intf.EraseCommand(), bootloader::kCmdExtendedErase);
  EXPECT_EQ(intf.BootloaderVersion(), 0x22);
  const auto requests = boot.Requests();
  // Synchronisation is counted apart from the requests, so a first open leaves just Get and Get ID
  // here.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, bootloader::kCmdGet);
  EXPECT_EQ(requests[1].command, bootloader::kCmdGetId);
  // A second open keeps the port and only synchronises again (the bootloader answers NACK, accepted).
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  EXPECT_EQ(boot.SyncCount(), 2);
  EXPECT_TRUE(intf.Port()->IsOpen());
}

TEST_F(UpdateIntfTest, WriteThenReadBackAtTheFlashAddress) {
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  // Erases first, since programming cannot set a cleared bit again and the new data needs cells at
  // 0xFF.
  ASSERT_EQ(intf.MassErase(), kBootOk);
  const auto data = Pattern(256, 3);
  ASSERT_EQ(intf.WriteMemory(kBase + 0x100, data.data(), data.size()), kBootOk);
  std::vector<std::uint8_t> back(256);
  ASSERT_EQ(intf.ReadMemory(kBase + 0x100, back.data(), back.size()), kBootOk);
  EXPECT_EQ(back, data);
  const auto flash = boot.Flash();
  // Looks into the simulator's memory as well, because a wrong address used alike for writing and
  // reading would still give matching data.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x100));
  const auto writes = boot.RequestsFor(bootloader::kCmdWriteMemory);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, kBase + 0x100);
  EXPECT_TRUE(writes[0].accepted);
}

TEST_F(UpdateIntfTest, WriteOfOneByteCarriesCountZeroAndItsOwnCheck) {
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  const std::uint8_t b = 0x5A;
  ASSERT_EQ(intf.WriteMemory(kBase, &b, 1), kBootOk);  // the bootloader checks 0 ^ 0x5A
  const auto writes = boot.RequestsFor(bootloader::kCmdWriteMemory);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, std::vector<std::uint8_t>{0x5A});
}

// The count travels in one byte as the number of bytes less one, so 1 to 256 become 0 to 255 and
// neither 0 nor 257 can be expressed.
TEST_F(UpdateIntfTest, CountsOutsideOneTo256AreRefusedBeforeSending) {
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  const auto data = Pattern(257);
  std::vector<std::uint8_t> back(257);
  EXPECT_EQ(intf.WriteMemory(kBase, data.data(), 0), kBootWriteFailed);
  EXPECT_EQ(intf.WriteMemory(kBase, data.data(), 257), kBootWriteFailed);
  EXPECT_EQ(intf.ReadMemory(kBase, back.data(), 0), kBootReadFailed);
  EXPECT_EQ(intf.ReadMemory(kBase, back.data(), 257), kBootReadFailed);
  // Still the two requests made by Open, so the four refused calls sent nothing.
  EXPECT_EQ(boot.Requests().size(), 2u);  // Get and Get ID only
}

// One command list as Get reports it, with the erase command that must be chosen from it and the
// payload that must follow.
struct EraseCase {
  const char* name;
  std::vector<std::uint8_t> commands;
  std::uint8_t eraseCommand;
  std::vector<std::uint8_t> payload;  // as the bootloader decoded it (its check byte verified)
};

class MassEraseTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(MassEraseTest, PayloadAndCheckByteFollowTheEraseCommand) {
  const EraseCase& c = GetParam();
  RomBootloaderConfig config;
  config.commands = c.commands;
  SimRomBootloader boot(config);
  BootTestHome home;
  home.Map(kPort, boot.SlavePath());
  // Fills the flash so that the erase can be seen: byte 10 holds 10 * 7 = 70 before it and must
  // read 0xFF after it.
  boot.SetFlash(Pattern(4096));
  ZemrikUpdateIntf intf;
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  EXPECT_EQ(intf.EraseCommand(), c.eraseCommand);
  EXPECT_EQ(intf.MassErase(), kBootOk);
  const auto erases = boot.RequestsFor(c.eraseCommand);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(erases[0].data, c.payload);
  EXPECT_TRUE(erases[0].accepted);
  EXPECT_EQ(boot.Flash()[10], 0xFF);
  EXPECT_TRUE(boot.Errors().empty()) << boot.Errors().front();
}

// The extended erase sends two bytes of 0xFF and the plain one a single byte. In the last case
// both commands are offered, and 0x43, which is listed first, is used.
INSTANTIATE_TEST_SUITE_P(
    Commands, MassEraseTest,
    ::testing::Values(EraseCase{"extended", {0x00, 0x02, 0x11, 0x31, 0x44}, 0x44, {0xFF, 0xFF}},
                      EraseCase{"plain", {0x00, 0x02, 0x11, 0x31, 0x43}, 0x43, {0xFF}},
                      EraseCase{"plainFirst", {0x00, 0x02, 0x43, 0x11, 0x44}, 0x43, {0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateIntfNoErase, WithoutAnEraseCommandTheEraseFailsWithoutSending) {
  RomBootloaderConfig config;
  config.commands = {0x00, 0x02, 0x11, 0x31};
  SimRomBootloader boot(config);
  BootTestHome home;
  home.Map(kPort, boot.SlavePath());
  ZemrikUpdateIntf intf;
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  // An erase command of 0 means that none was offered. MassErase and SendErase must both refuse
  // then, and the request count below stays at the two from Open.
  EXPECT_EQ(intf.EraseCommand(), 0);
  EXPECT_EQ(intf.MassErase(), kBootMassEraseFailed);
  const std::uint8_t ff = 0xFF;
  EXPECT_FALSE(intf.SendErase(&ff, 1));
  EXPECT_EQ(boot.Requests().size(), 2u);
  EXPECT_TRUE(boot.Errors().empty());
}

// One fault: the command and stage it hits, whether the simulator stays silent or answers NACK,
// and the code the caller must get.
struct FaultCase {
  const char* name;
  std::uint8_t command;
  BootStage stage;
  bool silence;
  int expected;
};

class OpenFaultTest : public UpdateIntfTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OpenFaultTest, OpenReportsTheStepThatFailed) {
  const FaultCase& c = GetParam();
  // The fault has to be in place before Open, as Open itself runs the steps under test.
  if (c.silence)
    boot.InjectSilence(c.command, c.stage);
  else
    boot.InjectNack(c.command, c.stage);
  EXPECT_EQ(intf.Open(kPort, kBaud), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFaultTest,
    ::testing::Values(FaultCase{"GetNack", 0x00, BootStage::kCommand, false, kBootGetFailed},
                      FaultCase{"GetSilent", 0x00, BootStage::kCommand, true, kBootGetFailed},
                      FaultCase{"GetIdNack", 0x02, BootStage::kCommand, false, kBootGetIdFailed},
                      // A NACK to the first sync byte means "already synchronised": accepted.
                      FaultCase{"SyncNack", 0x7F, BootStage::kCommand, false, kBootOk},
                      // No answer to the first sync byte: the second attempt succeeds.
                      FaultCase{"SyncSilentOnce", 0x7F, BootStage::kCommand, true, kBootOk}),
    [](const auto& info) { return std::string(info.param.name); });

// Each one-byte read waits 20 + 5 * 1 = 25 ms, so two attempts of ten reads take about 500 ms. The
// limits leave room for timer slack below and a loaded machine above.
TEST_F(UpdateIntfTest, SilentPortGivesNoSyncAfterTwoAttempts) {
  boot.SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(intf.Open(kPort, kBaud), kBootNoSync);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 400);  // two attempts of ten reads of about 25 ms
  EXPECT_LT(ms, 1500);
  // A new interface answers port 0 with kBootPortFailed, so kBootNoSync shows that the number is
  // not looked at while a port is open.
  EXPECT_EQ(intf.Open(0, kBaud), kBootNoSync);  // the port stays; only the sync is repeated
}

// The bootloader listens at 115200 baud only: bytes at another speed are garbage to it and get no answer.
TEST(UpdateIntfLine, AnotherSpeedGetsNoSynchronisation) {
  // Built by hand because the fixture's TearDown would fail on the line error that this test
  // expects.
  SimRomBootloader boot;
  BootTestHome home;
  home.Map(kPort, boot.SlavePath());
  ZemrikUpdateIntf intf;
  EXPECT_EQ(intf.Open(kPort, 57600), kBootNoSync);
  EXPECT_EQ(boot.SyncCount(), 0);
  ASSERT_FALSE(boot.Errors().empty());
  EXPECT_NE(boot.Errors().front().find("speed 57600"), std::string::npos) << boot.Errors().front();
}

// 0 and 1025 are outside the valid range. 5 is inside it, but this home maps no port at all.
TEST(UpdateIntfPort, PortThatDoesNotOpenGives42) {
  BootTestHome home;
  for (int n : {0, 1025, 5}) {
    ZemrikUpdateIntf intf;
    EXPECT_EQ(intf.Open(n, kBaud), kBootPortFailed) << n;
  }
}

class MemoryFaultTest : public UpdateIntfTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MemoryFaultTest, RefusedOrUnansweredStepsGiveTheCommandsCode) {
  const FaultCase& c = GetParam();
  // Opens before the fault is injected, so that the session starts normally and only the command
  // under test meets it.
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  if (c.silence)
    boot.InjectSilence(c.command, c.stage);
  else
    boot.InjectNack(c.command, c.stage);
  auto data = Pattern(128);
  // Starts at a value that none of the cases expects, so a command without a branch below fails
  // the check.
  int r = -1;
  if (c.command == bootloader::kCmdWriteMemory) r = intf.WriteMemory(kBase, data.data(), data.size());
  if (c.command == bootloader::kCmdReadMemory) r = intf.ReadMemory(kBase, data.data(), data.size());
  if (c.command == bootloader::kCmdExtendedErase) r = intf.MassErase();
  if (c.command == bootloader::kCmdGo) r = intf.Go(kBase);
  EXPECT_EQ(r, c.expected);
}

// Whichever step fails, the caller gets the one code of that command. For a read, the kData stage
// is the byte count, as the ReadCount case shows.
INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryFaultTest,
    ::testing::Values(FaultCase{"WriteCommand", 0x31, BootStage::kCommand, false, kBootWriteFailed},
                      FaultCase{"WriteAddress", 0x31, BootStage::kAddress, false, kBootWriteFailed},
                      FaultCase{"WriteData", 0x31, BootStage::kData, false, kBootWriteFailed},
                      FaultCase{"WriteDataSilent", 0x31, BootStage::kData, true, kBootWriteFailed},
                      FaultCase{"ReadAddress", 0x11, BootStage::kAddress, false, kBootReadFailed},
                      FaultCase{"ReadCount", 0x11, BootStage::kData, false, kBootReadFailed},
                      FaultCase{"ReadSilent", 0x11, BootStage::kData, true, kBootReadFailed},
                      FaultCase{"EraseCommand", 0x44, BootStage::kCommand, false, kBootMassEraseFailed},
                      FaultCase{"EraseData", 0x44, BootStage::kData, false, kBootMassEraseFailed},
                      FaultCase{"GoAddress", 0x21, BootStage::kAddress, false, kBootGoFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateIntfTest, GoSendsTheAddress) {
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  EXPECT_EQ(intf.Go(kBase + 0x5800), kBootOk);
  const auto go = boot.RequestsFor(bootloader::kCmdGo);
  ASSERT_EQ(go.size(), 1u);
  EXPECT_EQ(go[0].address, kBase + 0x5800);
}

TEST_F(UpdateIntfTest, WriteAndCheckFindsCellsThatWereNotErased) {
  std::vector<std::uint8_t> flash(4096, 0xFF);
  flash[0x205] = 0x00;  // a cell programming cannot set again
  boot.SetFlash(flash);
  ASSERT_EQ(intf.Open(kPort, kBaud), kBootOk);
  const auto data = Pattern(16, 1);
  EXPECT_EQ(intf.WriteAndCheck(kBase + 0x100, data.data(), data.size()), kBootOk);
  // The range covers the cell at 0x205. Its byte would be 5 * 7 + 1 = 36, but the cell stays 0x00,
  // so reading back finds the difference.
  EXPECT_EQ(intf.WriteAndCheck(kBase + 0x200, data.data(), data.size()), kBootVerifyFailed);
  // One synchronisation comes from Open and one from each WriteAndCheck call.
  EXPECT_EQ(boot.SyncCount(), 3);
}

}  // namespace
