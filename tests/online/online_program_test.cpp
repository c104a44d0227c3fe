// Online program and verify runs against the simulated programmer and its target chip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "device/device_errors.h"
#include "device/hid_api_usb.h"
#include "device/tea.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "tests/online/online_test_support.h"
#include "tests/sim/programmer/sim_fw_store.h"

namespace {

using onlinetest::Chip;
using onlinetest::Inputs;
using onlinetest::Program;
using onlinetest::RecordingHost;
using Ev = RecordingHost::Event;

// Sixteen units of 512 bytes, so the three-unit program leaves most of the flash free to show
// writes that go too far.
constexpr std::uint32_t kFlash = 8192;
constexpr std::uint64_t kLength = 1536;  // three 512-byte units

// Holds one simulated programmer with its target and the inputs of one run. A test changes the
// inputs, the host's hooks or the injected faults, calls RunProgram or RunVerify, and then reads
// the outcome from two sides: the lines and events the host recorded, and the requests and state
// of the programmer.
class OnlineTest : public hidtest::ProgrammerFixture {
 public:
  // Public, so that the rows' set-up functions reach them.
  using hidtest::ProgrammerFixture::bus;
  using hidtest::ProgrammerFixture::programmer;

  void SetUp() override {
    ProgrammerFixture::SetUp();
    // The firmware store is built on the programmer, which the base SetUp has to create first.
    store = std::make_unique<sim::SimFirmwareStore>(*programmer);
    Fresh();
  }
  // A new run: the target holds junk (unerased cells keep their zeros), the supply is on.
  void Fresh(std::uint32_t flash = kFlash) {
    // Sets the default 512-byte unit again, so a test that wants another size must set it after
    // Fresh(). The inputs in `in` are not touched: loops that need clean inputs assign them anew.
    programmer->WithState([&](sim::ProgrammerState& s) {
      s.targetFlash.assign(flash, 0x00);
      s.unitSizeMode0 = 512;
      s.unitSizeMode1 = 0;
      s.powered = true;
      s.screen.clear();
      s.events.clear();
    });
    programmer->ClearRequests();
    // A new host also drops the hooks of the run before, such as onLog and onProgress, so hooks
    // must be set after Fresh().
    host = std::make_unique<RecordingHost>();
    running = true;
  }
  void RunProgram() { ProgramOverUsb(in, running, *host); }
  void RunVerify() { VerifyOverUsb(in, running, *host); }

  sim::Report Target() {
    return programmer->WithState([](sim::ProgrammerState& s) { return s.targetFlash; });
  }
  // The image must hold at least n bytes. The target's size is tested first, so a target that is
  // too small gives false instead of a read past its end.
  bool TargetHolds(const std::vector<std::uint8_t>& image, std::size_t n) {
    const sim::Report t = Target();
    return t.size() >= n && std::equal(image.begin(), image.begin() + n, t.begin());
  }
  std::vector<sim::ScreenEntry> Screen() {
    return programmer->WithState([](sim::ProgrammerState& s) { return s.screen; });
  }
  // Keeps the entries with sub 2, which carry the state of the run. A good program run gives 1, 4,
  // 7, 5; entries with sub 3 carry the percentages and are left out.
  std::vector<int> ScreenStates() {
    std::vector<int> states;
    for (const auto& e : Screen())
      if (e.sub == 2) states.push_back(int(e.value));
    return states;
  }
  std::vector<std::pair<std::uint32_t, std::uint16_t>> Writes() {
    std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
    for (const auto& r : programmer->RequestsFor(sim::cmd::kProgram)) {
      const auto& p = r.plain;
      // The address is in bytes 1 to 4 and the length in bytes 9 and 10, low byte first: 00 02 00
      // 00 is address 512. The top byte is widened to unsigned before the shift by 24, which could
      // otherwise reach the sign bit of an int.
      out.push_back({std::uint32_t(p[1] | p[2] << 8 | p[3] << 16 | std::uint32_t(p[4]) << 24),
                     std::uint16_t(p[9] | p[10] << 8)});
    }
    return out;
  }
  struct Erase {
    int mode;
    std::uint32_t address;
    int count;
    bool operator==(const Erase&) const = default;
  };
  std::vector<Erase> Erases() {
    std::vector<Erase> out;
    for (const auto& r : programmer->RequestsFor(sim::cmd::kErase)) {
      const auto& p = r.plain;
      // The mode takes byte 1, so the address starts one byte later than in a program request, at
      // byte 2, with the count in bytes 6 and 7.
      out.push_back({p[1], std::uint32_t(p[2] | p[3] << 8 | p[4] << 16 | std::uint32_t(p[5]) << 24),
                     p[6] | p[7] << 8});
    }
    return out;
  }
  // The closing steps ran: the target is off (the last request when the link was open), the button says so
  // when the switch worked, the idle state comes last.
  void ExpectClosed(bool linkWasOpen = true) {
    // Pass false when the link was closed or never opened: the power request cannot arrive then,
    // so only the host's events and the released handle are checked. With an open link the last
    // request of all must be the one that switches the target off.
    const auto events = host->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Ev::kIdle);
    EXPECT_EQ(host->Count(Ev::kBusy), 1);
    EXPECT_EQ(host->Count(Ev::kIdle), 1);
    const auto requests = programmer->Requests();
    if (linkWasOpen) {
      EXPECT_FALSE(programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().command, sim::cmd::kPower);
      EXPECT_EQ(requests.back().plain[1], 2);
      EXPECT_EQ(host->Count(Ev::kPowerOffButton), 1);
    } else {
      EXPECT_EQ(host->Count(Ev::kPowerOffButton), 0);
    }
    EXPECT_EQ(bus().OpenHandleCount(*programmer), 0);
  }
  std::vector<std::string> Tail(std::size_t n) {
    // Asking for more lines than there are gives all of them. A successful program run ends with
    // its time or a note after the result, so tests read the result as Tail(2)[0] there, while an
    // error is the last line and is read as Tail(1)[0].
    const auto lines = host->lines();
    return std::vector<std::string>(lines.end() - std::ptrdiff_t(std::min(n, lines.size())), lines.end());
  }

  // The expected lines are English, so the language is set for as long as the fixture lives.
  hidtest::LangScope english{platform::kLangEnglish};
  std::unique_ptr<sim::SimFirmwareStore> store;
  std::unique_ptr<RecordingHost> host;
  // The run reads this flag while it works; a hook that sets it to false is how the tests cancel.
  std::atomic<bool> running{true};
  McuPtr chip = Chip("30", MCU_TYPE_PY2XXX_G0, 0x0512, kFlash);
  std::vector<std::uint8_t> image = Program(1500, kFlash);
  // Built from chip and image, which must stay declared above it because members are initialised
  // in the order of their declaration.
  OnlineRunInputs in = Inputs(chip, image, kLength);
  UsbRunControl control;  // last: its threads end before the host they use goes away
};

// ---------------------------------------------------------------- the normal runs

TEST_F(OnlineTest, ProgramsUnitByUnitWithItsEraseAndVerifies) {
  // Three program requests delayed by 100 ms each make the 0.30s in the last line.
  programmer->SetReplyDelay(sim::cmd::kProgram, 100);
  RunProgram();
  EXPECT_EQ(host->lines(), (std::vector<std::string>{
                               "   --> ZEMRIK Tool v1.0.3",
                               "   --> Connected to the target chip.",
                               "   --> Target voltage: 3.30V",
                               "   --> Programming...",
                               "   --> Verifying...",
                               "   --> Programming successful.",
                               "   --> Programming completed! Time consumption: 0.30s.",
                           }));
  EXPECT_TRUE(TargetHolds(image, kLength));
  EXPECT_EQ(Target()[kLength], 0x00);  // nothing beyond the program was touched
  // Each 512-byte unit has an erase of its own in mode 0 with count 1, at the same addresses as
  // the three writes.
  EXPECT_EQ(Erases(), (std::vector<Erase>{{0, 0, 1}, {0, 512, 1}, {0, 1024, 1}}));
  EXPECT_EQ(Writes(), (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{0, 512}, {512, 512}, {1024, 512}}));

  // The percentages follow the units done: 512 of 1536 bytes is 33, 1024 is 66, 1536 is 100. The
  // row runs twice, once under state 4 for writing and once under state 7 for verifying, before
  // state 5 reports success.
  const std::vector<std::pair<int, std::uint32_t>> screen = {
      {0, 0}, {1, 0x00C0FFEE}, {2, 1}, {4, 1}, {2, 4}, {3, 0}, {3, 33}, {3, 66}, {3, 100},
      {2, 7}, {3, 0}, {3, 33}, {3, 66}, {3, 100}, {2, 5}};
  std::vector<std::pair<int, std::uint32_t>> shown;
  for (const auto& e : Screen()) shown.push_back({e.sub, e.value});
  EXPECT_EQ(shown, screen);
  EXPECT_EQ(host->progress(), (std::vector<int>{0, 33, 66, 100, 0, 33, 66, 100}));
  EXPECT_EQ(programmer->WithState([](sim::ProgrammerState& s) { return s.events; }),
            (std::vector<std::uint8_t>{1, 2}));
  // The high half, 0x3330, equals the characters '3' and '0' of the family "30"; the low half is
  // the model 0x0512.
  EXPECT_EQ(programmer->WithState([](sim::ProgrammerState& s) { return s.chipCode; }), 0x33300512u);
  EXPECT_EQ(programmer->WithState([](sim::ProgrammerState& s) { return s.internalName; }), "PY3012ABCDEF");
  EXPECT_FALSE(programmer->WithState([](sim::ProgrammerState& s) { return s.connected; }));
  EXPECT_EQ(host->events().front().kind, Ev::kBusy);
  ExpectClosed();
}

struct UpFrontRow {
  const char* name;
  const char* family;
  std::uint16_t type;
  std::uint16_t model;
  bool eraseChip;
  std::vector<int> erase;  // mode, address, count of the one erase
};

// The one erase covers the program in units, 1536 / 512 = 3, or the whole chip as mode 2 with
// count 0. It is chosen by the chip type or by the second-lowest hex digit of the model: 0x05A1
// has A and 0x05C3 has C, while 0x0512 has 1 and is erased unit by unit. "Erase Chip" wins over
// both, as the PX11 row shows.
TEST_F(OnlineTest, FamiliesWithTheUpFrontEraseEraseOnceBeforeWriting) {
  const std::vector<UpFrontRow> rows = {
      {"PX10", "10", MCU_TYPE_PX1XXX, 0x0512, false, {0, 0, 3}},
      {"PX11", "11", MCU_TYPE_PX11XX, 0x0512, false, {0, 0, 3}},
      {"model nibble A", "30", MCU_TYPE_PY2XXX_G0, 0x05A1, false, {0, 0, 3}},
      {"model nibble C", "30", MCU_TYPE_PY2XXX_G0, 0x05C3, false, {0, 0, 3}},
      {"Erase Chip", "30", MCU_TYPE_PY2XXX_G0, 0x0512, true, {2, 0, 0}},
      {"Erase Chip on PX11", "11", MCU_TYPE_PX11XX, 0x0512, true, {2, 0, 0}},
  };
  for (const UpFrontRow& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    in = Inputs(Chip(row.family, row.type, row.model, kFlash), image, kLength);
    in.flashAllErase = row.eraseChip;
    RunProgram();
    EXPECT_EQ(Erases(), (std::vector<Erase>{{row.erase[0], std::uint32_t(row.erase[1]), row.erase[2]}}));
    EXPECT_TRUE(TargetHolds(image, kLength));
    const auto lines = host->lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], "   --> The program area of the target mcu is being erased...");
    EXPECT_EQ(lines[4], "   --> Programming...");
    EXPECT_EQ(lines[6], "   --> Programming successful.");
    ExpectClosed();
  }
}

// The up-front erase stays inside the flash, as the writes do: on a flash that is no whole number of units,
// the unit that would reach past its end is not erased.
TEST_F(OnlineTest, UpFrontEraseStaysInsideTheFlash) {
  struct Row {
    const char* name;
    std::uint32_t flash;
    std::uint16_t unit;
    std::uint64_t programLength;
    int units;
  };
  // 4608 / 1024 is 4.5, so only four units fit and a fifth would end at 5120. The program of 4000
  // bytes rounds up to four units by itself and must get the same count.
  const std::vector<Row> rows = {
      {"flash of whole units, program to its end", kFlash, 512, kFlash, 16},
      {"4608 bytes in 1024-byte units, program to the end", 4608, 1024, 4608, 4},
      {"4608 bytes in 1024-byte units, program short of the last unit", 4608, 1024, 4000, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh(row.flash);
    programmer->WithState([&](sim::ProgrammerState& s) { s.unitSizeMode0 = row.unit; });
    const auto program = Program(std::size_t(row.programLength), row.flash);
    in = Inputs(Chip("10", MCU_TYPE_PX1XXX, 0x0512, row.flash), program, row.programLength);
    RunProgram();
    ASSERT_FALSE(Erases().empty());
    EXPECT_EQ(Erases()[0], (Erase{0, 0, row.units}));
    // Checks the bound from the recorded request itself, apart from the count in the row: 4 x 1024
    // = 4096 is within 4608.
    EXPECT_LE(std::uint64_t(Erases()[0].count) * row.unit, std::uint64_t(row.flash));
    EXPECT_NE(std::find(host->lines().begin(), host->lines().end(), "   --> Programming successful."),
              host->lines().end());
    ExpectClosed();
  }
}

struct UnitRow {
  std::uint16_t mode0, mode1;
  std::uint16_t unit;
  int eraseMode;
};

TEST_F(OnlineTest, UnitAndEraseModeComeFromTheConnectReply) {
  // The mode 0 size is used when it is not zero, even if a mode 1 size is there too (256 and 128
  // give 256). Otherwise the mode 1 size is used and the erase requests carry mode 1. With both at
  // zero the unit is 64 bytes.
  const UnitRow rows[] = {{512, 0, 512, 0}, {256, 128, 256, 0}, {0, 128, 128, 1}, {0, 0, 64, -1}};
  for (const UnitRow& row : rows) {
    SCOPED_TRACE(row.unit);
    Fresh();
    programmer->WithState([&](sim::ProgrammerState& s) {
      s.unitSizeMode0 = row.mode0;
      s.unitSizeMode1 = row.mode1;
    });
    in = Inputs(chip, image, kLength);
    // The simulated chip cannot erase without a unit; the 64-byte default is shown with "Erase Chip".
    in.flashAllErase = row.eraseMode < 0;
    RunProgram();
    const auto writes = Writes();
    // The four sizes divide 1536 evenly into 3, 6, 12 and 24 writes, so there is no short last
    // write here. The cache count below rounds up: (512 + 57) / 58 is 9 pieces for a 512-byte
    // unit, 27 in all.
    ASSERT_EQ(writes.size(), kLength / row.unit);
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].first, i * row.unit);
      EXPECT_EQ(writes[i].second, row.unit);
    }
    // The row marked -1 has no unit to erase by and runs with "Erase Chip", which appears as mode
    // 2.
    for (const Erase& e : Erases()) EXPECT_EQ(e.mode, row.eraseMode < 0 ? 2 : row.eraseMode);
    // Each unit goes to the cache in 58-byte pieces, then one program request.
    EXPECT_EQ(programmer->RequestsFor(sim::cmd::kCacheWrite).size(), writes.size() * ((row.unit + 57) / 58));
    EXPECT_TRUE(TargetHolds(image, kLength));
    EXPECT_EQ(Tail(2)[0], "   --> Programming successful.");
  }
}

// The unit-by-unit erase stays inside the flash too: on 4608 bytes in 1024-byte units no erase asks for the unit
// at 4096, and the run says success only when the chip holds the program.
TEST_F(OnlineTest, UnitEraseStaysInsideTheFlash) {
  Fresh(4608);
  programmer->WithState([&](sim::ProgrammerState& s) { s.unitSizeMode0 = 1024; });
  const auto program = Program(4608, 4608);
  in = Inputs(Chip("30", MCU_TYPE_PY2XXX_G0, 0x0512, 4608), program, 4608);
  RunProgram();
  EXPECT_EQ(Erases(), (std::vector<Erase>{{0, 0, 1}, {0, 1024, 1}, {0, 2048, 1}, {0, 3072, 1}}));
  for (const Erase& e : Erases()) EXPECT_LE(e.address + 1024u, 4608u);
  const auto lines = host->lines();
  const bool success =
      std::find(lines.begin(), lines.end(), "   --> Programming successful.") != lines.end();
  // No erase covers the bytes from 4096 to 4607, and cells that are not erased keep their zeros.
  // The outcome is therefore not fixed here: what must hold is that the success line and the
  // content of the chip agree.
  EXPECT_EQ(success, TargetHolds(program, 4608));
  ExpectClosed();
}

struct LengthRow {
  const char* name;
  const char* family;
  std::uint32_t flash;
  std::uint16_t unit;
  std::uint64_t programLength;
  bool eraseChip;
  std::vector<std::uint16_t> writes;  // lengths, in order
};

TEST_F(OnlineTest, LengthFollowsTheFamilyRuleAndThePaddingButStaysInTheFlash) {
  // For the F1 row, 1000 bytes grow by 16 and then by 496 of padding to 1512, written as 512, 512
  // and 488. The M5 row starts at 8184, where 16 more would pass 8192, so its length stays and the
  // last write is 504. Family 30 gets no 16 bytes: 1000 is written as 512 and 488.
  const std::vector<LengthRow> rows = {
      {"short unit at the end", "30", kFlash, 512, 1000, false, {512, 488}},
      {"shorter than one unit", "30", kFlash, 512, 100, false, {100}},
      {"F1 gets 16 bytes and the padding", "F1", kFlash, 512, 1000, false, {512, 512, 488}},
      {"15 likewise", "15", kFlash, 512, 1000, false, {512, 512, 488}},
      {"M5 on a full flash: nothing appended", "M5", kFlash, 512, kFlash - 8, false,
       {512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 504}},
      // 8176 + 16 fills the flash; the padding would run 496 bytes past it.
      {"F7 filling the flash to its last unit", "F7", kFlash, 512, kFlash - 16, false,
       std::vector<std::uint16_t>(16, 512)},
      // 4608 bytes in 1024-byte units: the padding would run 512 bytes past the flash.
      {"capacity not a whole number of units", "30", 4608, 1024, 4608, true, {1024, 1024, 1024, 1024, 512}},
  };
  for (const LengthRow& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh(row.flash);
    programmer->WithState([&](sim::ProgrammerState& s) { s.unitSizeMode0 = row.unit; });
    const auto program = Program(std::size_t(std::min<std::uint64_t>(row.programLength, row.flash)), row.flash);
    in = Inputs(Chip(row.family, MCU_TYPE_PY2XXX_G0, 0x0512, row.flash), program, row.programLength);
    // The last row needs the chip erase. By units, the 512 bytes after 4096 would not be erased,
    // and the target could not come to hold the program.
    in.flashAllErase = row.eraseChip;
    RunProgram();
    std::vector<std::uint16_t> lengths;
    for (const auto& w : Writes()) lengths.push_back(w.second);
    EXPECT_EQ(lengths, row.writes);
    EXPECT_EQ(Tail(2)[0], "   --> Programming successful.");
    EXPECT_TRUE(TargetHolds(program, std::size_t(row.programLength)));
    ExpectClosed();
  }
}

TEST_F(OnlineTest, EncryptedProgramFileIsDecipheredAndTold) {
  std::vector<std::uint8_t> enciphered = image;
  // The file is enciphered in place with the tool's key, so the target can only equal `image` if
  // the run deciphered it before writing.
  TeaEncrypt(enciphered.data(), enciphered.size(), kToolTeaKey);
  in = Inputs(chip, enciphered, kLength);
  in.zkbFile = true;
  RunProgram();
  EXPECT_TRUE(TargetHolds(image, kLength));
  // The note about the encrypted ID stands between the result and the time, which moves the
  // success line to third from the end.
  const auto tail = Tail(3);
  EXPECT_EQ(tail[0], "   --> Programming successful.");
  EXPECT_EQ(tail[1],
            "   --> Online programming does not support updating the encrypted ID. If encryption is needed, please "
            "use offline programming.");
  ExpectClosed();
}

TEST(BuildProgramImage, TakesTheCapacityAndDeciphersWholeBlocks) {
  hidtest::TempHome home;
  std::vector<std::uint8_t> plain(20 + 256);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i);
  // The source is longer than the capacity of 20, so the first 20 bytes are taken and the 256
  // after them must not appear.
  EXPECT_EQ(BuildProgramImage(plain, 20, false), std::vector<std::uint8_t>(plain.begin(), plain.begin() + 20));
  std::vector<std::uint8_t> enciphered(plain.begin(), plain.begin() + 20);
  TeaEncrypt(enciphered.data(), 20, kToolTeaKey);  // bytes 16-19 stay plain
  // The filler after the capacity is 0xEE, so any byte taken from beyond the 20 would show in the
  // comparison.
  enciphered.resize(20 + 256, 0xEE);
  EXPECT_EQ(BuildProgramImage(enciphered, 20, true), std::vector<std::uint8_t>(plain.begin(), plain.begin() + 20));
  // With a capacity larger than the source, the image keeps the source's 276 bytes and is not
  // filled up.
  EXPECT_EQ(BuildProgramImage(plain, 10000, false).size(), plain.size());
  EXPECT_TRUE(BuildProgramImage({}, 8192, true).empty());
}

// ---------------------------------------------------------------- write limits and the writer id

struct LimitRow {
  const char* name;
  std::optional<sim::WriteLimit> stored;
  std::uint32_t writeNumMax;
  bool programs;
  bool setsLimit;
  sim::WriteLimit after;
};

TEST_F(OnlineTest, WriteLimitGatesProductionFiles) {
  constexpr std::uint32_t kId = 0x80001234u;
  // Without a stored limit the file's maximum is stored with count 0 and then judged like any
  // other: 0 of 0 is already used up, while 3 lets the run through and ends at count 1. A stored
  // limit wins over the file's maximum, so 9 changes nothing. The run is refused once the count
  // has reached the maximum or passed it, as with 5 of 5 and 7 of 5.
  const std::vector<LimitRow> rows = {
      {"no limit yet, maximum 0", std::nullopt, 0, false, true, {0, 0}},
      {"no limit yet, maximum 3", std::nullopt, 3, true, true, {3, 1}},
      {"stored 2 of 5", sim::WriteLimit{5, 2}, 9, true, false, {5, 3}},
      {"stored 5 of 5", sim::WriteLimit{5, 5}, 9, false, false, {5, 5}},
      {"stored 7 of 5", sim::WriteLimit{5, 7}, 9, false, false, {5, 7}},
  };
  for (const bool zkb : {false, true}) {
    for (const LimitRow& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (zkb ? " .zkb" : " .zkp"));
      Fresh();
      store->With([&](sim::FirmwareStoreState& s) {
        // The store is kept across Fresh(), so the limit left by the row before has to be removed.
        s.limits.clear();
        if (row.stored) s.limits[kId] = *row.stored;
      });
      std::vector<std::uint8_t> file = image;
      // A .zkb file is enciphered first, so both kinds of file must leave the same plain image on
      // the target.
      if (zkb) TeaEncrypt(file.data(), file.size(), kToolTeaKey);
      in = Inputs(chip, file, kLength);
      in.zkbFile = zkb;
      in.zkpFile = !zkb;
      in.write_limit_num_enable = 1;
      in.encrypt_file_id = kId;
      in.write_num_max = row.writeNumMax;
      RunProgram();
      EXPECT_EQ(programmer->RequestsFor(sim::cmd::kFwSetLimit).size(), row.setsLimit ? 1u : 0u);
      // at() throws when the id is absent, so this also proves that the limit is kept under
      // exactly this id.
      const auto limit = store->With([&](sim::FirmwareStoreState& s) { return s.limits.at(kId); });
      EXPECT_EQ(limit.maxCount, row.after.maxCount);
      EXPECT_EQ(limit.count, row.after.count);
      if (row.programs) {
        EXPECT_TRUE(TargetHolds(image, kLength));
      } else {
        EXPECT_EQ(Tail(1)[0],
                  "R: --> The maximum number of programming attempts has been reached and it cannot be programmed.");
        // The limit is judged before the target is connected, so a refused run never reaches the
        // chip. It still goes through the closing steps and switches the supply off.
        EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kConnect).empty());
      }
      ExpectClosed();
    }
  }
}

TEST_F(OnlineTest, WriteLimitFailures) {
  in.zkpFile = true;
  in.write_limit_num_enable = 1;
  in.encrypt_file_id = 77;
  in.write_num_max = 3;

  // The limit cannot be set.
  programmer->InjectStatus(sim::cmd::kFwSetLimit, 16);
  RunProgram();
  EXPECT_EQ(Tail(1)[0], "R: --> Failed to set the firmware information.");
  EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kConnect).empty());
  ExpectClosed();

  // The limit cannot be read (the link went away just before).
  Fresh();
  host->onLog = [&](const std::string& line) {
    // The hook gets the line without the "   " or "R: " that host->lines() puts in front, so the
    // match starts at the arrow. The version line comes after the link is opened and before the
    // limit is read, which makes it the place to cut the link.
    if (line.rfind("--> ZEMRIK Tool v", 0) == 0) host->tool->link->Close();
  };
  RunProgram();
  EXPECT_EQ(Tail(1)[0], "R: --> Failed to obtain firmware information.");
  ExpectClosed(false);

  // Programmed, but the count cannot be raised: only a debug line.
  for (const std::uint8_t status : {std::uint8_t(16), std::uint8_t(1)}) {
    SCOPED_TRACE(int(status));
    Fresh();
    hidtest::DebugLines debug;
    programmer->InjectStatus(sim::cmd::kFwLimitInc, status);
    RunProgram();
    EXPECT_EQ(Tail(2)[0], "   --> Programming successful.");
    EXPECT_NE(debug.joined().find("limit inc failed.\n"), std::string::npos);
    ExpectClosed();
  }
}

TEST_F(OnlineTest, PlainFileNeitherChecksNorCountsALimit) {
  in.write_limit_num_enable = 1;
  in.encrypt_file_id = 77;
  // A maximum of 0 would refuse a production file at once. With neither .zkp nor .zkb set the run
  // must succeed and send none of the three limit requests.
  in.write_num_max = 0;
  RunProgram();
  EXPECT_EQ(Tail(2)[0], "   --> Programming successful.");
  for (std::uint8_t c : {sim::cmd::kFwGetLimit, sim::cmd::kFwSetLimit, sim::cmd::kFwLimitInc}) {
    EXPECT_TRUE(programmer->RequestsFor(c).empty());
  }
}

struct WriterIdRow {
  const wchar_t* serial;
  std::uint32_t id;
  bool matches;
};

TEST_F(OnlineTest, WriterIdIsComparedAsUnsigned32Bits) {
  // The serial number is read as a plain decimal number that has to fit 32 bits. The rows that do
  // not match guard against false hits: "ABC" and an empty text must not count as 0, 4294967296
  // must not wrap to 0, "-1" must not wrap to 0xFFFFFFFF, and a leading plus sign is refused.
  const WriterIdRow rows[] = {
      {L"20240001", 20240001, true},   {L"2147483649", 0x80000001u, true}, {L"4294967295", 0xFFFFFFFFu, true},
      {L"20240002", 20240001, false},  {L"ABC", 0, false},                 {L"4294967296", 0, false},
      {L"", 0, false},                 {L"-1", 0xFFFFFFFFu, false},        {L"+5", 5, false},
  };
  for (const WriterIdRow& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.serial));
    Fresh();
    programmer->serialNumber = row.serial;
    in.zkpFile = true;
    in.writer_ID_limit_enable = 1;
    in.write_id_num = row.id;
    hidtest::DebugLines debug;
    RunProgram();
    EXPECT_NE(debug.joined().find("writer_ID_limit_enable=1"), std::string::npos);
    if (row.matches) {
      EXPECT_EQ(Tail(2)[0], "   --> Programming successful.");
    } else {
      EXPECT_EQ(Tail(1)[0], "R: --> The ZEMRIK Tool does not match.");
      // The comparison comes before the connection, so with a wrong programmer the target is left
      // alone.
      EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kConnect).empty());
    }
    ExpectClosed();
  }
}

// ---------------------------------------------------------------- version gate

TEST_F(OnlineTest, FirmwareBelowTheMinimumIsRefusedWithTheBox) {
  const std::pair<const char*, bool> rows[] = {{"1.0.1.9", false}, {"1.0.2.0", true}, {"1.0.2", true},
                                               {"0.9.9.9", false}, {"2.0.0.0", true}, {"v1.0.3", false},
                                               {"1.0", false},     {"1.0.x.0", false}};
  for (const bool verify : {false, true}) {
    for (const auto& [version, accepted] : rows) {
      SCOPED_TRACE(std::string(version) + (verify ? " verify" : " program"));
      Fresh();
      // A verify run needs the program on the target already, so that an accepted version leads to
      // a matching comparison.
      if (verify) programmer->WithState([&](sim::ProgrammerState& s) { s.targetFlash = image; });
      programmer->WithState([&](sim::ProgrammerState& s) { s.versionText = version; });
      verify ? RunVerify() : RunProgram();
      EXPECT_EQ(host->Count(Ev::kVersionBox), accepted ? 0 : 1);
      EXPECT_EQ(programmer->RequestsFor(sim::cmd::kConnect).empty(), !accepted);
      // A refused version is told by the box alone, without even the version line in the log. The
      // supply is still switched off at the end.
      if (!accepted) {
        EXPECT_TRUE(host->lines().empty());
      }
      ExpectClosed();
    }
  }
}

TEST_F(OnlineTest, VersionLineShowsProductAndThreeParts) {
  programmer->product = L"ZK Tool Pro";
  programmer->WithState([](sim::ProgrammerState& s) { s.versionText = "1.2.3.4"; });
  RunProgram();
  EXPECT_EQ(host->lines().front(), "   --> ZK Tool Pro v1.2.3");
}

// ---------------------------------------------------------------- cancel

TEST_F(OnlineTest, CancelBeforeTheFirstUnitSkipsEverything) {
  // The flag is cleared as soon as the run reports busy, before the connection. The run still
  // connects and logs both headings, but no erase, write or verify request is sent.
  host->onBusy = [&] { running = false; };
  RunProgram();
  EXPECT_TRUE(Erases().empty());
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kVerify).empty());
  EXPECT_EQ(Tail(3), (std::vector<std::string>{"   --> Programming...", "   --> Verifying...",
                                               "   --> The user cancels programming."}));
  const auto screen = Screen();
  ASSERT_GE(screen.size(), 2u);
  // The last two screen entries put the progress back to 0 and then set state 0, the end state of
  // a cancelled run.
  EXPECT_EQ(screen[screen.size() - 2].sub, 3);
  EXPECT_EQ(screen[screen.size() - 2].value, 0u);
  EXPECT_EQ(screen.back().sub, 2);
  EXPECT_EQ(screen.back().value, 0u);
  EXPECT_EQ(host->progress().back(), 0);
  EXPECT_EQ(programmer->WithState([](sim::ProgrammerState& s) { return s.events; }),
            (std::vector<std::uint8_t>{1, 2}));
  // Cancelling does not skip the disconnect: the target was connected and must be let go before
  // the supply goes off.
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kDisconnect).size(), 1u);
  ExpectClosed();
}

TEST_F(OnlineTest, CancelWhileWritingStopsAfterTheUnitAndSkipsTheVerification) {
  host->onProgress = [&](int p) {
    // 33 is reported when the first of the three units is done, so exactly one write is expected:
    // the flag is looked at between units.
    if (p == 33) running = false;
  };
  RunProgram();
  EXPECT_EQ(Writes().size(), 1u);
  EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kVerify).empty());
  EXPECT_EQ(Tail(1)[0], "   --> The user cancels programming.");
  EXPECT_EQ(ScreenStates().back(), 0);
  ExpectClosed();
}

TEST_F(OnlineTest, CancelWhileVerifyingEndsCancelledNotFailed) {
  bool verifying = false;
  // Progress passes 33 twice in a program run, so the hook waits for the heading of the
  // verification before it lets 33 cancel.
  host->onLog = [&](const std::string& line) { verifying |= line == "--> Verifying..."; };
  host->onProgress = [&](int p) {
    if (verifying && p == 33) running = false;
  };
  RunProgram();
  EXPECT_EQ(Writes().size(), 3u);
  // All three units are written, then one unit is compared: 512 bytes in pieces of 58 take 9
  // requests. The two units left are not compared, and that must not be reported as a failure.
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kVerify).size(), 9u);  // one unit of 58-byte pieces
  EXPECT_EQ(Tail(1)[0], "   --> The user cancels programming.");
  ExpectClosed();
}

TEST_F(OnlineTest, CancelDuringAVerifyRun) {
  programmer->WithState([&](sim::ProgrammerState& s) { s.targetFlash = image; });
  host->onProgress = [&](int p) {
    if (p == 66) running = false;
  };
  RunVerify();
  // At 66 two of the three units have been compared, 2 x 9 = 18 requests.
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kVerify).size(), 18u);
  EXPECT_EQ(Tail(1)[0], "   --> The user cancels the verification.");
  EXPECT_EQ(ScreenStates().back(), 0);
  EXPECT_EQ(host->progress().back(), 0);
  ExpectClosed();
}

// ---------------------------------------------------------------- failures of a program run

class NoConnectTool : public zk::ZEMRIKTool {
 public:
  using zk::ZEMRIKTool::ZEMRIKTool;
  // Reports failure by its return value. The injected connect statuses end in an error with its
  // own text instead, so this class is needed to reach the plain "Failed to connect" line.
  bool Connect(std::uint32_t, std::string_view, std::string_view) override { return false; }
};

// One fault with its expected ending. The setup gets the fixture after it was made fresh; the tail
// lists just the last lines of the log.
struct FailureRow {
  const char* name;
  std::function<void(OnlineTest&)> setup;
  std::vector<std::string> tail;
  int lastScreenState;  // -1: not checked
};

TEST_F(OnlineTest, EveryFailureOfAProgramRunHasItsLineAndClosesTheRun) {
  // An error raised during a step leaves the screen in the state it had reached: 1 around the
  // connection, 4 while programming. A short cache write and a differing target are results
  // instead of raised errors and end in state 6; after the short write the verification still
  // runs. A connection that returns false ends in state 2.
  const std::vector<FailureRow> rows = {
      {"connect: target powered",
       [](OnlineTest& t) { t.programmer->InjectStatus(sim::cmd::kConnect, 3); },
       {"R: --> Please disconnect the target power supply!"}, 1},
      {"connect: model mismatch",
       [](OnlineTest& t) { t.programmer->InjectStatus(sim::cmd::kConnect, 7); },
       {"R: --> Programming failed, Error: Model mismatch."}, 1},
      {"connect false",
       [](OnlineTest& t) {
         // The tool is built on the first device found, so the programmer must be plugged in when
         // the hook runs.
         t.host->makeTool = [] { return std::make_shared<NoConnectTool>(zk::HidApiUSB::Enumerate().front()); };
       },
       {"R: --> Failed to connect to the target mcu."}, 2},
      {"chip name too long",
       [](OnlineTest& t) {
         t.in.chip = Chip("30", MCU_TYPE_PY2XXX_G0, 0x0512, kFlash, "PY3012-LONGNAME-X");
       },
       {"R: --> Programming failed, Error: The firmware name is too long."}, 1},
      {"flash write refused",
       [](OnlineTest& t) { t.programmer->InjectStatus(sim::cmd::kProgram, 10); },
       {"   --> Programming...", "R: --> Programming failed, Error: The target Flash cannot be written."}, 4},
      {"unit erase refused",
       [](OnlineTest& t) { t.programmer->InjectStatus(sim::cmd::kErase, 9); },
       {"   --> Programming...", "R: --> Programming failed, Error: The target Flash cannot be erased."}, 4},
      {"flash write silent",
       [](OnlineTest& t) { t.programmer->InjectSilence(sim::cmd::kProgram); },
       {"   --> Programming...", "R: --> Programming failed, Error: Data reading timeout."}, 4},
      {"link fails",
       [](OnlineTest& t) {
         // The fault is armed only when the log says "Programming...", so that the connection gets
         // through first. The hook outlives this function and so holds the fixture by reference,
         // not a local.
         t.host->onLog = [&t](const std::string& line) {
           if (line == "--> Programming...") t.bus().FailWrites(*t.programmer, 1);
         };
       },
       {"   --> Programming...", "R: --> Programming failed, Error: simulated write failure"}, 4},
      {"cache takes fewer bytes",
       [](OnlineTest& t) { t.programmer->InjectShortCount(sim::cmd::kCacheWrite, 10); },
       {"   --> Programming...", "   --> Verifying...", "R: --> Programming failed."}, 6},
      {"target differs",
       [](OnlineTest& t) { t.programmer->InjectStatus(sim::cmd::kVerify, 12); },
       {"   --> Verifying...", "R: --> Programming failed."}, 6},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    in = Inputs(chip, image, kLength);
    // Runs after Fresh() and the new inputs, since both would undo what a setup changes.
    row.setup(*this);
    RunProgram();
    EXPECT_EQ(Tail(row.tail.size()), row.tail);
    if (row.lastScreenState >= 0) {
      EXPECT_EQ(ScreenStates().back(), row.lastScreenState);
    }
    EXPECT_EQ(host->Count(Ev::kVersionBox), 0);
    ExpectClosed();
  }
}

TEST_F(OnlineTest, WriteFailureStaysAFailureWhenTheVerificationPasses) {
  // A blank program on an erased chip: the target equals the image although no unit was written.
  const std::vector<std::uint8_t> blank(kFlash, 0xFF);
  in = Inputs(chip, blank, kLength);
  in.flashAllErase = true;
  // The cache takes too few bytes, so no unit is ever programmed, yet the erased target reads 0xFF
  // just like the blank image.
  programmer->InjectShortCount(sim::cmd::kCacheWrite, 10);
  RunProgram();
  EXPECT_TRUE(Writes().empty());
  // 3 units x 9 pieces = 27, so the verification ran to its end and found no difference. The run
  // must remember the failed write instead of taking its result from the comparison.
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kVerify).size(), 27u);  // the whole length compared equal
  EXPECT_EQ(Tail(1)[0], "R: --> Programming failed.");
  EXPECT_EQ(ScreenStates().back(), 6);
  ExpectClosed();
}

TEST_F(OnlineTest, UpFrontEraseThatFailsEndsBeforeWriting) {
  in = Inputs(Chip("11", MCU_TYPE_PX11XX, 0x0512, kFlash), image, kLength);
  host->onLog = [&](const std::string& line) {
    // The link is cut once the erase is announced, so the erase request itself fails. With the
    // link gone the power request cannot be sent either, hence ExpectClosed(false).
    if (line == "--> The program area of the target mcu is being erased...") host->tool->link->Close();
  };
  RunProgram();
  EXPECT_EQ(Tail(1)[0], "R: Failed to erase the target Flash.");
  ExpectClosed(false);
}

TEST_F(OnlineTest, RunsThatEndBeforeTheBusyState) {
  in.programLength = 0;
  RunProgram();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"R: --> Please load a firmware."});
  // The single event is the log line: the controls never went busy, so nothing has to be brought
  // back.
  EXPECT_EQ(host->events().size(), 1u);

  Fresh();
  in = Inputs(chip, {}, kLength);  // no image
  // The length is still 1536 here, so it is the empty image that stops the run, before any request
  // is sent.
  RunProgram();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"R: --> Please load a firmware."});
  EXPECT_EQ(host->events().size(), 1u);
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(OnlineTest, ProgramRunWithoutAProgrammerOrAChip) {
  // No programmer: the idle state comes back, nothing is switched.
  bus().Unplug(*programmer);
  in = Inputs(chip, image, kLength);
  RunProgram();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"R: --> No ZEMRIK Tool was found."});
  EXPECT_EQ(host->events().back().kind, Ev::kIdle);
  // The run goes busy before it looks for a programmer, so the idle state has to follow even when
  // none is found.
  EXPECT_EQ(host->Count(Ev::kBusy), 1);
  // The programmer is plugged in again for the two cases that follow.
  bus().Plug(programmer);

  // It does not open.
  Fresh();
  bus().FailOpen(*programmer, true);
  RunProgram();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"R: --> Failed to open the ZEMRIK Tool."});
  EXPECT_TRUE(programmer->Requests().empty());
  ExpectClosed(false);
  bus().FailOpen(*programmer, false);

  // No current chip: closing steps, no message.
  Fresh();
  // The version line shows that the programmer was opened before the missing chip was noticed, so
  // the full closing steps with the power switch are due.
  in.chip = nullptr;
  RunProgram();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"   --> ZEMRIK Tool v1.0.3"});
  EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kConnect).empty());
  ExpectClosed();
}

TEST_F(OnlineTest, ProgrammerThatDoesNotSwitchThePowerLeavesTheButton) {
  programmer->InjectStatus(sim::cmd::kPower, 1, 10);  // ReadTargetVoltage ignores statuses; the switch throws
  hidtest::DebugLines debug;
  RunProgram();
  // The button must not say "off" when the switch failed. ExpectClosed() would demand that button,
  // so the idle event and the released handle are checked one by one.
  EXPECT_EQ(host->Count(Ev::kPowerOffButton), 0);
  EXPECT_EQ(host->events().back().kind, Ev::kIdle);
  EXPECT_NE(debug.joined().find("The operation failed.\n"), std::string::npos);
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 0);
}

// ---------------------------------------------------------------- verify runs

TEST_F(OnlineTest, VerifyComparesThePayloadOnly) {
  // Only the first 1000 bytes match. The target's zeros after them would make the comparison fail
  // if it followed programLength, 1024, instead of payloadLength.
  programmer->WithState([&](sim::ProgrammerState& s) {
    std::copy_n(image.begin(), 1000, s.targetFlash.begin());  // junk after the payload
  });
  in.payloadLength = 1000;
  in.programLength = 1024;
  // 18 requests delayed by 5 ms each make the 0.09s in the last line.
  programmer->SetReplyDelay(sim::cmd::kVerify, 5);
  RunVerify();
  EXPECT_EQ(host->lines(), (std::vector<std::string>{
                               "   --> ZEMRIK Tool v1.0.3",
                               "   --> Connected to the target chip.",
                               "   --> Target voltage: 3.30V",
                               "   --> Verifying...",
                               "   --> The verification was successful. The target program is consistent with the "
                               "firmware file.",
                               "   --> Time consumption: 0.09s",
                           }));
  // 488 bytes also need 9 pieces, since 8 x 58 is only 464.
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kVerify).size(), 9u + 9u);  // 512 + 488 bytes
  EXPECT_TRUE(Erases().empty());
  EXPECT_TRUE(Writes().empty());
  std::vector<std::pair<int, std::uint32_t>> shown;
  for (const auto& e : Screen()) shown.push_back({e.sub, e.value});
  // The percentage is counted against the payload: 512 of 1000 bytes gives 51, then 100.
  EXPECT_EQ(shown, (std::vector<std::pair<int, std::uint32_t>>{
                       {0, 0}, {4, 4}, {2, 7}, {1, 0x00C0FFEE}, {2, 7}, {3, 0}, {3, 51}, {3, 100}, {2, 8}}));
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kDisconnect).size(), 1u);
  ExpectClosed();
}

TEST_F(OnlineTest, VerifyRunFailures) {
  struct Row {
    const char* name;
    std::function<void(OnlineTest&)> setup;
    std::vector<std::string> tail;
    int lastScreenState;
  };
  // The first row needs no setup because Fresh() leaves a target of zeros, which differs from the
  // image. A timeout leaves the screen in state 7, while a status from the device and a real
  // difference both end in state 9.
  const std::vector<Row> rows = {
      {"target differs", [](OnlineTest&) {},
       {"R: --> Verification failed. The target program is inconsistent with the firmware file.",
        "   --> Time consumption: 0.00s"},
       9},
      {"read timeout",
       [](OnlineTest& t) {
         t.programmer->WithState([&](sim::ProgrammerState& s) { s.targetFlash = t.image; });
         t.programmer->InjectSilence(sim::cmd::kVerify);
       },
       {"   --> Verifying...", "R: --> Verification failed, Error: Data reading timeout."}, 7},
      {"device status",
       [](OnlineTest& t) { t.programmer->InjectStatus(sim::cmd::kVerify, 11); },
       {"   --> Verifying...", "R: --> Verification failed, Error: The access is out of range."}, 9},
      {"connect false",
       [](OnlineTest& t) {
         t.host->makeTool = [] { return std::make_shared<NoConnectTool>(zk::HidApiUSB::Enumerate().front()); };
       },
       {"R: --> Failed to connect to the target mcu."}, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    row.setup(*this);
    RunVerify();
    EXPECT_EQ(Tail(row.tail.size()), row.tail);
    EXPECT_EQ(ScreenStates().back(), row.lastScreenState);
    // The progress is expected back at 0 after an error raised during the comparison, so the rows
    // for a difference and for a refused connection are left out.
    if (std::string(row.name) != "target differs" && std::string(row.name) != "connect false") {
      EXPECT_EQ(host->progress().back(), 0);
    }
    ExpectClosed();
  }
}

TEST_F(OnlineTest, VerifyRunsThatEndWithoutTheClosingSteps) {
  // A verify run looks at payloadLength for its "no firmware" case, where a program run looks at
  // programLength.
  in.payloadLength = 0;
  RunVerify();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"R: --> Please load a firmware."});
  EXPECT_EQ(host->events().size(), 1u);

  Fresh();
  in = Inputs(chip, image, kLength);
  bus().Unplug(*programmer);
  RunVerify();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"R: --> No ZEMRIK Tool was found."});
  // Unlike a program run, a verify run goes busy only once the programmer is open. With none
  // found, or one that does not open, the log line is the only event.
  EXPECT_EQ(host->events().size(), 1u);
  bus().Plug(programmer);

  Fresh();
  in = Inputs(chip, image, kLength);
  bus().FailOpen(*programmer, true);
  RunVerify();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"R: --> Can't open the ZEMRIK Tool."});
  EXPECT_EQ(host->events().size(), 1u);
  bus().FailOpen(*programmer, false);

  // No chip: busy, version line, closing steps.
  Fresh();
  in = Inputs(nullptr, image, kLength);
  // With the programmer open but no chip given, the run has gone busy, so from here on the closing
  // steps are due.
  RunVerify();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"   --> ZEMRIK Tool v1.0.3"});
  ExpectClosed();
}

// ---------------------------------------------------------------- threads

TEST_F(OnlineTest, CancelThreadClearsTheFlagAndWaitsWithoutTheCaller) {
  std::atomic<bool> reached{false};
  host->onProgress = [&](int p) {
    // 33 is reported while writing and could come again while verifying; the exchange lets only
    // the first one hold the worker.
    if (p != 33 || reached.exchange(true)) return;
    // Hold the worker here until the cancel thread cleared the flag (or give up after a long while).
    for (int i = 0; i < 20000 && control.m_bUsbRunning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(control.Start([&] {
    SetWorkerUiLanguage();
    // The language belongs to the thread, so the worker has to be set to English itself; the
    // fixture's scope acts on the test's thread.
    platform::SetThreadUILanguage(platform::kLangEnglish);
    ProgramOverUsb(in, control.m_bUsbRunning, *host);
  }));
  EXPECT_TRUE(control.m_bUsbRunning);
  // Waits until the worker is inside the run, for about 20 seconds at most, so that a run which
  // never gets there fails the test instead of hanging it.
  for (int i = 0; i < 20000 && !reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(reached);
  // Refused because the first worker is still held in the progress hook.
  EXPECT_FALSE(control.Start([] {}));  // one run at a time
  control.Cancel();                    // returns while the worker still runs
  // By now the cleared flag lets the hook go on, and the worker ends at its next look at the flag.
  // The checks below must wait for that.
  control.WaitIdle();
  EXPECT_FALSE(control.WorkerRunning());
  EXPECT_FALSE(control.m_bUsbRunning);
  EXPECT_EQ(Tail(1)[0], "   --> The user cancels programming.");
  ExpectClosed();

  // The flag stays set after a normal end; the next start works.
  Fresh();
  ASSERT_TRUE(control.Start([&] {
    platform::SetThreadUILanguage(platform::kLangEnglish);
    ProgramOverUsb(in, control.m_bUsbRunning, *host);
  }));
  control.WaitIdle();
  EXPECT_TRUE(control.m_bUsbRunning);
  EXPECT_EQ(Tail(2)[0], "   --> Programming successful.");
  // With no worker running, Cancel() still clears the flag, and WaitIdle() returns once that is
  // done.
  control.Cancel();
  control.WaitIdle();
  EXPECT_FALSE(control.m_bUsbRunning);
}

// An exception that left a thread's function would end the whole program, so the control has to
// stop it. Start() must then accept another worker.
TEST(UsbRunControl, WorkerExceptionsStayInTheWorkerAndTheLanguageComesFromTheProfile) {
  hidtest::TempHome home;
  platform::WriteProfileInt("General", "LangID", 1033);
  std::atomic<int> lang{0};
  {
    // The inner scope ends the control before `lang` is checked, so both workers are finished by
    // then.
    UsbRunControl control;
    ASSERT_TRUE(control.Start([&] {
      SetWorkerUiLanguage();
      // The worker's language must come from the profile value written above, 1033, since nothing
      // else sets it on that thread.
      lang = platform::GetThreadUILanguage();
      throw std::runtime_error("boom");
    }));
    control.WaitIdle();
    EXPECT_FALSE(control.WorkerRunning());
    EXPECT_TRUE(control.Start([] {}));
  }  // the destructor waits
  EXPECT_EQ(lang, 1033);
}

}  // namespace
