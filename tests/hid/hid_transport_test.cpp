// The programmer's HID link: report layout, TEA, timeouts, transport failures, enumeration, error table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "device/device_errors.h"
#include "device/hid_api_usb.h"
#include "device/hid_tea.h"
#include "device/hid_text.h"
#include "platform/profile.h"
#include "tests/hid/hid_test_support.h"
#include "tests/sim/programmer/sim_tea.h"

namespace {

using hidtest::DebugLines;
using hidtest::LangScope;
using hidtest::Plain;
using zk::Bytes;

// Turns each pair of digits into one byte, so "0a3a" gives 0x0A, 0x3A. An odd last digit is
// ignored. hex[i + 1] is looked at only when hex[i] is not the terminator, so the loop never reads
// past the end.
std::vector<std::uint8_t> Hex(const char* hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(std::uint8_t(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

// ---------------------------------------------------------------- TEA

TEST(HidTea, PublishedZeroVector) {
  // TEA of the zero block under the zero key is y = 0x41EA3A0A, z = 0x94BAA940; stored little-endian.
  zk::HidTeaKey key{};
  std::uint8_t block[8] = {};
  zk::HidTeaEncipherBlock(block, key);
  EXPECT_EQ(Bytes(block, block + 8), Hex("0a3aea4140a9ba94"));
  // Both calls work in place, so deciphering has to bring the same buffer back to its starting
  // contents.
  zk::HidTeaDecipherBlock(block, key);
  EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0));
}

TEST(HidTea, ReportKeyVectors) {
  struct Row {
    const char* plain;
    const char* cipher;
  };
  const Row rows[] = {
      {"0000000000000000", "bbb29a90f174106e"},
      {"0100000000000000", "7aa6e900fee870db"},
      {"0123456789abcdef", "8f7627fdad1e6f4c"},
  };
  zk::HidTeaKey key{};
  // An assertion, because with an unparsed key the rows below would only produce misleading
  // mismatches.
  ASSERT_TRUE(zk::ParseHidTeaKey(zk::kHidReportKeyDefault, key));
  for (const Row& row : rows) {
    Bytes data = Hex(row.plain);
    // Each row is one 8-byte block passed through the calls that take a length. The first two
    // plain texts differ in a single bit, yet the cipher texts have nothing in common, so a slip
    // in byte order is easy to see.
    zk::HidTeaEncipher(data.data(), data.size(), key);
    EXPECT_EQ(data, Hex(row.cipher)) << row.plain;
    zk::HidTeaDecipher(data.data(), data.size(), key);
    EXPECT_EQ(data, Hex(row.plain));
  }
}

TEST(HidTea, KeyParsing) {
  zk::HidTeaKey key{};
  // A recognisable fill shows that a refused key leaves the old contents in place, which is
  // checked after the three failures.
  key.fill(0x77);
  EXPECT_FALSE(zk::ParseHidTeaKey("9c2f71e04b8a3d65f0a7c4e1b2d9583", key));    // 31 digits
  EXPECT_FALSE(zk::ParseHidTeaKey("9c2f71e04b8a3d65f0a7c4e1b2d9583g", key));   // not hex
  EXPECT_FALSE(zk::ParseHidTeaKey("9c2f71e04b8a3d65f0a7c4e1b2d958360", key));  // 33 digits
  EXPECT_EQ(key[0], 0x77);
  ASSERT_TRUE(zk::ParseHidTeaKey("9C2F71E04B8A3D65F0A7C4E1B2D95836", key));
  // Digit pairs map to bytes in reading order: the first pair is key[0] and the last is key[15].
  // Upper case is accepted as well.
  EXPECT_EQ(key[0], 0x9C);
  EXPECT_EQ(key[15], 0x36);
}

// ---------------------------------------------------------------- report layout

class HidLink : public hidtest::ProgrammerFixture {
 protected:
  // Opens the single programmer that the fixture plugged in. EXPECT is used because the ASSERT
  // macros can't be used in a function that returns a value, so the empty list needs its own check
  // before links[0]. The local list ends here, leaving the caller as the owner whose release
  // closes the link.
  std::shared_ptr<zk::Interface> OpenLink() {
    auto links = zk::HidApiUSB::Enumerate();
    EXPECT_EQ(links.size(), 1u);
    if (links.empty()) return nullptr;
    EXPECT_TRUE(links[0]->Open());
    return links[0];
  }
};

TEST_F(HidLink, OneByteRequestIsReportIdThenEightEncipheredBlocks) {
  auto link = OpenLink();
  ASSERT_TRUE(link->Write({0x09}));
  auto requests = programmer->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const sim::Report& frame = requests[0].frame;
  // One byte asked for still makes a full report: the report id, then 64 bytes of zero-filled
  // request, which is eight cipher blocks of 8 bytes.
  ASSERT_EQ(frame.size(), 65u);
  EXPECT_EQ(frame[0], 0x00);
  // The wire bytes are the firmware cipher of 09 00 ... 00, checked with the simulator's own TEA.
  sim::Report expected = Plain({0x09});
  sim::TeaLeEncrypt(expected.data(), expected.size(), sim::TeaLeKeyFromHex(sim::kFirmwareReportKey));
  // The report id stays outside the cipher, so the comparison starts at the second byte.
  EXPECT_EQ(sim::Report(frame.begin() + 1, frame.end()), expected);
  EXPECT_EQ(requests[0].plain, Plain({0x09}));
}

TEST_F(HidLink, SixtyFourBytesAreSentSixtyFiveAreRefused) {
  auto link = OpenLink();
  Bytes full(64);
  // Every byte gets its own value, from 0xA1 at index 1 to 0xDF at index 63, so a swapped or
  // repeated block can't go unnoticed.
  for (int i = 0; i < 64; ++i) full[i] = std::uint8_t(i == 0 ? 0x0F : 0xA0 + i);
  programmer->InjectSilence(0x0F);  // the payload is not a valid cache write; only the bytes matter
  ASSERT_TRUE(link->Write(full));
  ASSERT_EQ(programmer->Requests().size(), 1u);
  EXPECT_EQ(programmer->Requests()[0].plain, full);

  // The count is taken first to show that the oversized request is refused before anything reaches
  // the bus; it is not cut down to 64 bytes.
  const int writes = bus().WriteCount();
  EXPECT_THROW(link->Write(Bytes(65, 0x01)), std::length_error);
  EXPECT_EQ(bus().WriteCount(), writes);
  EXPECT_EQ(programmer->Requests().size(), 1u);
}

TEST_F(HidLink, ReplyIsDecipheredWhole) {
  auto link = OpenLink();
  programmer->WithState([](sim::ProgrammerState& s) { s.versionText = "1.2.3.4"; });
  ASSERT_TRUE(link->Write({0x00, 0x04}));
  // The reply starts with the request's first byte, then the text length 7, then the seven
  // characters at indexes 2 to 8. Index 9 has to be zero, which also shows that the second cipher
  // block was deciphered.
  Bytes reply = link->Read(100);
  ASSERT_EQ(reply.size(), 64u);
  EXPECT_EQ(reply[0], 0x00);
  EXPECT_EQ(reply[1], 7);
  EXPECT_EQ(std::string(reply.begin() + 2, reply.begin() + 9), "1.2.3.4");
  EXPECT_EQ(reply[9], 0);
}

// ---------------------------------------------------------------- timeouts

TEST_F(HidLink, SilentDeviceGivesThreeWaitsThenCode165) {
  auto link = OpenLink();
  // The write still succeeds; the silence is noticed only by Read.
  programmer->InjectSilence(0x09);
  DebugLines debug;
  ASSERT_TRUE(link->Write({0x09}));
  struct Row {
    platform::LangId lang;
    const char* text;
  };
  // Two reads follow a single write, each under another language, to show that the text is chosen
  // when the exception is made. The fixture's own language is Chinese, so the English row proves
  // the scope takes effect.
  for (const Row& row : {Row{platform::kLangEnglish, "Data reading timeout."}, Row{platform::kLangChinese, "读数据超时。"}}) {
    LangScope lang(row.lang);
    try {
      link->Read(100);
      FAIL() << "no exception";
    } catch (const zk::ReadTimeoutException& e) {
      EXPECT_EQ(e.code, 165);
      EXPECT_EQ(e.text, row.text);
      EXPECT_STREQ(e.what(), row.text);
    }
  }
  const std::vector<std::string> once = {"read timeout, retry=2.\n", "read timeout, retry=1.\n",
                                         "read timeout, retry=0.\n"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(debug.lines(), twice);
  // Two reads of three waits each make six timed-out reads, and each wait gets the full 100 ms;
  // the timeout is not shared out among them.
  EXPECT_EQ(bus().TimedOutReads(), std::vector<int>(6, 100));
  EXPECT_EQ(programmer->Requests().size(), 1u) << "the request is never sent again";
}

TEST_F(HidLink, SilentDeviceWaitsAboutThreeTimeoutsInRealTime) {
  bus().UseRealTime(true);
  auto link = OpenLink();
  programmer->InjectSilence(0x09);
  ASSERT_TRUE(link->Write({0x09}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(link->Read(100), zk::ReadTimeoutException);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Three waits of 100 ms make 300. The lower limit leaves 10 ms for timer rounding and the upper
  // one is wide so that a busy machine does not fail the test.
  EXPECT_GE(ms.count(), 290);
  EXPECT_LT(ms.count(), 3000);
}

TEST_F(HidLink, ReplyWithinTheThirdWaitIsTaken) {
  auto link = OpenLink();
  // The waits cover 0 to 100, 100 to 200 and 200 to 300 ms, so a reply after 250 ms arrives in the
  // third and exactly two waits time out.
  programmer->InjectLateReply(0x09, 250);
  ASSERT_TRUE(link->Write({0x09}));
  Bytes reply = link->Read(100);
  EXPECT_EQ(reply[0], 0x09);
  EXPECT_EQ(bus().TimedOutReads().size(), 2u);
}

TEST_F(HidLink, LateReplyIsNeverTakenForTheNextRequest) {
  auto link = OpenLink();
  // Read gives up after three waits, 300 ms in, so a reply due at 500 ms misses it and is left for
  // the following exchange.
  programmer->InjectLateReply(0x00, 500);
  ASSERT_TRUE(link->Write({0x00, 0x04}));
  EXPECT_THROW(link->Read(100), zk::ReadTimeoutException);
  bus().AdvanceMs(1000);  // the late reply arrives while nobody reads
  DebugLines debug;
  // The write clears old input before it sends. Without that, the next read would return the
  // overdue reply, which starts with 0x00 and not 0x09.
  ASSERT_TRUE(link->Write({0x09}));
  Bytes reply = link->Read(100);
  EXPECT_EQ(reply[0], 0x09);
  EXPECT_NE(debug.joined().find("dropped 1 stale input report"), std::string::npos);
  // The wire is unchanged: one report per request.
  EXPECT_EQ(programmer->Requests().size(), 2u);
}

// ---------------------------------------------------------------- transport failures

TEST_F(HidLink, TransportFailuresAreDeviceExceptionsWithCodeZero) {
  struct Row {
    const char* name;
    std::function<void(sim::HidBus&, sim::SimProgrammer&)> inject;
    bool onWrite;
    // Null when the bus supplies no message of its own; the text must then still not be empty.
    const char* text;
  };
  const Row rows[] = {
      {"write -1", [](sim::HidBus& b, sim::SimProgrammer& p) { b.FailWrites(p, 1, -1); }, true,
       "simulated write failure"},
      {"short write", [](sim::HidBus& b, sim::SimProgrammer& p) { b.FailWrites(p, 1, 64); }, true, nullptr},
      {"read -1", [](sim::HidBus& b, sim::SimProgrammer& p) { b.FailReads(p, 1); }, false, "simulated read failure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto link = OpenLink();
    row.inject(bus(), *programmer);
    // One try covers both calls, since the failure may come from either. The more specific
    // handlers stand first: CommandException is a DeviceException, so the general handler would
    // otherwise take it and hide a wrong type.
    try {
      ASSERT_TRUE(link->Write({0x09}));
      link->Read(100);
      FAIL() << "no exception";
    } catch (const zk::CommandException&) {
      FAIL() << "a transport failure is no device status";
    } catch (const zk::ReadTimeoutException&) {
      FAIL() << "a transport failure is no timeout";
    } catch (const zk::DeviceException& e) {
      EXPECT_EQ(e.code, 0);
      if (row.text) {
        EXPECT_EQ(e.text, row.text);
      }
      EXPECT_FALSE(e.text.empty());
    }
    EXPECT_TRUE(link->IsOpen()) << "an exception leaves the link open";
    // Closed by hand because the exception did not do it; the next row then starts with a link and
    // handle of its own.
    link->Close();
  }
}

TEST_F(HidLink, ShortWriteIsNeverSuccess) {
  auto link = OpenLink();
  bus().FailWrites(*programmer, 1, 33);
  EXPECT_THROW(link->Write({0x09}), zk::DeviceException);
  // The simulator must not see a request either: a partial report is not taken as a command.
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(HidLink, UnpluggedDeviceFailsTheNextExchange) {
  auto link = OpenLink();
  bus().Unplug(*programmer);
  // A device that has gone throws, while a link that was never opened just returns false or an
  // empty reply, so callers can tell the two apart.
  EXPECT_THROW(link->Write({0x09}), zk::DeviceException);
  EXPECT_THROW(link->Read(100), zk::DeviceException);
  // Closing comes first because Open on a link that is still open keeps its handle and returns
  // true, which would hide that the device is gone.
  link->Close();
  EXPECT_FALSE(link->Open()) << "a device that is gone does not open";
}

TEST_F(HidLink, ClosedLinkSendsAndReadsNothing) {
  auto links = zk::HidApiUSB::Enumerate();
  ASSERT_EQ(links.size(), 1u);
  auto& link = links[0];
  EXPECT_FALSE(link->IsOpen());
  // Using a closed link is not an error: Write returns false, Read returns no bytes, and neither
  // throws. A caller that ignores the result of Write will therefore not notice that nothing was
  // sent.
  EXPECT_FALSE(link->Write({0x09}));
  EXPECT_TRUE(link->Read(100).empty());
  link->Close();  // nothing happens
  EXPECT_EQ(bus().WriteCount(), 0);
  ASSERT_TRUE(link->Open());
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 1);
  link->Close();
  // Closing twice has to be harmless and must release the one handle just once.
  link->Close();
  EXPECT_FALSE(link->IsOpen());
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 0);
}

TEST_F(HidLink, DestructionClosesTheDevice) {
  {
    auto link = OpenLink();
    EXPECT_EQ(bus().OpenHandleCount(*programmer), 1);
  }
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 0);
}

TEST_F(HidLink, OpenOnAnOpenLinkKeepsItsOneHandle) {
  auto link = OpenLink();
  // The request goes out before the second Open so that a reply is already waiting; closing and
  // reopening underneath would lose it.
  ASSERT_TRUE(link->Write({0x09}));
  EXPECT_TRUE(link->Open());
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 1) << "a second handle would leak the first";
  EXPECT_EQ(link->Read(100)[0], 0x09) << "the reply queued on the handle is still there";
  link->Close();
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 0);
}

TEST_F(HidLink, OpenFailureLeavesTheLinkClosed) {
  auto links = zk::HidApiUSB::Enumerate();
  // Set after the listing, so the device is found but cannot be opened. The failure comes back as
  // false, not as an exception.
  bus().FailOpen(*programmer, true);
  EXPECT_FALSE(links[0]->Open());
  EXPECT_FALSE(links[0]->IsOpen());
}

// ---------------------------------------------------------------- enumeration

class HidEnumeration : public ::testing::Test {
 protected:
  void SetUp() override { sim::HidBus::Instance().Reset(); }
  void TearDown() override { sim::HidBus::Instance().Reset(); }
  // nullopt means the device has no such string, while L"" means it has one that is empty. The
  // tests below depend on that difference. Plugging order is the order in which the devices are
  // listed.
  std::shared_ptr<sim::PlainHidPeer> Plug(std::uint16_t vid, std::uint16_t pid, std::optional<std::wstring> serial,
                                         std::optional<std::wstring> maker, std::optional<std::wstring> product) {
    auto peer = std::make_shared<sim::PlainHidPeer>();
    peer->vendorId = vid;
    peer->productId = pid;
    peer->serialNumber = serial;
    peer->manufacturer = maker;
    peer->product = product;
    sim::HidBus::Instance().Plug(peer);
    return peer;
  }
  hidtest::TempHome home;
};

TEST_F(HidEnumeration, ListsProgrammersWithAllThreeStringsInBusOrder) {
  Plug(0xF5E7, 0x0125, L"111", L"ZEMRIK", L"ZEMRIK Tool");
  Plug(0xF5E7, 0x0125, std::nullopt, L"ZEMRIK", L"no serial");
  Plug(0xF5E7, 0x0125, L"", L"ZEMRIK", L"empty serial");
  Plug(0xF5E7, 0x0125, L"333", std::nullopt, L"no maker");
  Plug(0xF5E7, 0x0125, L"444", L"ZEMRIK", std::nullopt);
  Plug(0xF5E7, 0x0123, L"555", L"ZEMRIK", L"the Writer");
  Plug(0x1A86, 0x7523, L"666", L"other", L"adapter");
  Plug(0xF5E7, 0x0125, L"777", L"泽睿", L"编程器");

  auto links = zk::HidApiUSB::Enumerate();
  // Of eight devices three remain. Three lack one of their strings, and two have other ids, one of
  // them the Writer with the same vendor id. The device with an empty serial number stays in,
  // because empty is not missing.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0]->serialNumber, "111");
  EXPECT_EQ(links[0]->manufacturer, "ZEMRIK");
  EXPECT_EQ(links[0]->product, "ZEMRIK Tool");
  EXPECT_EQ(links[0]->vendorId, 0xF5E7);
  EXPECT_EQ(links[0]->productId, 0x0125);
  EXPECT_EQ(links[1]->serialNumber, "");
  EXPECT_EQ(links[1]->product, "empty serial");
  EXPECT_EQ(links[2]->manufacturer, "泽睿");
  EXPECT_EQ(links[2]->product, "编程器");
  for (auto& link : links) EXPECT_FALSE(link->IsOpen());
}

TEST_F(HidEnumeration, EmptySerialOpensOnlyTheDeviceWithThatSerial) {
  // The device without a serial number is plugged first on purpose: if an empty serial number were
  // treated as "any", or a missing one as equal to it, Open would take an earlier device than the
  // blank one.
  auto other = Plug(0xF5E7, 0x0125, std::nullopt, L"ZEMRIK", L"unlisted");
  auto first = Plug(0xF5E7, 0x0125, L"900", L"ZEMRIK", L"first");
  auto blank = Plug(0xF5E7, 0x0125, L"", L"ZEMRIK", L"blank");
  auto links = zk::HidApiUSB::Enumerate();
  ASSERT_EQ(links.size(), 2u);
  // Index 1 is the blank device, since the unlisted one is left out and "900" comes before it.
  ASSERT_TRUE(links[1]->Open());
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*blank), 1);
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*first), 0);
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*other), 0);
}

TEST_F(HidEnumeration, NoProgrammerGivesNothing) {
  // The Writer has the right vendor and all three strings, so only its product id keeps it out of
  // the list.
  Plug(0xF5E7, 0x0123, L"1", L"ZEMRIK", L"the Writer");
  EXPECT_TRUE(zk::HidApiUSB::Enumerate().empty());
}

// ---------------------------------------------------------------- report key setting

TEST_F(HidLink, ReportKeyComesFromTheSettings) {
  const char* other = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(platform::WriteProfileString("Keys", "HidReportKey", other));
  // The setting is written and reloaded before the link is made, so that the link starts out with
  // the new key.
  ReloadCipherSettings();
  DebugLines debug;
  auto link = OpenLink();
  // The firmware still has the built-in key: the request means nothing to it.
  ASSERT_TRUE(link->Write({0x00, 0x04}));
  // Write succeeds although the keys differ, since the sending side cannot see that the request
  // was unreadable.
  EXPECT_NE(programmer->Requests().back().plain, Plain({0x00, 0x04}));
  // The errors are taken out, not just read, because TearDown fails the test if the simulator
  // still holds one.
  EXPECT_FALSE(programmer->TakeProtocolErrors().empty());

  // Now the simulator gets the same key, and the same request is readable without reopening the
  // link, which shows that the link used the configured key all along.
  programmer->WithState([&](sim::ProgrammerState&) { programmer->key = sim::TeaLeKeyFromHex(other); });
  ASSERT_TRUE(link->Write({0x00, 0x04}));
  EXPECT_EQ(programmer->Requests().back().plain, Plain({0x00, 0x04}));
  EXPECT_EQ(link->Read(100)[0], 0x00);
  // Debug output must not contain the key, even though it was loaded and used while the lines were
  // being captured.
  EXPECT_EQ(debug.joined().find(other), std::string::npos);
}

TEST_F(HidLink, MalformedReportKeySettingFallsBackToTheBuiltInKey) {
  ASSERT_TRUE(platform::WriteProfileString("Keys", "HidReportKey", "not-a-key"));
  ReloadCipherSettings();
  DebugLines debug;
  auto link = OpenLink();
  ASSERT_TRUE(link->Write({0x00, 0x04}));
  // The firmware's built-in key still deciphers the request, so the malformed text was replaced as
  // a whole and not used in part.
  EXPECT_EQ(programmer->Requests().back().plain, Plain({0x00, 0x04}));
  EXPECT_EQ(debug.joined().find("not-a-key"), std::string::npos);
  // The log may show neither the rejected text nor the key that took its place.
  EXPECT_EQ(debug.joined().find(zk::kHidReportKeyDefault), std::string::npos);
}

// ---------------------------------------------------------------- error table

TEST(DeviceErrorTable, TextsInBothLanguages) {
  struct Row {
    int code;
    const char* chinese;
    const char* english;
  };
  const Row rows[] = {
      {0, "操作成功。", "The operation was successful."},
      {3, "目标不是断电状态。", "The target is not a power-off state."},
      {12, "校验失败。", "Verification failed."},
      {18, "校验失败。", "Verification failed."},
      {-1, "固件不存在。", "The firmware does not exist."},
      {162, "固件名称太长。", "The firmware name is too long."},
      {165, "读数据超时。", "Data reading timeout."},
      {255, "读数据超时。", "读数据超时。"},  // unknown codes: the Chinese timeout text in either language
      {24, "读数据超时。", "读数据超时。"},
      {13, "读数据超时。", "读数据超时。"},
  };
  for (const Row& row : rows) {
    {
      // Each language gets its own block, so the scope puts the previous language back before the
      // next one is set.
      LangScope lang(platform::kLangChinese);
      EXPECT_STREQ(zk::DeviceErrorText(row.code), row.chinese) << row.code;
    }
    {
      LangScope lang(platform::kLangEnglish);
      EXPECT_STREQ(zk::DeviceErrorText(row.code), row.english) << row.code;
    }
  }
  // Pins the table size, so that adding or removing an entry calls for a deliberate change here.
  EXPECT_EQ(std::size(zk::kDeviceErrorTable), 23u);
}

TEST(DeviceErrorTable, ExceptionTextFollowsTheThrowingThreadsLanguage) {
  LangScope lang(platform::kLangChinese);
  // The exception is built on another thread whose language is English and then handed back to
  // this Chinese one. Its text stays English, so it is fixed when the exception is created and not
  // looked up when it is read.
  auto english = std::async(std::launch::async, [] {
    platform::SetThreadUILanguage(platform::kLangEnglish);
    return zk::CommandException(20);
  }).get();
  EXPECT_EQ(english.text, "Overcurrent.");
  EXPECT_EQ(english.code, 20);
  // The same code built on this thread gives the Chinese text, so setting the other thread's
  // language did not reach this one.
  EXPECT_EQ(zk::CommandException(20).text, "过流。");
  // Read through the base class, what() must still give the text of the concrete exception, since
  // callers usually catch the base.
  const zk::DeviceException& base = english;
  EXPECT_STREQ(base.what(), "Overcurrent.");
  // An exception made from a plain message has no device status, so its code is 0, the same value
  // that transport failures carry.
  EXPECT_EQ(zk::DeviceException("expected ID_Connect").code, 0);
}

TEST(HidText, Conversions) {
  // A null pointer gives an empty string, so a missing device string can be converted without a
  // check of its own.
  EXPECT_EQ(zk::WideToNarrow(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(zk::WideToNarrow(L"12345"), "12345");
  EXPECT_EQ(zk::WideToNarrow(L"编程器"), "编程器");
  EXPECT_EQ(zk::NarrowToWide("20240001"), L"20240001");
  EXPECT_EQ(zk::NarrowToWide(""), L"");
}

}  // namespace
