// The programmer's firmware-update command set against the simulated programmer and its upgrade mode.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/device_errors.h"
#include "device/zemrik_tool_upgrade_intf.h"
#include "tests/hid/hid_test_support.h"
#include "tests/sim/programmer/sim_upgrade.h"

namespace {

using zk::Bytes;

// Calls the command object directly and then reads the simulator's request log and flash to see
// what went over the wire. The calls for whole ranges split their work into piece calls, and each
// piece is one exchange that fits a report. Faults are injected before the call they are meant to
// hit. Bad replies make the memory commands throw, whereas the mode and text queries answer with 0
// or an empty string; on a closed link nothing throws and nothing is sent.
constexpr std::uint32_t kApp = 0x08005800;

// Reads a little-endian number, the order in which requests carry addresses: 00 60 00 08 gives
// 0x08006000. The caller must make sure that four bytes are there from at on.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// As 13 is odd, any 256 bytes in a row are all different, so a piece of 56 or 60 bytes written or
// read at the wrong place shows up in a comparison.
Bytes Pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 13 + seed);
  return v;
}

class UpgradeIntfTest : public hidtest::ProgrammerFixture {
 protected:
  void SetUp() override {
    // The base goes first, since it provides the programmer on which the upgrade side is built.
    ProgrammerFixture::SetUp();
    upgrade = std::make_unique<sim::SimUpgradeMode>(programmer);
    upgrade->With([](sim::UpgradeState& s) { s.mode = 1; });
    intf = zk::FindFirstUpgradeIntf();
    ASSERT_TRUE(intf);
    // The find call gives back an object whose link is still closed; without this the commands
    // would do nothing.
    ASSERT_TRUE(intf->link->Open());
  }
  void TearDown() override {
    // Lets go of the link before the base takes the bus down, and the wait that follows covers a
    // test that has sent the programmer off the bus.
    intf.reset();
    upgrade->WaitBack();
    ProgrammerFixture::TearDown();
  }
  std::size_t Count(std::uint8_t command) { return programmer->RequestsFor(command).size(); }

  std::unique_ptr<sim::SimUpgradeMode> upgrade;
  std::shared_ptr<zk::ZEMRIKToolUpgradeIntf> intf;
};

TEST_F(UpgradeIntfTest, MemoryGoesInPiecesThatFitOneReport) {
  const Bytes data = Pattern(2048, 5);
  ASSERT_TRUE(intf->ErasePage(kApp));
  ASSERT_TRUE(intf->WriteMemory(kApp, data));
  EXPECT_EQ(Count(sim::cmd::kUpgradeWrite), 37u);  // 36 of 56 bytes and one of 32
  const auto writes = programmer->RequestsFor(sim::cmd::kUpgradeWrite);
  // In a memory request the address starts at byte 2 and the length is at byte 6.
  EXPECT_EQ(writes.back().plain[6], 32);
  // 36 pieces of 56 bytes cover 2016, so the last one starts at 0x08005FE0.
  EXPECT_EQ(U32At(writes.back().plain, 2), kApp + 36 * 56);
  const Bytes back = intf->ReadMemory(kApp, 2048);
  EXPECT_EQ(back, data);
  const auto reads = programmer->RequestsFor(sim::cmd::kUpgradeRead);
  ASSERT_EQ(reads.size(), 35u);  // 34 of 60 bytes and one of 8
  EXPECT_EQ(reads.back().plain[6], 8);
  EXPECT_EQ(upgrade->FlashAt(kApp, 2048), data);
}

TEST_F(UpgradeIntfTest, EmptyDataAndZeroLengthMakeNoExchange) {
  EXPECT_TRUE(intf->WriteMemory(kApp, {}));
  // An empty result is also what a read gives when it fails part way, so a caller that asked for
  // bytes has to compare the size.
  EXPECT_TRUE(intf->ReadMemory(kApp, 0).empty());
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(UpgradeIntfTest, OneEmptyPieceEmptiesTheWholeRead) {
  ASSERT_TRUE(intf->WriteMemory(kApp, Pattern(200)));
  programmer->InjectShortCount(sim::cmd::kUpgradeRead, 0, 1);
  // Clears the log so that the count below holds the reads of the next call alone.
  programmer->ClearRequests();
  // The first piece answers with no bytes: what was collected is dropped and nothing more is asked.
  EXPECT_TRUE(intf->ReadMemory(kApp, 200).empty());
  // A full read of 200 bytes would take four requests, three of 60 and one of 20.
  EXPECT_EQ(Count(sim::cmd::kUpgradeRead), 1u);
}

TEST_F(UpgradeIntfTest, ErasePageAsksForExactlyOnePage) {
  ASSERT_TRUE(intf->ErasePage(kApp + 2048));
  const auto r = programmer->RequestsFor(sim::cmd::kUpgradeErase);
  ASSERT_EQ(r.size(), 1u);
  // The address 0x08006000 is sent lowest byte first, followed by the page count 1 in two bytes.
  EXPECT_EQ(r[0].plain, hidtest::Plain({0xE3, 0x00, 0x00, 0x60, 0x00, 0x08, 0x01, 0x00}));
}

TEST_F(UpgradeIntfTest, StatusAndEchoFaultsOfTheMemoryCommandsThrow) {
  programmer->InjectStatus(sim::cmd::kUpgradeErase, 9);
  try {
    intf->ErasePage(kApp);
    FAIL() << "no exception";
  } catch (const zk::CommandException& e) {
    // A status from the device arrives in the exception's code, whereas a wrong echo below carries
    // code 0 and is told by its text.
    EXPECT_EQ(e.code, 9);
  }
  programmer->InjectWrongEcho(sim::cmd::kUpgradeRead, 0xE2);
  try {
    intf->ReadMemoryPiece(kApp, 60);
    FAIL() << "no exception";
  } catch (const zk::DeviceException& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.what(), "expected ID_UPGRADE_RD_MEM");
  }
  programmer->InjectWrongEcho(sim::cmd::kUpgradeWrite, 0x00);
  const Bytes one{1};
  EXPECT_THROW(intf->WriteMemoryPiece(kApp, one.data(), 1), zk::DeviceException);
  // A piece over its size is refused before anything is sent.
  const Bytes big(57, 0);
  const std::size_t before = programmer->Requests().size();
  EXPECT_THROW(intf->WriteMemoryPiece(kApp, big.data(), big.size()), std::invalid_argument);
  EXPECT_THROW(intf->ReadMemoryPiece(kApp, 61), std::invalid_argument);
  EXPECT_EQ(programmer->Requests().size(), before);
}

struct ModeCase {
  const char* name;
  std::uint8_t reported;
  int fault;  // 0 none, 1 wrong echo, 2 silence
  std::uint8_t expected;
};

class GetModeTest : public UpgradeIntfTest, public ::testing::WithParamInterface<ModeCase> {};

// The wrong-echo and silent cases have the programmer report mode 2, a valid one, so their 0 can
// only come from the fault. A caller cannot tell an unknown mode from a missing answer.
TEST_P(GetModeTest, OnlyOneAndTwoAreModes) {
  const ModeCase& c = GetParam();
  upgrade->With([&](sim::UpgradeState& s) { s.mode = c.reported; });
  if (c.fault == 1) programmer->InjectWrongEcho(sim::cmd::kUpgradeGetMode, 0x00);
  if (c.fault == 2) programmer->InjectSilence(sim::cmd::kUpgradeGetMode);
  EXPECT_EQ(intf->GetMode(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, GetModeTest,
                         ::testing::Values(ModeCase{"upgrade", 1, 0, 1}, ModeCase{"application", 2, 0, 2},
                                           ModeCase{"three", 3, 0, 0}, ModeCase{"zero", 0, 0, 0},
                                           ModeCase{"wrongEcho", 2, 1, 0}, ModeCase{"silent", 2, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeIntfTest, InfoTextsAreEmptyOnWrongEchoAndSilence) {
  programmer->WithState([](sim::ProgrammerState& s) {
    s.versionText = "1.0.3.0";
    s.altSerialText = "20245555";
  });
  EXPECT_EQ(intf->QueryVersionText(), "1.0.3.0");
  EXPECT_EQ(intf->QueryAltSerial(), "20245555");
  programmer->InjectWrongEcho(sim::cmd::kInfo, 0x01);
  EXPECT_EQ(intf->QueryVersionText(), "");
  programmer->InjectSilence(sim::cmd::kInfo);
  EXPECT_EQ(intf->QueryAltSerial(), "");
  programmer->WithState([](sim::ProgrammerState& s) { s.altSerialText.clear(); });
  // A programmer without an alternate serial gives the same empty text as a failed query, so the
  // result alone does not tell the two apart.
  EXPECT_EQ(intf->QueryAltSerial(), "");
}

TEST_F(UpgradeIntfTest, SetModeLeavesTheBusAndTheProgrammerComesBackUnderItsNewSerial) {
  upgrade->With([](sim::UpgradeState& s) {
    // Starts in the application mode, so that the switch to 1 is a real change.
    s.mode = 2;
    s.serialAfterSwitch = L"20247777";
  });
  intf->SetMode(1);
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kUpgradeSetMode).back().plain, hidtest::Plain({0xE4, 0x01}));
  EXPECT_EQ(zk::FindFirstUpgradeIntf(), nullptr);  // off the bus
  upgrade->WaitBack();
  // The old serial no longer finds anything: whoever switches the mode has to know the new serial
  // beforehand to get the programmer back.
  EXPECT_EQ(zk::FindUpgradeIntfBySerial("20240001"), nullptr);
  auto back = zk::FindUpgradeIntfBySerial("20247777");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->link->Open());
  EXPECT_EQ(back->GetMode(), 1);
  // The old object refers to a device that has left: its commands fail on the transport.
  EXPECT_THROW(intf->ErasePage(kApp), zk::DeviceException);
}

TEST_F(UpgradeIntfTest, SetModeReturnsWhenTheWriteFails) {
  bus().FailWrites(*programmer, 1, -1);
  // Returns normally although the command never went out; the caller learns of it only by looking
  // at the mode or the bus afterwards.
  intf->SetMode(2);
  EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kUpgradeSetMode).empty());
}

TEST_F(UpgradeIntfTest, FindBySerialComparesExactBytes) {
  programmer->serialNumber = L"AB12";
  EXPECT_TRUE(zk::FindUpgradeIntfBySerial("AB12"));
  // Letter case counts, and a shorter or longer text does not match either, so there is no search
  // by prefix.
  EXPECT_FALSE(zk::FindUpgradeIntfBySerial("ab12"));
  EXPECT_FALSE(zk::FindUpgradeIntfBySerial("AB1"));
  EXPECT_FALSE(zk::FindUpgradeIntfBySerial("AB123"));
}

TEST_F(UpgradeIntfTest, ClosedLinkGivesEmptyResultsAndSendsNothing) {
  intf->link->Close();
  programmer->ClearRequests();
  EXPECT_EQ(intf->GetMode(), 0);
  EXPECT_EQ(intf->QueryVersionText(), "");
  EXPECT_EQ(intf->QueryAltSerial(), "");
  intf->SetMode(1);
  EXPECT_TRUE(intf->ReadMemoryPiece(kApp, 60).empty());
  EXPECT_TRUE(intf->ReadMemory(kApp, 100).empty());
  const Bytes data = Pattern(10);
  EXPECT_FALSE(intf->WriteMemoryPiece(kApp, data.data(), data.size()));
  EXPECT_FALSE(intf->WriteMemory(kApp, data));
  EXPECT_FALSE(intf->ErasePage(kApp));
  EXPECT_EQ(bus().WriteCount(), 0);
  // The serial number is still available with the link closed, since it needs no exchange with the
  // programmer.
  EXPECT_EQ(intf->GetSerialNumber(), "20240001");
}

TEST_F(UpgradeIntfTest, DestructorClosesTheLink) {
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 1);
  // Drops the only reference the test holds, which destroys the object. Another shared pointer to
  // it would keep the handle open.
  intf.reset();
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 0);
}

}  // namespace
