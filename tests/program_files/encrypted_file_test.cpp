// Encrypted program files (.zkb) and production project files (.zkp): the written bytes checked with the
// tests' own TEA, the writers' refusals and save path, loading them into the flash image, and reading them
// for the firmware store.
#include "engine/encrypted_file.h"
#include "engine/firmware_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <deque>

#include "engine/mcu_catalogue.h"
#include "platform/debug.h"
#include "tests/hex/hex_records.h"
#include "tests/program_files/program_file_fixture.h"
#include "tests/program_files/test_tea.h"
#include "tests/support/debug_capture.h"

namespace {

using namespace pftest;
using Kind = LoadNotice::Kind;

// Values for the host's mode field. Several tests run in both modes because a loaded .zkb leaves
// different contents in g_flashImage: enciphered under the tool key in ISP mode, plain in Writer
// mode.
constexpr int kIsp = 0, kWriter = 1;
// Exactly 16 characters plus the terminator, so copies and comparisons must name the length 16.
// The log tests search for its first six characters, "K3y-Of", and have to be changed together
// with this text.
const char kKeyText[] = "K3y-Of_16-Chars!";

// Each byte is i * 13 + seed cut to 8 bits: seed 5 gives 5, 18, 31 and wraps at i = 20, where 265
// becomes 9. Neighbouring bytes differ, so a shifted or missing byte shows up in a comparison, and
// another seed gives another image.
Bytes Pattern(std::size_t n, unsigned seed = 5) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return b;
}

// Settings that pass every check of CheckProgramFileWrite, with all three limits and the key
// switched on. The numbers differ from each other, so a header field written to the wrong place
// cannot match by accident. encrypt_file_id keeps its default, because the writer fills it in.
WriterSettings Settings() {
  WriterSettings s;
  s.write_limit_num_enable = 1;
  s.write_num_max = 1000;
  s.writer_ID_limit_enable = 1;
  s.write_id_num = 0x12345678;
  s.m_nWriterIdLength = 8;
  s.m_bRollingCodeEnable = 1;
  s.m_nRollingCodeStart = 77;
  s.m_bKeyEnable = 1;
  std::memcpy(s.m_key.data(), kKeyText, 16);
  s.m_nKeyLength = 16;
  return s;
}

// The checksum the writer stores for length bytes of image on the chip of key: the byte sum over the flash
// (the body, then 0xFF), for the 0x800 family the XOR of the body's little-endian words (0xFF after it).
std::uint32_t WrittenChecksum(const Bytes& image, std::size_t length, std::uint16_t key) {
  const McuPtr chip = FindChip(key);
  // Tests that name a chip that does not exist still need content to build, so they get a checksum
  // of 0 instead of a crash.
  if (chip == nullptr) return 0;
  // Sized to the larger of the two so that a body longer than the flash can be copied in. The byte
  // sum below still stops at flashSize, so bytes beyond it do not count.
  Bytes flash(std::max<std::size_t>(chip->flashSize, length), 0xFF);
  std::copy_n(image.begin(), std::min(length, image.size()), flash.begin());
  if (chip->mcuType != 0x800) return TestByteSum(flash, chip->flashSize);
  std::uint32_t x = 0;
  // Steps in whole words even when length is no multiple of 4. With length 1003 the last word
  // starts at 1000 and takes bytes 1000 to 1002 from the body and byte 1003 from the 0xFF fill.
  for (std::size_t at = 0; at < length; at += 4)
    x ^= std::uint32_t{flash[at]} | std::uint32_t{flash[at + 1]} << 8 | std::uint32_t{flash[at + 2]} << 16 |
         std::uint32_t{flash[at + 3]} << 24;
  return x;
}

// The content points at a copy of image that lives to the end of the test program.
ProgramFileContent Content(ProgramFileKind kind, const Bytes& image, std::size_t length,
                           std::uint16_t key = k8K) {
  // Appending to a deque does not move the elements already in it, so the image pointers handed
  // out by earlier calls stay valid while later calls add more images.
  static std::deque<Bytes> images;
  images.push_back(image);
  ProgramFileContent c;
  c.kind = kind;
  c.writer = Settings();
  // Computed for the given chip key before the caller changes anything. A test that alters a field
  // of the returned content afterwards therefore keeps a checksum that agrees with the body.
  c.checksum = WrittenChecksum(image, length, key);
  c.typeIndex = key;
  c.model = ModelOfKey(key);
  c.mcuName = L"A-chip-name-longer-than-16";
  c.image = images.back().data();
  c.payloadLength = length;
  // Known values in place of random ones. The first four, A0 A1 A2 A3, are what the readers report
  // as file ID 0xA0A1A2A3; the count passes 0xFF after 96 bytes and starts again at 0.
  for (std::size_t i = 0; i < c.random.size(); ++i) c.random[i] = static_cast<std::uint8_t>(0xA0 + i);
  return c;
}

// Header numbers are stored high byte first, so 1000 is the bytes 00 00 03 E8. There is no bounds
// check: at + 4 must lie inside b.
std::uint32_t Be32(const Bytes& b, std::size_t at) { return testtea::Be(b.data() + at); }

// --- the bytes of a written file ---

TEST(ProgramFileBytes, HeaderAndBodyDecipherWithIndependentTea) {
  const Bytes image = Pattern(8192);
  const std::size_t length = 1003;  // not a multiple of 8: the last 3 body bytes stay plain
  const Bytes file = BuildProgramFileBytes(Content(ProgramFileKind::kZkb, image, length));
  // The file is the 256-byte header followed by the body at its exact length. The body is not
  // padded to the cipher's 8-byte block.
  ASSERT_EQ(file.size(), 256 + length);
  Bytes h(file.begin(), file.begin() + 256);
  // The header is always under the fixed tool key, whatever key protects the body. It has to be
  // deciphered first, since the body's key sits inside it at offset 48.
  testtea::Decipher(h.data(), 256, testtea::ToolKey());
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), (Bytes{0xFF, 0xCC, 0xBB, 0xAA}));
  EXPECT_EQ(Be32(h, 4), 1000u);
  EXPECT_EQ(Be32(h, 8), 0x12345678u);
  EXPECT_EQ(Be32(h, 12), WrittenChecksum(image, length, k8K));
  EXPECT_EQ(Be32(h, 16), length);
  EXPECT_EQ(Be32(h, 20), 77u);
  // Three switches, each 0x55 when on, then a zero byte. All three are on in Settings(); byte 24
  // is the one for the write count limit, as CountLimitOffClearsCountAfterHeader shows.
  EXPECT_EQ(Bytes(h.begin() + 24, h.begin() + 28), (Bytes{0x55, 0x55, 0x55, 0x00}));
  EXPECT_EQ(h[28] << 8 | h[29], 0x1111);
  EXPECT_EQ(h[30] << 8 | h[31], k8K);
  // The name field takes 16 bytes, so the longer name is cut there and leaves no terminator. A
  // reader must not treat a full field as a C string.
  EXPECT_EQ(std::string(h.begin() + 32, h.begin() + 48), "A-chip-name-long");
  EXPECT_EQ(std::string(h.begin() + 48, h.begin() + 64), kKeyText);
  // The rest of the header is the random bytes, copied as given. The mask follows their wrap: at i
  // = 160 the sum is 0x100 and the byte is 0.
  for (std::size_t i = 64; i < 256; ++i) EXPECT_EQ(h[i], (0xA0 + (i - 64)) & 0xFF);
  Bytes body(file.begin() + 256, file.end());
  // 1003 bytes hold 125 whole blocks, which is 1000 bytes. Those must differ from the image, while
  // the remaining 3 are compared separately because the cipher cannot take a partial block.
  EXPECT_NE(Bytes(body.begin(), body.begin() + 1000), Bytes(image.begin(), image.begin() + 1000));
  EXPECT_EQ(Bytes(body.end() - 3, body.end()), Bytes(image.begin() + 1000, image.begin() + 1003));
  testtea::Decipher(body.data(), body.size(), reinterpret_cast<const std::uint8_t*>(kKeyText));
  EXPECT_EQ(body, Bytes(image.begin(), image.begin() + length));
}

TEST(ProgramFileBytes, ZkbAndZkpDifferOnlyInMagicAndBody) {
  const Bytes image = Pattern(4096);
  const Bytes zkb = BuildProgramFileBytes(Content(ProgramFileKind::kZkb, image, 512));
  const Bytes zkp = BuildProgramFileBytes(Content(ProgramFileKind::kZkp, image, 512));
  Bytes hb(zkb.begin(), zkb.begin() + 256), hp(zkp.begin(), zkp.begin() + 256);
  testtea::Decipher(hb.data(), 256, testtea::ToolKey());
  testtea::Decipher(hp.data(), 256, testtea::ToolKey());
  EXPECT_EQ(hp[0], 0xFE);
  // With the magic's first byte made equal, comparing the two headers covers all the other 255
  // bytes, the key field included. A .zkp header thus carries the key as well, although its body
  // is not enciphered with it.
  hp[0] = 0xFF;
  EXPECT_EQ(hb, hp);
  EXPECT_EQ(Bytes(zkp.begin() + 256, zkp.end()), Bytes(image.begin(), image.begin() + 512));
  EXPECT_NE(Bytes(zkb.begin() + 256, zkb.end()), Bytes(image.begin(), image.begin() + 512));
}

// The first four of these bytes become the file's ID, so a generator that repeated itself would
// give two files the same ID and the same header tail.
TEST(ProgramFileBytes, RandomBytesDifferBetweenCalls) {
  EXPECT_NE(RandomHeaderBytes(), RandomHeaderBytes());
}

// --- writer refusals ---

TEST(CheckProgramFileWrite, RefusalOrderAndIcons) {
  using platform::MB_ICONWARNING;
  using platform::MB_OK;
  const auto zkb = ProgramFileKind::kZkb, zkp = ProgramFileKind::kZkp;
  const WriterSettings good = Settings();
  // Each copy breaks one rule, so its row shows that rule's own answer. The copy called all breaks
  // every rule at once, so its rows show which check comes first.
  WriterSettings shortKey = good, noCount = good, noStart = good, shortId = good, all = good;
  shortKey.m_nKeyLength = 15;
  noCount.write_num_max = 0;
  noStart.m_nRollingCodeStart = 0;
  shortId.m_nWriterIdLength = 7;
  all.m_nKeyLength = 3;
  all.write_num_max = 0;
  all.m_nRollingCodeStart = 0;
  all.m_nWriterIdLength = 0;
  struct Row {
    ProgramFileKind kind;
    bool chosen, fromZkb;
    WriterSettings s;
    // An empty value means the file may be written; otherwise the number and the message box flags
    // must both match.
    std::optional<WriteRefusal> want;
  };
  // The rows with all show the order: no chosen file answers before anything else, then a .zkp
  // from a .zkb source, then the key length. The flags depend on the kind as well as on the rule:
  // 231 and 232 warn for a .zkb but not for a .zkp, while 233 warns for both.
  const std::vector<Row> rows = {
      {zkb, false, false, all, WriteRefusal{170, MB_OK}},
      {zkp, true, true, all, WriteRefusal{245, MB_OK}},
      {zkb, true, true, all, WriteRefusal{235, MB_ICONWARNING}},  // a .zkb may be written from a .zkb
      {zkb, true, false, shortKey, WriteRefusal{235, MB_ICONWARNING}},
      {zkp, true, false, shortKey, std::nullopt},  // the key length matters to the .zkb writer only
      {zkb, true, false, noCount, WriteRefusal{231, MB_ICONWARNING}},
      {zkp, true, false, noCount, WriteRefusal{231, MB_OK}},
      {zkb, true, false, noStart, WriteRefusal{232, MB_ICONWARNING}},
      {zkp, true, false, noStart, WriteRefusal{232, MB_OK}},
      {zkb, true, false, shortId, WriteRefusal{233, MB_ICONWARNING}},
      {zkp, true, false, shortId, WriteRefusal{233, MB_ICONWARNING}},
      {zkb, true, false, good, std::nullopt},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CheckProgramFileWrite(rows[i].kind, rows[i].chosen, rows[i].fromZkb, rows[i].s), rows[i].want);
  }
}

// --- writing through the main dialog ---

class WriteTest : public ProgramFileTest {
 protected:
  void SetUp() override {
    ProgramFileTest::SetUp();
    // SetMainMcuList receives the address of this list, so the list must outlive the call. Being
    // static, it is built once and serves all tests of the class.
    static McuList list = Chips();
    SetMainMcuList(&list);
    host.key = k8K;
    host.writer = Settings();
    host.path = L"/some/where/prog.bin";
    host.title = L"prog";
    g_flashImage = Pattern(8192);
    g_payloadLength = 1003;
    // A value that has nothing to do with the image. A test that reads its file back must first
    // put the real sum here, by hand or by loading a program, because the .zkb readers check the
    // body against it.
    totalChecksum = 0x01020304;
  }
  // Takes the list away before the base class cleans up, so that tests of other fixtures do not
  // find a main chip list they did not set.
  void TearDown() override {
    SetMainMcuList(nullptr);
    ProgramFileTest::TearDown();
  }
  FakeHost host;
  // Answers the save dialog: answer is the path it returns, an empty answer is a cancel, and
  // requests keeps what each dialog was asked for.
  DialogAnswerer dialogs;
};

TEST_F(WriteTest, ZkbSavedReadBackAndLogged) {
  const std::string target = dir_ + "/out.zkb";
  dialogs.answer = platform::Utf8ToWide(target);
  // The checksum of the loaded program, which the store's reader checks the body against.
  totalChecksum = WrittenChecksum(g_flashImage, 1003, k8K);
  std::string trace;
  test::ScopedDebugCapture previous([&](const std::string& s) { trace += s; });
  ASSERT_TRUE(WriteProgramFile(host, ProgramFileKind::kZkb));
  // Ends the capture before the checks, so that trace holds just the output of the write.
  previous.Restore();
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_TRUE(dialogs.requests[0].save);
  // The proposed name is the title plus "_JM" for a .zkb. A .zkp gets the plain title, as
  // TwoFilesInOneSecondDiffer checks.
  EXPECT_EQ(dialogs.requests[0].fileName, L"prog_JM.zkb");
  EXPECT_EQ(dialogs.requests[0].defaultExt, L"zkb");
  EXPECT_EQ(dialogs.requests[0].filter, L"zkb files (*.zkb)|*.zkb|*.bin|all files (*.*)|*.*||");
  EXPECT_EQ(host.logs, (std::vector<std::wstring>{L"--> The encrypted program file was generated successfully!"}));
  const Bytes file = Read(target);
  ASSERT_EQ(file.size(), 256u + 1003u);
  Bytes h(file.begin(), file.begin() + 256);
  testtea::Decipher(h.data(), 256, testtea::ToolKey());
  // The ID is the first four random bytes at offset 64. The writer stores it in the settings too,
  // so the host knows the ID of the file just saved.
  EXPECT_EQ(host.writer.encrypt_file_id, Be32(h, 64));
  EXPECT_EQ(Be32(h, 12), WrittenChecksum(g_flashImage, 1003, k8K));
  // The name comes from the chip list here, and a short one is followed by a zero. The explicit
  // length 4 is needed because a plain C string would end before that zero.
  EXPECT_EQ(std::string(h.begin() + 32, h.begin() + 36), std::string("T8K\0", 4));

  ProgramFileInfo info;
  ASSERT_TRUE(ReadEncryptedProgramFile(target, info));
  EXPECT_EQ(info.body, Bytes(g_flashImage.begin(), g_flashImage.begin() + 1003));
  EXPECT_EQ(info.file_id, host.writer.encrypt_file_id);
  EXPECT_EQ(info.write_num_max, 1000u);
  EXPECT_TRUE(info.limitEnabled && info.writerIdEnabled && info.rollingEnabled);
  EXPECT_EQ(std::memcmp(info.key.data(), kKeyText, 16), 0);
  // Key bytes never reach the developer traces.
  EXPECT_EQ(trace.find("K3y-Of"), std::string::npos);
}

// Every .zkb this program writes loads again: a program loaded from .bin or .hex, on a plain, an EEPROM and
// a 0x800-family chip, in ISP and in Writer mode, written and loaded back gives the same image and checksum.
TEST_F(WriteTest, WrittenZkbLoadsBack) {
  struct Row {
    const char* what;
    std::uint16_t key;
    int mode;
    std::string name;
    std::string text;
  };
  const Bytes data = Pattern(5000, 9);
  const std::string bin(data.begin(), data.end());
  // Two records with a gap: 32 bytes from 0x1000 and 7 bytes from 0x1100, so the last byte is at
  // 0x1106. This gives an uneven end and lies above the first 4096 bytes, without which the 0x800
  // family refuses a file as too small.
  const std::string hex = hexfix::Lines({hexfix::Rec(0x1000, 0, Bytes(data.begin(), data.begin() + 32)),
                                         hexfix::Rec(0x1100, 0, Bytes(data.begin(), data.begin() + 7)), hexfix::kEnd});
  const std::vector<Row> rows = {
      {"8K bin ISP", k8K, kIsp, "a.bin", bin},       {"8K bin Writer", k8K, kWriter, "a.bin", bin},
      {"8K hex ISP", k8K, kIsp, "a.hex", hex},       {"8K hex Writer", k8K, kWriter, "a.hex", hex},
      {"EEPROM bin ISP", kEe, kIsp, "a.bin", bin.substr(0, 4300)},
      {"EEPROM bin Writer", kEe, kWriter, "a.bin", bin.substr(0, 4300)},
      {"0x800 bin ISP", kPz4, kIsp, "a.bin", bin},   {"0x800 bin Writer", kPz4, kWriter, "a.bin", bin},
      {"0x800 hex ISP", kPz4, kIsp, "a.hex", hex},   {"0x800 hex Writer", kPz4, kWriter, "a.hex", hex},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeHost h;
    h.key = r.key;
    h.mode = r.mode;
    h.writer = Settings();
    h.title = L"prog";
    ASSERT_TRUE(h.Load(Write(r.name, r.text)));
    // Copies, because the second Load overwrites both globals with what it reads from the written
    // file.
    const std::uint32_t sum = totalChecksum;
    const Bytes image = g_flashImage;
    const std::string target = dir_ + "/rt.zkb";
    dialogs.answer = platform::Utf8ToWide(target);
    dialogs.requests.clear();
    ASSERT_TRUE(WriteProgramFile(h, ProgramFileKind::kZkb));
    h.calls.clear();
    ASSERT_TRUE(h.Load(target)) << testing::PrintToString(h.calls);
    EXPECT_EQ(h.key, r.key);
    // In ISP mode the image of a loaded .zkb stays enciphered under the tool key, while the .bin
    // or .hex source was loaded plain, so the two can be compared in Writer mode only.
    if (r.mode == kWriter) {
      EXPECT_EQ(totalChecksum, sum);
      EXPECT_EQ(Bytes(g_flashImage.begin(), g_flashImage.begin() + 4096),
                Bytes(image.begin(), image.begin() + 4096));
    }
  }
}

// The same for programs loaded from a .zkb or a .zkp, in ISP mode (where a .zkb's image is held under the tool
// key) and in Writer mode: the written file's body is the program itself, and it loads back to the same image.
TEST_F(WriteTest, FilesWrittenFromEncryptedSourcesLoadBack) {
  struct Row {
    const char* what;
    std::uint16_t key;
    int mode;
    ProgramFileKind source, written;
  };
  const ProgramFileKind zkb = ProgramFileKind::kZkb, zkp = ProgramFileKind::kZkp;
  const std::vector<Row> rows = {
      {"8K zkb ISP -> zkb", k8K, kIsp, zkb, zkb},        {"8K zkb Writer -> zkb", k8K, kWriter, zkb, zkb},
      {"8K zkp ISP -> zkb", k8K, kIsp, zkp, zkb},        {"8K zkp Writer -> zkp", k8K, kWriter, zkp, zkp},
      {"0x800 zkb ISP -> zkb", kPz4, kIsp, zkb, zkb},    {"0x800 zkb Writer -> zkb", kPz4, kWriter, zkb, zkb},
      {"0x800 zkp ISP -> zkp", kPz4, kIsp, zkp, zkp},    {"EEPROM zkb ISP -> zkb", kEe, kIsp, zkb, zkb},
  };
  const Bytes data = Pattern(5000, 3);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The EEPROM chip takes at most 4608 bytes, so its program is shorter; 4300 still reaches past
    // the first 4096 bytes.
    const std::size_t length = r.key == kEe ? 4300 : 5000;
    const bool fromZkb = r.source == zkb;
    FakeHost h;
    h.key = r.key;
    h.mode = r.mode;
    h.title = L"prog";
    // The source is built directly from known content and not through WriteProgramFile, so an
    // error in the save path cannot hide in both files.
    const std::string source = Write(fromZkb ? "src.zkb" : "src.zkp",
                                     BuildProgramFileBytes(Content(r.source, data, length, r.key)));
    ASSERT_TRUE(h.Load(source)) << testing::PrintToString(h.calls);
    // The flag marks an image held under the tool key, which happens for a .zkb in ISP mode. The
    // writer has to undo that layer first: without this the written body would be enciphered twice
    // and the comparison below would fail.
    EXPECT_EQ(h.members.m_bImageToolEnciphered != 0, fromZkb && r.mode == kIsp);
    const std::uint32_t sum = totalChecksum;
    const Bytes image = g_flashImage;
    // Set after the load, because loading replaces the settings with those of the source header. A
    // .zkp source leaves the key switched off, and the .zkb writer needs a full 16-byte key.
    h.writer = Settings();
    const std::string target = dir_ + (r.written == zkb ? "/rt.zkb" : "/rt.zkp");
    dialogs.answer = platform::Utf8ToWide(target);
    ASSERT_TRUE(WriteProgramFile(h, r.written)) << testing::PrintToString(h.calls);
    // The body, deciphered with the tests' own TEA, is the program.
    Bytes body = Read(target);
    ASSERT_EQ(body.size(), 256u + length);
    body.erase(body.begin(), body.begin() + 256);
    if (r.written == zkb) testtea::Decipher(body.data(), body.size(), reinterpret_cast<const std::uint8_t*>(kKeyText));
    EXPECT_EQ(body, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length)));
    h.calls.clear();
    ASSERT_TRUE(h.Load(target)) << testing::PrintToString(h.calls);
    EXPECT_EQ(totalChecksum, sum);
    // The image can be compared whole when both files are of one kind. In the row from .zkp to
    // .zkb in ISP mode the first load is plain and the second is held under the tool key, so just
    // the checksum is compared.
    if (r.source == r.written) {
      EXPECT_EQ(g_flashImage, image);
    }
  }
}

TEST_F(WriteTest, TwoFilesInOneSecondDiffer) {
  dialogs.answer = platform::Utf8ToWide(dir_ + "/a.zkp");
  ASSERT_TRUE(WriteProgramFile(host, ProgramFileKind::kZkp));
  // Kept aside because the second write puts its own ID into the same field.
  const std::uint32_t first = host.writer.encrypt_file_id;
  dialogs.answer = platform::Utf8ToWide(dir_ + "/b.zkp");
  ASSERT_TRUE(WriteProgramFile(host, ProgramFileKind::kZkp));
  EXPECT_NE(first, host.writer.encrypt_file_id);
  Bytes a = Read(dir_ + "/a.zkp"), b = Read(dir_ + "/b.zkp");
  testtea::Decipher(a.data(), 256, testtea::ToolKey());
  testtea::Decipher(b.data(), 256, testtea::ToolKey());
  // The whole random area must differ, not just the ID. With both files written in direct
  // succession, a value taken from a clock in seconds would be the same in both.
  EXPECT_NE(Bytes(a.begin() + 64, a.begin() + 256), Bytes(b.begin() + 64, b.begin() + 256));
  EXPECT_EQ(dialogs.requests[0].fileName, L"prog.zkp");
  EXPECT_EQ(dialogs.requests[0].filter, L"zkp files (*.zkp)|*.zkp||");
}

TEST_F(WriteTest, CountLimitOffClearsCountAfterHeader) {
  host.writer.write_limit_num_enable = 0;
  dialogs.answer = platform::Utf8ToWide(dir_ + "/a.zkp");
  ASSERT_TRUE(WriteProgramFile(host, ProgramFileKind::kZkp));
  Bytes a = Read(dir_ + "/a.zkp");
  testtea::Decipher(a.data(), 256, testtea::ToolKey());
  // The header still carries the count of 1000 with its switch at 0. The settings are cleared only
  // after the header is built, so a change of that order would alter the written file.
  EXPECT_EQ(Be32(a, 4), 1000u);
  EXPECT_EQ(a[24], 0);
  EXPECT_EQ(host.writer.write_num_max, 0u);
}

TEST_F(WriteTest, FailedSaveSaysSoAndLogsNothing) {
  dialogs.answer = platform::Utf8ToWide(dir_ + "/no/such/folder/a.zkb");
  EXPECT_FALSE(WriteProgramFile(host, ProgramFileKind::kZkb));
  EXPECT_TRUE(host.logs.empty());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Box:Tip:48:Save failed. Cannot write to the file."}));
  // The settings must be exactly as before, the file ID included: an ID belongs to a file that was
  // really saved.
  EXPECT_EQ(host.writer, Settings());
}

TEST_F(WriteTest, RefusalShowsBoxAndNoDialog) {
  // This text in the path field counts as no file chosen. It triggers the first check of
  // CheckProgramFileWrite, whose MB_OK flag appears as 0 in the recorded box, and the save dialog
  // is never reached.
  host.path = L"No File Selected!";
  EXPECT_FALSE(WriteProgramFile(host, ProgramFileKind::kZkb));
  EXPECT_TRUE(dialogs.requests.empty());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Box:Tip:0:Please select a file first."}));
}

TEST_F(WriteTest, CancelledDialogWritesNothing) {
  // A cancel returns false like a failed save, but shows no box, since the user asked for it.
  dialogs.answer.reset();
  EXPECT_FALSE(WriteProgramFile(host, ProgramFileKind::kZkb));
  EXPECT_TRUE(host.calls.empty());
}

// --- loading .zkb and .zkp ---

class HeaderFileLoad : public ProgramFileTest {
 protected:
  void SetUp() override {
    ProgramFileTest::SetUp();
    host.key = k32;  // the file names its own chip
    // A marker: the built headers carry 1000, so 5 after a load means that nothing was taken from
    // the header.
    host.writer.write_num_max = 5;
  }
  std::string WriteFile(const std::string& name, const ProgramFileContent& c) {
    return Write(name, BuildProgramFileBytes(c));
  }
  FakeHost host;
};

TEST_F(HeaderFileLoad, ZkbInIspModeKeepsImageEnciphered) {
  const Bytes image = Pattern(1003);
  ASSERT_TRUE(host.Load(WriteFile("p.zkb", Content(ProgramFileKind::kZkb, image, 1003))));
  EXPECT_EQ(host.key, k8K);
  EXPECT_EQ(host.members.m_bEncryptedFile, 1);
  EXPECT_EQ(host.members.m_MaxFileLength, 8192u);
  // In ISP mode the program length is rounded up, here from 1003 to 1024. A 4100-byte program
  // becomes 4608 in Pz4BootAreaOnlyIsTooSmall, so both are multiples of 512. Writer mode uses the
  // whole flash instead.
  EXPECT_EQ(host.members.m_nProgramLength, 1024u);
  EXPECT_EQ(g_payloadLength, 1003u);
  EXPECT_EQ(g_fileLength, 1003u);
  // Writer settings from the header, the key with them.
  WriterSettings want = Settings();
  want.encrypt_file_id = 0xA0A1A2A3;
  EXPECT_EQ(host.writer, want);
  // The image stays enciphered under the tool key in ISP mode.
  Bytes plain = g_flashImage;
  // The buffer is 256 bytes longer than the chip's flash. Only the first 8192 bytes are deciphered
  // and compared.
  ASSERT_EQ(plain.size(), 8192u + 256u);
  testtea::Decipher(plain.data(), 8192, testtea::ToolKey());
  // The fill behind the program is enciphered along with it, so deciphering the full flash size
  // must give 0xFF from byte 1003 on.
  Bytes want_image(8192, 0xFF);
  std::copy(image.begin(), image.end(), want_image.begin());
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8192), want_image);
  // The checksum is that of the plain image, although g_flashImage itself holds the enciphered
  // one. Summing the buffer as it stands would give another value.
  EXPECT_EQ(totalChecksum, TestByteSum(want_image, 8192));
  // The page shows the file as read.
  const Bytes file = Read(dir_ + "/p.zkb");
  EXPECT_EQ(Bytes(host.shown.begin(), host.shown.begin() + file.size()), file);
  EXPECT_EQ(host.shown.size(), 8192u);
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "Generate:off"), host.calls.end());
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "ToolQuery"), host.calls.end());
}

TEST_F(HeaderFileLoad, ZkbOutsideIspModeImagePlain) {
  host.mode = kWriter;
  const Bytes image = Pattern(1003);
  ASSERT_TRUE(host.Load(WriteFile("p.zkb", Content(ProgramFileKind::kZkb, image, 1003))));
  EXPECT_EQ(Bytes(g_flashImage.begin(), g_flashImage.begin() + 1003), image);
  // Here the file length is the full flash size, while in ISP mode it stays at the 1003 bytes of
  // the body. The same goes for the program length.
  EXPECT_EQ(g_fileLength, 8192u);
  EXPECT_EQ(host.members.m_nProgramLength, 8192u);
}

TEST_F(HeaderFileLoad, ZkpBodyPlainKeyNotTaken) {
  const Bytes image = Pattern(700);
  ASSERT_TRUE(host.Load(WriteFile("p.zkp", Content(ProgramFileKind::kZkp, image, 700))));
  EXPECT_EQ(host.members.m_bEncryptedFile, 0);
  EXPECT_EQ(Bytes(g_flashImage.begin(), g_flashImage.begin() + 700), image);
  // The header of a .zkp has a key field too, but loading does not switch the key on. The other
  // settings, such as the count, are taken.
  EXPECT_EQ(host.writer.m_bKeyEnable, 0);
  EXPECT_EQ(host.writer.write_num_max, 1000u);
  EXPECT_EQ(std::find(host.calls.begin(), host.calls.end(), "ToolQuery"), host.calls.end());
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "Generate:off"), host.calls.end());
}

TEST_F(HeaderFileLoad, BadMagicClearsSettingsAndResets) {
  // Starts with everything switched on, so that the zeros checked below can only come from the
  // refused load.
  host.writer = Settings();
  const std::string text =
      "There is an error in the encryption program file. Please load the correct encryption program file!";
  // A production project file is no encrypted program file.
  const Bytes zkp = BuildProgramFileBytes(Content(ProgramFileKind::kZkp, Pattern(100), 100));
  // The file's extension decides which magic is expected. A well-formed .zkp header, first byte
  // 0xFE, is therefore a bad header under the name p.zkb.
  EXPECT_FALSE(host.Load(Write("p.zkb", zkp)));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "ProgramBox:48:" + text, "RedLog:--> " + text,
                                                  "ResetFileChoice"}));
  EXPECT_EQ(host.writer.m_bKeyEnable, 0);
  EXPECT_EQ(host.writer.m_nKeyLength, 0);
  EXPECT_EQ(host.writer.write_limit_num_enable, 0);
  EXPECT_EQ(host.writer.writer_ID_limit_enable, 0);
  EXPECT_EQ(host.writer.m_bRollingCodeEnable, 0);
  EXPECT_EQ(host.writer.m_nRollingCodeStart, 0u);
  EXPECT_EQ(host.writer.write_num_max, 1000u);  // not cleared
}

TEST_F(HeaderFileLoad, ShortFilesAreBadHeaders) {
  const std::string zkp = "Invalid production project file, please load the correct production project file!";
  // 255 is one byte short of a full header and 0 is an empty file. Both must end in the ordinary
  // refusal, without a read past the end of the data.
  for (std::size_t n : {0u, 10u, 255u}) {
    host.calls.clear();
    EXPECT_FALSE(host.Load(Write("p.zkp", Bytes(n, 0x11))));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "Box:Tip:0:" + zkp, "RedLog:--> " + zkp,
                                                    "ResetFileChoice"}));
  }
}

// The production project file's chip-check box and log line (English UI).
const std::string kZkpNoChip = "Error loading the production project file: no matching chip was recognised";

TEST_F(HeaderFileLoad, ChipMismatchKeepsTakenSettings) {
  ProgramFileContent c = Content(ProgramFileKind::kZkb, Pattern(100), 100);
  // The chip key stays valid but the model no longer belongs to it. Both are in the header and
  // must agree before the chip is chosen.
  c.model = 0x9999;
  EXPECT_FALSE(host.Load(WriteFile("p.zkb", c)));
  const std::string text = "The encryption program file has an error and the matching chip cannot be identified!";
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "ProgramBox:48:" + text, "RedLog:--> " + text,
                                                  "ResetFileChoice"}));
  EXPECT_EQ(host.key, k32);
  // The count is already that of the header, so the settings are taken before the chip check, and
  // this refusal does not put them back. The chip choice and the encrypted flag are untouched.
  EXPECT_EQ(host.writer.write_num_max, 1000u);
  EXPECT_EQ(host.members.m_bEncryptedFile, 0);

  c.kind = ProgramFileKind::kZkp;
  host.calls.clear();
  EXPECT_FALSE(host.Load(WriteFile("p.zkp", c)));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "Box:Tip:0:" + kZkpNoChip + ".",
                                                  "RedLog:--> " + kZkpNoChip + "! ",
                                                  "ResetFileChoice"}));
}

// A header naming a key of no chip, with the model the lookup gives for it (0xFFFF), names no chip.
TEST_F(HeaderFileLoad, KeyOfNoChipIsAMismatch) {
  ProgramFileContent c = Content(ProgramFileKind::kZkb, Pattern(100), 100, kNoChip);
  // With the model equal to the lookup's answer for an unknown key, comparing the two would
  // succeed. The loader must refuse such a key by itself. The content's checksum is 0 here, yet
  // the message is about the chip.
  ASSERT_EQ(c.model, 0xFFFF);
  EXPECT_FALSE(host.Load(WriteFile("p.zkb", c)));
  const std::string text = "The encryption program file has an error and the matching chip cannot be identified!";
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "ProgramBox:48:" + text, "RedLog:--> " + text,
                                                  "ResetFileChoice"}));
  EXPECT_EQ(host.key, k32) << "the chip choice stays";

  c.kind = ProgramFileKind::kZkp;
  host.calls.clear();
  EXPECT_FALSE(host.Load(WriteFile("p.zkp", c)));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "Box:Tip:0:" + kZkpNoChip + ".",
                                                  "RedLog:--> " + kZkpNoChip + "! ",
                                                  "ResetFileChoice"}));
  EXPECT_EQ(host.key, k32);
}

TEST_F(HeaderFileLoad, LengthsFromTheFileAreChecked) {
  const std::string tooLarge = "The program file is too large, exceeding the FLASH capacity of the chip!";
  // SetTypeIndex stands before the box: the chip named by the file is chosen first, since its
  // capacity is what the length is measured against. A refusal for size therefore comes after the
  // chip change.
  const std::vector<std::string> sizeError = {"ResetReadBuffer", "SetTypeIndex", "Box:Tip:48:" + tooLarge,
                                              "RedLog:--> " + tooLarge, "ResetFileChoice"};
  const Bytes big = Pattern(9000);
  // More than the chip holds.
  host.calls.clear();
  // One byte above the 8192 of this chip. The stored checksum covers just those 8192 bytes and is
  // valid, so the size is the reason for the refusal.
  EXPECT_FALSE(host.Load(WriteFile("a.zkb", Content(ProgramFileKind::kZkb, big, 8193))));
  EXPECT_EQ(host.calls, sizeError);
  // More than the file holds: the file is damaged (cut short), not too large.
  const std::string zkpBad = "Invalid production project file, please load the correct production project file!";
  Bytes cut = BuildProgramFileBytes(Content(ProgramFileKind::kZkp, big, 4000));
  // The header claims 4000 body bytes and 3999 are there. The claim fits the chip, so only a
  // comparison with the real file size can find the fault.
  cut.resize(256 + 3999);
  host.calls.clear();
  EXPECT_FALSE(host.Load(Write("b.zkp", cut)));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "Box:Tip:0:" + zkpBad, "RedLog:--> " + zkpBad,
                                                  "ResetFileChoice"}));
  // Exactly the capacity loads.
  EXPECT_TRUE(host.Load(WriteFile("c.zkp", Content(ProgramFileKind::kZkp, big, 8192))));
}

// A .zkb that is damaged, cut short inside its body, or whose key field or body was altered by one byte, is
// refused as a bad file: its chip, settings and key are not taken.
TEST_F(HeaderFileLoad, DamagedZkbIsABadFile) {
  const std::string bad =
      "There is an error in the encryption program file. Please load the correct encryption program file!";
  const Bytes good = BuildProgramFileBytes(Content(ProgramFileKind::kZkb, Pattern(3000), 3000));
  struct Row {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // The damage is done to the enciphered file, so one changed byte spoils its whole 8-byte block
  // when deciphered. The change at 48 + 5 ruins the first half of the key, and the change at body
  // byte 1234 affects bytes 1232 to 1239.
  const std::vector<Row> rows = {
      {"cut short by one byte", [](Bytes& f) { f.pop_back(); }},
      {"cut short in the middle of the body", [](Bytes& f) { f.resize(256 + 1500); }},
      {"one byte of the key field", [](Bytes& f) { f[48 + 5] ^= 0x01; }},
      {"first body byte", [](Bytes& f) { f[256] ^= 0x80; }},
      {"last body byte (outside the last whole block)", [](Bytes& f) { f.back() ^= 0x01; }},
      {"a body byte in the middle", [](Bytes& f) { f[256 + 1234] += 1; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes file = good;
    r.damage(file);
    host.calls.clear();
    // Every row starts from empty settings, the marker count and the other chip, so a value taken
    // over in one row cannot hide in the next.
    host.writer = WriterSettings{};
    host.writer.write_num_max = 5;
    host.key = k32;
    EXPECT_FALSE(host.Load(Write("d.zkb", file)));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "ProgramBox:48:" + bad, "RedLog:--> " + bad,
                                                    "ResetFileChoice"}));
    EXPECT_EQ(host.key, k32) << "the chip choice stays";
    EXPECT_EQ(host.writer.m_bKeyEnable, 0);
    EXPECT_EQ(host.writer.write_num_max, 5u) << "nothing of the damaged header is taken";
    EXPECT_EQ(host.members.m_bEncryptedFile, 0);
  }
  // The undamaged file loads, which shows that the refusals above come from the damage and not
  // from the content.
  EXPECT_TRUE(host.Load(Write("g.zkb", good)));
}

TEST_F(HeaderFileLoad, EepromClassAcceptsFlashPlusEeprom) {
  const Bytes image = Pattern(4608);
  ASSERT_TRUE(host.Load(WriteFile("a.zkp", Content(ProgramFileKind::kZkp, image, 4608, kEe))));
  EXPECT_EQ(host.members.m_MaxFileLength, 4608u);
  EXPECT_EQ(Bytes(g_flashImage.begin(), g_flashImage.begin() + 4608), image);
  // 4608 bytes fill this chip's flash and EEPROM together; one byte more is refused.
  EXPECT_FALSE(host.Load(WriteFile("b.zkp", Content(ProgramFileKind::kZkp, Pattern(4609), 4609, kEe))));
}

TEST_F(HeaderFileLoad, Pz4BootAreaOnlyIsTooSmall) {
  const std::string text = "The program file is too small. Please load the correct ZKPZBOOT.BIN!";
  // For this chip the first 4096 bytes are the boot area, so a file that ends there has no program
  // of its own. Four bytes more are enough to be accepted.
  EXPECT_FALSE(host.Load(WriteFile("a.zkb", Content(ProgramFileKind::kZkb, Pattern(4096), 4096, kPz4))));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "SetTypeIndex", "ProgramBox:48:" + text,
                                                  "RedLog:--> " + text, "ResetFileChoice"}));
  EXPECT_TRUE(host.Load(WriteFile("b.zkb", Content(ProgramFileKind::kZkb, Pattern(4100), 4100, kPz4))));
  EXPECT_EQ(host.members.m_nProgramLength, 4608u);
}

// Key bytes of a loaded file reach no trace and no log line.
TEST_F(HeaderFileLoad, KeyNeverLogged) {
  std::string trace;
  test::ScopedDebugCapture previous([&](const std::string& s) { trace += s; });
  // In Writer mode the body is deciphered with the file's key and left plain, so the key is in use
  // while the trace is being captured.
  host.mode = kWriter;
  ASSERT_TRUE(host.Load(WriteFile("p.zkb", Content(ProgramFileKind::kZkb, Pattern(64), 64))));
  previous.Restore();
  EXPECT_EQ(trace.find("K3y-Of"), std::string::npos);
  for (const auto& l : host.logs) EXPECT_EQ(l.find(L"K3y-Of"), std::wstring::npos);
}

// --- reading for the firmware store ---

class ReadInfo : public ProgramFileTest {};

TEST_F(ReadInfo, ZkpAndZkb) {
  const Bytes image = Pattern(1003);
  ProgramFileInfo info;
  // ModelOfKey is the lookup from chip key to model; the reader holds its answer against the model
  // in the header.
  ASSERT_TRUE(ReadEncryptedProgramFile(Write("a.zkp", BuildProgramFileBytes(Content(ProgramFileKind::kZkp, image, 1003))),
                                       info, ModelOfKey));
  EXPECT_EQ(info.body, image);
  EXPECT_EQ(info.data_length, 1003u);
  EXPECT_EQ(info.ic_type, k8K);
  EXPECT_EQ(info.model1, 0x1111);
  EXPECT_EQ(info.checksum, WrittenChecksum(image, 1003, k8K));
  EXPECT_EQ(info.roll_code_start, 77u);
  EXPECT_EQ(info.file_id, 0xA0A1A2A3u);
  ProgramFileInfo z;
  ASSERT_TRUE(ReadEncryptedProgramFile(Write("a.zkb", BuildProgramFileBytes(Content(ProgramFileKind::kZkb, image, 1003))),
                                       z, ModelOfKey));
  // The body of a .zkb comes back already deciphered with the key from its header, so the caller
  // gets the same bytes as from a .zkp.
  EXPECT_EQ(z.body, image);
}

TEST_F(ReadInfo, FeHeaderWithEncipheredBodyReadAsPlain) {
  const Bytes image = Pattern(64);
  Bytes file = BuildProgramFileBytes(Content(ProgramFileKind::kZkb, image, 64));
  Bytes h(file.begin(), file.begin() + 256);
  testtea::Decipher(h.data(), 256, testtea::ToolKey());
  // Only the header's magic changes; the body stays enciphered. The reader goes by the magic,
  // returns the body as it stands, and accepts it although the header's checksum belongs to the
  // plain program.
  h[0] = 0xFE;
  testtea::Encipher(h.data(), 256, testtea::ToolKey());
  std::copy(h.begin(), h.end(), file.begin());
  ProgramFileInfo info;
  ASSERT_TRUE(ReadEncryptedProgramFile(Write("x.zkp", file), info, ModelOfKey));
  EXPECT_EQ(info.body, Bytes(file.begin() + 256, file.end()));
}

TEST_F(ReadInfo, Refusals) {
  ProgramFileInfo info;
  EXPECT_FALSE(ReadEncryptedProgramFile(dir_ + "/missing.zkb", info, ModelOfKey));
  EXPECT_FALSE(ReadEncryptedProgramFile(Write("short.zkb", Bytes(200, 0)), info, ModelOfKey));
  // Long enough for a header, but deciphering these bytes does not give a valid magic.
  EXPECT_FALSE(ReadEncryptedProgramFile(Write("junk.zkb", Pattern(600)), info, ModelOfKey));
  ProgramFileContent c = Content(ProgramFileKind::kZkb, Pattern(100), 100);
  c.model = 0x9999;
  EXPECT_FALSE(ReadEncryptedProgramFile(Write("chip.zkb", BuildProgramFileBytes(c)), info, ModelOfKey));
  // A length the file does not hold, the largest one included, is refused without allocating it.
  for (std::uint32_t claimed : {101u, 0xFFFFFFFFu}) {
    Bytes file = BuildProgramFileBytes(Content(ProgramFileKind::kZkp, Pattern(100), 100));
    Bytes h(file.begin(), file.begin() + 256);
    testtea::Decipher(h.data(), 256, testtea::ToolKey());
    testtea::PutBe(h.data() + 16, claimed);
    testtea::Encipher(h.data(), 256, testtea::ToolKey());
    std::copy(h.begin(), h.end(), file.begin());
    EXPECT_FALSE(ReadEncryptedProgramFile(Write("long.zkp", file), info, ModelOfKey));
  }
}

// A .zkb whose deciphered body disagrees with its header's checksum is not read for the store: a damaged body
// byte, a damaged key byte (the body then deciphers to another program), on a plain and a 0x800-family chip.
TEST_F(ReadInfo, DamagedZkbBodyOrKeyIsRefused) {
  struct Row {
    const char* what;
    std::uint16_t key;
    std::size_t at;  // byte of the deciphered header (below 256) or of the file's body
  };
  const std::vector<Row> rows = {
      {"8K first body byte", k8K, 256},         {"8K last body byte", k8K, 256 + 4999},
      {"8K key byte", k8K, 48 + 5},             {"0x800 body byte", kPz4, 256 + 4321},
      {"0x800 key byte", kPz4, 48 + 15},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes good = BuildProgramFileBytes(Content(ProgramFileKind::kZkb, Pattern(5000, 1), 5000, r.key));
    ProgramFileInfo info;
    ASSERT_TRUE(ReadEncryptedProgramFile(Write("g.zkb", good), info, ModelOfKey));
    EXPECT_EQ(info.body, Pattern(5000, 1));
    Bytes file = good;
    // A key byte is changed in the deciphered header, which is then enciphered again, so exactly
    // one byte of the key is wrong. Changing the file directly would spoil eight header bytes.
    // Offset 48 + 15 is the last key byte.
    if (r.at < 256) {
      Bytes h(file.begin(), file.begin() + 256);
      testtea::Decipher(h.data(), 256, testtea::ToolKey());
      h[r.at] ^= 0x01;
      testtea::Encipher(h.data(), 256, testtea::ToolKey());
      std::copy(h.begin(), h.end(), file.begin());
    } else {
      file[r.at] ^= 0x01;
    }
    EXPECT_FALSE(ReadEncryptedProgramFile(Write("d.zkb", file), info, ModelOfKey));
    // The store's own entry point must refuse too. It reports this through an empty image, not
    // through a return code, so callers have to test for that.
    FirmwareImage stored = LoadFirmwareImage(Write("d.zkb", file));
    EXPECT_TRUE(stored.image.empty()) << "a damaged file gives the store nothing to add";
  }
}

TEST_F(ReadInfo, KeyOfNoChipIsRefused) {
  // Both kinds are written under one .zkb name, since this reader tells them apart by the magic.
  for (ProgramFileKind kind : {ProgramFileKind::kZkb, ProgramFileKind::kZkp}) {
    const ProgramFileContent c = Content(kind, Pattern(100), 100, kNoChip);
    ASSERT_EQ(c.model, 0xFFFF);
    ProgramFileInfo info;
    EXPECT_FALSE(ReadEncryptedProgramFile(Write("nochip.zkb", BuildProgramFileBytes(c)), info, ModelOfKey));
  }
}

TEST_F(ReadInfo, RollingFlagNeedsStart) {
  ProgramFileContent c = Content(ProgramFileKind::kZkp, Pattern(10), 10);
  // The rolling switch stays on in the header while its start is 0. CheckProgramFileWrite would
  // refuse such settings with 232, so the file is built directly. The reader reports rolling as
  // off and leaves the count limit alone.
  c.writer.m_nRollingCodeStart = 0;
  ProgramFileInfo info;
  ASSERT_TRUE(ReadEncryptedProgramFile(Write("r.zkp", BuildProgramFileBytes(c)), info, ModelOfKey));
  EXPECT_FALSE(info.rollingEnabled);
  EXPECT_TRUE(info.limitEnabled);
}

// The store takes only regular files of bounded size: a FIFO is never opened (a read of it would wait for a
// writer for ever), and an oversized file gives nothing instead of filling memory.
TEST_F(ReadInfo, StoreImagesComeFromBoundedRegularFilesOnly) {
  EXPECT_EQ(LoadFirmwareImage(Write("plain.bin", Pattern(300))).image, Pattern(300));
  // One record with the bytes 1, 2, 3 at address 0, then the end record. Its checksum is the
  // negated byte sum: 3 + 1 + 2 + 3 = 9, and 0x100 - 9 = 0xF7.
  EXPECT_EQ(LoadFirmwareImage(Write("plain.hex", std::string(":03000000010203F7\n:00000001FF\n"))).image,
            (Bytes{1, 2, 3}));
  for (const char* name : {"fifo.bin", "fifo.hex", "fifo.zkb"}) {
    const std::string path = dir_ + "/" + name;
    // Nobody ever writes to these pipes, so if the loader opened one the test would hang instead
    // of failing. Each extension is tried because the refusal must hold for every format.
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << name;
    EXPECT_TRUE(LoadFirmwareImage(path).image.empty()) << name;
  }
  for (const char* name : {"huge.bin", "huge.hex"}) {
    const std::string path = Write(name, Bytes{});
    // Sets the length to one byte above 16 MiB without writing the data, which keeps the test
    // quick. The loader has to refuse by size before it reads the contents.
    std::filesystem::resize_file(path, (std::uintmax_t{16} << 20) + 1);
    EXPECT_TRUE(LoadFirmwareImage(path).image.empty()) << name;
  }
}

}  // namespace
