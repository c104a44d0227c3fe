// Loading HEX and BIN files into the flash image: file kind x mode x family, refusals and their texts,
// verify codes, and what the load does to the main dialog.
#include "engine/program_file_loader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "engine/mcu_catalogue.h"
#include "platform/debug.h"
#include "platform/strings.h"
#include "tests/hex/hex_records.h"
#include "tests/program_files/program_file_fixture.h"

namespace {

using namespace pftest;
using hexfix::HexOf;
using hexfix::Lines;
using hexfix::Rec;
using hexfix::Seq;
using Kind = LoadNotice::Kind;

constexpr int kIsp = 0, kWriter = 1;

const std::wstring kTooLarge = L"The program file is too large, exceeding the FLASH capacity of the chip!";
const std::wstring kTooSmall = L"The program file is too small. Please load the correct ZKPZBOOT.BIN!";
const std::wstring kReadError = L"Error in reading the file!";
const std::wstring kHexError = L"An error occurred when parsing the hex file.";
const std::wstring kSelectMcu = L"Please select mcu model first.";

std::vector<LoadNotice> SizeErrorNotices() {
  return {{Kind::kBox, kTooLarge, 102, platform::MB_ICONWARNING, false},
          {Kind::kLog, L"--> " + kTooLarge, 0, 0, true},
          {Kind::kResetFileChoice, L"", 0, 0, false}};
}
std::vector<LoadNotice> TooSmallNotices() {
  return {{Kind::kProgramBox, kTooSmall, 0, platform::MB_ICONEXCLAMATION, false},
          {Kind::kLog, L"--> " + kTooSmall, 0, 0, true},
          {Kind::kResetFileChoice, L"", 0, 0, false}};
}
std::vector<LoadNotice> ReadErrorNotices() {
  return {{Kind::kProgramBox, kReadError, 0, platform::MB_ICONEXCLAMATION, false}};
}
std::vector<LoadNotice> HexErrorNotices() { return {{Kind::kBox, kHexError, 237, platform::MB_ICONERROR, false}}; }

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

struct Expect {
  std::uint64_t capacity, programLength, blocks, fileLength, payloadLength;
};

struct LoadCase {
  const char* name;
  std::string fileName;  // below the test folder; "" for a file that does not exist
  std::string content;
  int mode;
  std::uint16_t key;
  bool ok;
  std::vector<LoadNotice> notices;  // refusals only
  Expect expect;
};

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Sparse HEX: 32 bytes at 0 and 16 at 0x100: used length 0x110.
std::string SparseHex() { return Lines({Rec(0, 0, Seq(16)), Rec(16, 0, Seq(16, 17)), Rec(0x100, 0, Seq(16)), hexfix::kEnd}); }

class LoaderTable : public ProgramFileTest {};

TEST_F(LoaderTable, KindModeFamily) {
  const std::vector<LoadCase> cases = {
      // BIN
      {"Bin1000Isp", "a.bin", Str(Pattern(1000)), kIsp, k8K, true, {}, {8192, 1024, 8, 1000, 1000}},
      {"Bin1000Writer", "a.bin", Str(Pattern(1000)), kWriter, k8K, true, {}, {8192, 8192, 64, 8192, 1000}},
      {"BinExactCapacity", "a.bin", Str(Pattern(8192)), kIsp, k8K, true, {}, {8192, 8192, 64, 8192, 8192}},
      {"BinOneByteTooLarge", "a.bin", Str(Pattern(8193)), kIsp, k8K, false, SizeErrorNotices(), {}},
      {"BinEmpty", "a.bin", "", kIsp, k8K, false, ReadErrorNotices(), {}},
      {"BinMissing", "", "", kIsp, k8K, false, ReadErrorNotices(), {}},
      {"OtherExtensionIsPlain", "a.dat", Str(Pattern(100)), kIsp, k8K, true, {}, {8192, 128, 1, 100, 100}},
      {"BinInHexNamedFolder", "my.hex.files/a.bin", Str(Pattern(100)), kIsp, k8K, true, {}, {8192, 128, 1, 100, 100}},
      // Family 0x800: boot area, 512-byte blocks, the data length also outside ISP mode.
      {"Pz4Bin4096", "a.bin", Str(Pattern(4096)), kIsp, kPz4, false, TooSmallNotices(), {}},
      {"Pz4Bin4097Isp", "a.bin", Str(Pattern(4097)), kIsp, kPz4, true, {}, {16384, 4608, 9, 4097, 4097}},
      {"Pz4Bin4097Writer", "a.bin", Str(Pattern(4097)), kWriter, kPz4, true, {}, {16384, 4608, 9, 4097, 4097}},
      // Class 0x9000: flash 4096 + EEPROM image 512.
      {"EepromBin4608Isp", "a.bin", Str(Pattern(4608)), kIsp, kEe, true, {}, {4608, 4608, 36, 4608, 4608}},
      {"EepromBin4608Writer", "a.bin", Str(Pattern(4608)), kWriter, kEe, true, {}, {4608, 4608, 36, 4608, 4608}},
      {"EepromBin4000Writer", "a.bin", Str(Pattern(4000)), kWriter, kEe, true, {}, {4096, 4096, 32, 4096, 4000}},
      {"EepromBin4609", "a.bin", Str(Pattern(4609)), kIsp, kEe, false, SizeErrorNotices(), {}},
      // Class 0x8000 decodes no capacity: the chip's flash size serves.
      {"NoClassCapacity", "a.bin", Str(Pattern(12288)), kIsp, k12K, true, {}, {12288, 12288, 96, 12288, 12288}},
      // 16-bit HEX reader
      {"Hex16Isp", "a.hex", SparseHex(), kIsp, k8K, true, {}, {8192, 384, 3, 0x110, 0x110}},
      {"Hex16Writer", "a.hex", SparseHex(), kWriter, k8K, true, {}, {8192, 8192, 64, 8192, 0x110}},
      {"Hex16UpperCaseExtension", "A.HEX", SparseHex(), kIsp, k8K, true, {}, {8192, 384, 3, 0x110, 0x110}},
      {"HexNoChip", "a.hex", SparseHex(), kIsp, 0x0F0F, false,
       {{Kind::kBox, kSelectMcu, 102, platform::MB_ICONWARNING, false}}, {}},
      {"Hex16NoEndRecord", "a.hex", Lines({Rec(0, 0, Seq(4))}), kIsp, k8K, false, HexErrorNotices(), {}},
      {"Hex16TruncatedRecord", "a.hex", Rec(0, 0, Seq(16)).substr(0, 20) + "\n" + hexfix::kEnd, kIsp, k8K, false,
       HexErrorNotices(), {}},
      {"Hex16OnlyEndRecord", "a.hex", Lines({hexfix::kEnd}), kIsp, k8K, false, HexErrorNotices(), {}},
      {"Hex16BadCheckByte", "a.hex", Lines({Rec(0, 0, Seq(4)), Rec(4, 0, Seq(4), 1), hexfix::kEnd}), kWriter, k8K,
       false, HexErrorNotices(), {}},
      {"Hex16Missing", "", "", kIsp, k8K, false, ReadErrorNotices(), {}},
      {"Hex16TooLarge", "a.hex", Lines({Rec(0x1FF8, 0, Seq(9)), hexfix::kEnd}), kIsp, k8K, false, SizeErrorNotices(),
       {}},
      {"Hex16Pz4TooSmall", "a.hex", Lines({Rec(0x0FF0, 0, Seq(16)), hexfix::kEnd}), kIsp, kPz4, false,
       TooSmallNotices(), {}},
      {"Hex16Pz4Isp", "a.hex", Lines({Rec(0x1000, 0, Seq(16)), hexfix::kEnd}), kIsp, kPz4, true, {},
       {16384, 4608, 9, 4112, 4112}},
      {"Hex16Pz4Writer", "a.hex", Lines({Rec(0x1000, 0, Seq(16)), hexfix::kEnd}), kWriter, kPz4, true, {},
       {16384, 16384, 32, 16384, 4112}},
      {"Hex16EepromImage", "a.hex", HexOf(Pattern(4608)), kIsp, kEe, true, {}, {4608, 4608, 36, 4608, 4608}},
      // Checked HEX reader (family id "32")
      {"Hex32Isp", "a.hex", HexOf(Pattern(300)), kIsp, k32, true, {}, {32768, 384, 3, 300, 300}},
      {"Hex32Writer", "a.hex", HexOf(Pattern(300)), kWriter, k32, true, {}, {32768, 32768, 256, 32768, 300}},
      {"Hex32BadCheckByte", "a.hex", Lines({Rec(0, 0, Seq(4), 1), hexfix::kEnd}), kIsp, k32, false,
       HexErrorNotices(), {}},
      {"Hex32BlankLine", "a.hex", Lines({Rec(0, 0, Seq(4)), "", hexfix::kEnd}), kIsp, k32, false, HexErrorNotices(),
       {}},
      {"Hex32TooLarge", "a.hex", Lines({Rec(0x7FF8, 0, Seq(9)), hexfix::kEnd}), kIsp, k32, false, SizeErrorNotices(),
       {}},
      // Family 0x800 read by the checked reader: the boot area alone is refused as for every other file.
      {"Hex32Pz4TooSmall", "a.hex", HexOf(Pattern(4096)), kIsp, k32Pz4, false, TooSmallNotices(), {}},
      {"Hex32Pz4Isp", "a.hex", HexOf(Pattern(4097)), kIsp, k32Pz4, true, {}, {16384, 4608, 9, 4097, 4097}},
      {"Hex32Pz4Writer", "a.hex", HexOf(Pattern(4097)), kWriter, k32Pz4, true, {}, {16384, 16384, 32, 16384, 4097}},
      // The 16-bit reader would fold data above 64 KB onto the first 64 KB.
      {"Hex16LinearBaseRefused", "a.hex",
       Lines({Rec(0, 0, Seq(16)), Rec(0, 4, Bytes{0x00, 0x01}), Rec(0, 0, Seq(16, 0x80)), hexfix::kEnd}), kIsp, k8K,
       false, HexErrorNotices(), {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLoadRequest r;
    r.path = c.fileName.empty() ? dir_ + "/missing.bin" : Write(c.fileName, c.content);
    if (c.fileName.empty() && std::string(c.name).find("Hex") != std::string::npos) r.path = dir_ + "/missing.hex";
    r.kind = ProgramFileKindOf(r.path);
    r.mode = c.mode;
    r.typeIndex = c.key;
    r.findChip = FindChip;
    r.modelOfKey = ModelOfKey;
    const ProgramLoadOutcome out = LoadProgramFileCore(r);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.notices, c.notices);
    EXPECT_FALSE(out.encrypted);
    if (!c.ok) {
      EXPECT_FALSE(out.image.has_value());
      continue;
    }
    ASSERT_TRUE(out.image.has_value());
    const LoadedImage& im = *out.image;
    EXPECT_EQ(im.capacity, c.expect.capacity);
    EXPECT_EQ(im.programLength, c.expect.programLength);
    EXPECT_EQ(im.programBlocks, c.expect.blocks);
    EXPECT_EQ(im.fileLength, c.expect.fileLength);
    EXPECT_EQ(im.payloadLength, c.expect.payloadLength);
    EXPECT_GE(im.flashImage.size(), im.capacity);
    EXPECT_EQ(im.view, ImageView::kFlashImage);
  }
}

// --- the shipped catalogue ---

// Records of 16 bytes with an extended linear address record at the start of every 64 KB.
std::string HexWithExtendedAddresses(const Bytes& data) {
  std::string s;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    if (at % 0x10000 == 0)
      s += Rec(0, 4, Bytes{static_cast<std::uint8_t>(at >> 24), static_cast<std::uint8_t>(at >> 16)}) + "\r\n";
    const std::size_t n = std::min<std::size_t>(16, data.size() - at);
    s += Rec(static_cast<unsigned>(at & 0xFFFF), 0, Bytes(data.begin() + at, data.begin() + at + n)) + "\r\n";
  }
  return s + hexfix::kEnd + "\r\n";
}

class ShippedCatalogueHex : public ProgramFileTest {
 protected:
  void SetUp() override {
    ProgramFileTest::SetUp();
    ASSERT_EQ(TryLoadMcuCatalogue(list_), "");
    ASSERT_FALSE(list_.empty());
  }
  ProgramLoadOutcome Load(const std::string& path, const McuPtr& chip, int mode) {
    ProgramLoadRequest r;
    r.path = path;
    r.kind = ProgramFileKind::kHex;
    r.mode = mode;
    r.typeIndex = chip->GetTypeIndex();
    r.findChip = [this](std::uint16_t key) { return FindMcuByTypeIndex(list_, key); };
    r.modelOfKey = [this](std::uint16_t key) -> std::uint16_t {
      const McuPtr m = FindMcuByTypeIndex(list_, key);
      return m ? m->model : 0xFFFF;
    };
    return LoadProgramFileCore(r);
  }
  McuList list_;
};

// A HEX file above 64 KB, as toolchains write it (extended linear address records), loads byte for byte into
// every chip that holds it.
TEST_F(ShippedCatalogueHex, LargeFilesWithExtendedAddressesLoadWhole) {
  int large = 0;
  for (const McuFamilyGroup& family : GroupMcusByFamily(list_)) {
    const McuPtr& chip = family.mcus.front();
    if (chip->flashSize <= 0x10000) continue;
    ++large;
    SCOPED_TRACE(chip->name);
    const Bytes data = Pattern(chip->flashSize - 1000);
    const std::string path = Write("big.hex", HexWithExtendedAddresses(data));
    for (int mode : {kIsp, kWriter}) {
      const ProgramLoadOutcome out = Load(path, chip, mode);
      ASSERT_TRUE(out.ok) << (out.notices.empty() ? "" : platform::WideToUtf8(out.notices[0].text));
      const LoadedImage& im = *out.image;
      EXPECT_EQ(im.capacity, chip->flashSize);
      EXPECT_EQ(im.payloadLength, data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), im.flashImage.begin())) << "mode " << mode;
      EXPECT_TRUE(std::all_of(im.flashImage.begin() + std::ptrdiff_t(data.size()),
                              im.flashImage.begin() + std::ptrdiff_t(chip->flashSize),
                              [](std::uint8_t b) { return b == 0xFF; }));
    }
  }
  EXPECT_GE(large, 2) << "the catalogue has 128 KB families of types 0x500 and 0x800";
}

// Data at 0x10000 either lands there or the file is refused: never on the first 64 KB.
TEST_F(ShippedCatalogueHex, DataAbove64KNeverFoldsOntoLowFlash) {
  const Bytes low = Pattern(0x1100);
  std::string hex = HexOf(low);
  hex.erase(hex.size() - hexfix::kEnd.size() - 2);  // its end record
  hex += Lines({Rec(0, 4, Bytes{0x00, 0x01}), Rec(0, 0, Bytes(16, 0xEE)), hexfix::kEnd});
  const std::string path = Write("high.hex", hex);
  for (const McuPtr& chip : list_) {
    SCOPED_TRACE(chip->name);
    const ProgramLoadOutcome out = Load(path, chip, kWriter);
    if (!out.ok) continue;
    ASSERT_GT(chip->flashSize, 0x10000u);
    const Bytes& img = out.image->flashImage;
    EXPECT_TRUE(std::equal(low.begin(), low.end(), img.begin()));
    EXPECT_EQ(Bytes(img.begin() + 0x10000, img.begin() + 0x10010), Bytes(16, 0xEE));
  }
}

TEST(ByteSumChecksum, Definition) {
  const std::uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(ByteSumChecksum(abc, 3), 301u);
  EXPECT_EQ(ByteSumChecksum(abc, 0), 1u);
  EXPECT_EQ(BlockCount128(0), 0u);
  EXPECT_EQ(BlockCount128(129), 2u);
  EXPECT_EQ(BlockCount512(4097), 9u);
}

class LoaderChecksums : public ProgramFileTest {
 protected:
  ProgramLoadOutcome Load(const std::string& name, const std::string& content, int mode, std::uint16_t key) {
    ProgramLoadRequest r;
    r.path = Write(name, content);
    r.kind = ProgramFileKindOf(r.path);
    r.mode = mode;
    r.typeIndex = key;
    r.findChip = FindChip;
    r.modelOfKey = ModelOfKey;
    return LoadProgramFileCore(r);
  }
};

// The verify code covers the whole 0xFF-filled capacity, so it is the same in every mode.
TEST_F(LoaderChecksums, BinOverCapacityInEveryMode) {
  const Bytes data = Pattern(1000);
  Bytes image(8192, 0xFF);
  std::copy(data.begin(), data.end(), image.begin());
  for (int mode : {kIsp, kWriter}) {
    const auto out = Load("a.bin", Str(data), mode, k8K);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.image->flashImage, image);
    EXPECT_EQ(out.image->totalChecksum, TestByteSum(image, 8192));
    EXPECT_EQ(out.image->payloadChecksum, TestByteSum(image, 1000));
  }
}

// 16-bit HEX: 0x00 in the gaps below the end of the data, 0xFF above.
TEST_F(LoaderChecksums, Hex16GapsAndChecksum) {
  const auto out = Load("a.hex", SparseHex(), kIsp, k8K);
  ASSERT_TRUE(out.ok);
  Bytes image(8192, 0xFF);
  std::fill_n(image.begin(), 0x110, 0x00);
  const Bytes a = Seq(32), b = Seq(16);
  std::copy(a.begin(), a.end(), image.begin());
  std::copy(b.begin(), b.end(), image.begin() + 0x100);
  EXPECT_EQ(out.image->flashImage, image);
  EXPECT_EQ(out.image->totalChecksum, TestByteSum(image, 8192));
  EXPECT_EQ(out.image->hexText, SparseHex());
}

// Family 0x800: word-wise XOR over the file length (a partial last word counts whole with the fill), and the
// boot-skip code over the programmed length less the boot area.
TEST_F(LoaderChecksums, Pz4WordXorAndBootSkip) {
  const Bytes data = Pattern(4097);
  const auto out = Load("a.bin", Str(data), kIsp, kPz4);
  ASSERT_TRUE(out.ok);
  Bytes image(16384, 0xFF);
  std::copy(data.begin(), data.end(), image.begin());
  std::uint32_t x = 0;
  for (std::size_t off = 0; off < 4100; off += 4)
    x ^= image[off] | image[off + 1] << 8 | image[off + 2] << 16 | std::uint32_t(image[off + 3]) << 24;
  EXPECT_EQ(out.image->totalChecksum, x);
  const Bytes skipped(image.begin() + 4096, image.end());
  EXPECT_EQ(out.image->bootSkipChecksum, TestByteSum(skipped, 4608 - 4096));
  EXPECT_EQ(Bytes(out.image->payloadImage.begin(), out.image->payloadImage.begin() + 12288), skipped);
}

// An EEPROM image after the flash: the capacity grows by 512; the verify codes cover the flash part.
TEST_F(LoaderChecksums, EepromImageOutsideVerifyCodes) {
  const Bytes data = Pattern(4608);
  const auto out = Load("a.bin", Str(data), kWriter, kEe);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.image->flashImage, data);
  EXPECT_EQ(out.image->totalChecksum, TestByteSum(data, 4096));
  EXPECT_EQ(out.image->payloadChecksum, TestByteSum(data, 4096));
}

TEST(ProgramFileKindOf, ByExtensionIgnoringCase) {
  EXPECT_EQ(ProgramFileKindOf(std::string("/x/my.hex.files/a.bin")), ProgramFileKind::kPlain);
  EXPECT_EQ(ProgramFileKindOf(std::string("/x/a.HeX")), ProgramFileKind::kHex);
  EXPECT_EQ(ProgramFileKindOf(std::string("/x/a.zkb")), ProgramFileKind::kZkb);
  EXPECT_EQ(ProgramFileKindOf(std::string("/x/a.ZKP")), ProgramFileKind::kZkp);
  EXPECT_EQ(ProgramFileKindOf(std::string("/x.zkb/a")), ProgramFileKind::kPlain);
  EXPECT_EQ(ProgramFileKindOf(std::string("a.zkb.bin")), ProgramFileKind::kPlain);
}

// --- the load as the main dialog sees it ---

class LoaderHost : public ProgramFileTest {
 protected:
  void SetUp() override {
    ProgramFileTest::SetUp();
    g_flashImage.clear();
    g_payloadLength = g_fileLength = 0;
  }
  FakeHost host;
};

TEST_F(LoaderHost, SuccessUpdatesImageMembersAndTexts) {
  host.key = k8K;
  const Bytes data = Pattern(1024);
  ASSERT_TRUE(host.Load(Write("prog.bin", Str(data))));
  Bytes image(8192, 0xFF);
  std::copy(data.begin(), data.end(), image.begin());
  const std::uint32_t sum = TestByteSum(image, 8192);
  char text[160];
  std::snprintf(text, sizeof text, "Log:--> The program file has been successfully loaded. Checksum: %08X", sum);
  char texts[160];
  std::snprintf(texts, sizeof texts, "Texts:Checksum: %08X|FILE SIZE: 1.000 KB", sum);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "ShowWriteBuffer:8192", text, texts}));
  EXPECT_EQ(host.shown, image);
  EXPECT_EQ(g_flashImage, image);
  EXPECT_EQ(totalChecksum, sum);
  EXPECT_EQ(host.members.m_nChecksum, sum);
  EXPECT_EQ(host.members.m_MaxFileLength, 8192u);
  EXPECT_EQ(host.members.m_nProgramLength, 1024u);
  EXPECT_EQ(host.members.m_nProgramBlocks, 8u);
  EXPECT_EQ(host.members.m_nPayloadChecksum, TestByteSum(image, 1024));
  EXPECT_EQ(g_fileLength, 1024u);
  EXPECT_EQ(g_payloadLength, 1024u);
  EXPECT_EQ(g_isHexFile, 0);
}

// A HEX file loaded outside ISP mode sets g_payloadLength too, so an earlier file's length cannot leak.
TEST_F(LoaderHost, PayloadLengthSetInEveryMode) {
  host.key = k8K;
  ASSERT_TRUE(host.Load(Write("big.bin", Str(Pattern(5000)))));
  EXPECT_EQ(g_payloadLength, 5000u);
  host.mode = kWriter;
  ASSERT_TRUE(host.Load(Write("small.hex", SparseHex())));
  EXPECT_EQ(g_isHexFile, 1);
  EXPECT_EQ(g_payloadLength, 0x110u);
  EXPECT_EQ(g_fileLength, 8192u);
}

// A refused file leaves the previous image; a size error resets the file choice.
TEST_F(LoaderHost, RefusalKeepsPreviousImage) {
  host.key = k8K;
  ASSERT_TRUE(host.Load(Write("good.bin", Str(Pattern(100)))));
  const Bytes before = g_flashImage;
  host.calls.clear();
  EXPECT_FALSE(host.Load(Write("big.bin", Str(Pattern(9000)))));
  EXPECT_EQ(g_flashImage, before);
  EXPECT_EQ(g_payloadLength, 100u);
  const std::string text = platform::WideToUtf8(kTooLarge);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"ResetReadBuffer", "Box:Tip:48:" + text, "RedLog:--> " + text,
                                                  "ResetFileChoice"}));
}

TEST_F(LoaderHost, ReloadWithoutFileAsksForOne) {
  host.path = L"No File Selected!";
  EXPECT_FALSE(ReloadProgramFile(host));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Box:Tip:0:Please select a file first."}));
}

TEST_F(LoaderHost, ChineseTexts) {
  platform::SetThreadUILanguage(platform::kLangChinese);
  host.key = k8K;
  EXPECT_FALSE(host.Load(Write("big.bin", Str(Pattern(9000)))));
  ASSERT_GE(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[1], "Box:提示:48:" + platform::WideToUtf8(*platform::FindString(175, platform::kLangChinese)));
  EXPECT_TRUE(host.Load(Write("ok.bin", Str(Pattern(2048)))));
  EXPECT_EQ(host.calls.back().rfind("Texts:", 0), 0u);
  EXPECT_NE(host.calls.back().find("|文件大小：2.000 KB"), std::string::npos);
}

// Whatever path the path box holds: a FIFO neither hangs a load nor loads.
TEST_F(LoaderTable, FifoPathFailsAtOnce) {
  for (const auto& [name, key, notices] :
       std::vector<std::tuple<std::string, std::uint16_t, std::vector<LoadNotice>>>{
           {"f.hex", k8K, ReadErrorNotices()}, {"f.hex", k32, HexErrorNotices()},
           {"f.bin", k8K, ReadErrorNotices()}, {"f.zkb", k8K, ReadErrorNotices()}}) {
    SCOPED_TRACE(name + " " + std::to_string(key));
    const std::string path = dir_ + "/" + name;
    ProgramLoadOutcome out;
    EXPECT_TRUE(ReturnsWithoutAWriter(path, [&] {
      platform::SetThreadUILanguage(platform::kLangEnglish);  // texts come in the loading thread's language
      ProgramLoadRequest r;
      r.path = path;
      r.kind = ProgramFileKindOf(path);
      r.typeIndex = key;
      r.findChip = FindChip;
      r.modelOfKey = ModelOfKey;
      out = LoadProgramFileCore(r);
    }));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.notices, notices);
  }
}

// HEX text far beyond any flash is refused by its size, unread.
TEST_F(LoaderTable, HugeHexTextIsTooLarge) {
  const std::string path = Write("huge.hex", Lines({Rec(0, 0, Seq(4)), hexfix::kEnd}));
  ASSERT_EQ(::truncate(path.c_str(), (16 << 20) + 1), 0);  // sparse
  for (std::uint16_t key : {k8K, k32}) {
    ProgramLoadRequest r;
    r.path = path;
    r.kind = ProgramFileKind::kHex;
    r.typeIndex = key;
    r.findChip = FindChip;
    r.modelOfKey = ModelOfKey;
    const ProgramLoadOutcome out = LoadProgramFileCore(r);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.notices, SizeErrorNotices()) << key;
  }
}

TEST(StringTable, NoProblems) { EXPECT_TRUE(platform::StringTableProblems().empty()); }

}  // namespace
