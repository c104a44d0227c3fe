// Saving the image (.bin, hex-dump .txt), the buffer-page sizes and the file tooltip.
#include "engine/flash_image_save.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>

#include "tests/program_files/program_file_fixture.h"
#include "tests/support/answerer.h"

namespace {

using namespace pftest;

Bytes Counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

std::string Dump(const Bytes& b) { return FormatHexDump(b.data(), b.size()); }

TEST(FormatHexDump, ToTheByte) {
  EXPECT_EQ(Dump({}), "");
  EXPECT_EQ(Dump({0xAB}), "000000: AB ");
  EXPECT_EQ(Dump(Counting(9)), "000000: 00 01 02 03 04 05 06 07  08 ");
  EXPECT_EQ(Dump(Counting(16)), "000000: 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F ");
  EXPECT_EQ(Dump(Counting(20)),
            "000000: 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  \r\n"
            "000010: 10 11 12 13 ");
  const std::string big = Dump(Bytes(0x1000 + 1, 0xFE));
  EXPECT_NE(big.find("\r\n000FF0: FE"), std::string::npos);
  EXPECT_EQ(big.substr(big.size() - 14), " \r\n001000: FE ");
}

TEST(BufferPageSize, ByClass) {
  const std::vector<std::pair<std::uint16_t, std::optional<std::size_t>>> rows = {
      {0x0000, 8192},  {0x1234, 16384}, {0x2FFF, 32768}, {0x3000, 65536},        {0x4800, 131072},
      {0x5000, 18432}, {0x6000, 4096},  {0x9103, 4608},  {0xA000, 8704},         {0x7000, std::nullopt},
      {0x8000, std::nullopt}, {0xB000, std::nullopt}, {0xF000, std::nullopt}};
  for (const auto& [key, size] : rows) EXPECT_EQ(BufferPageSize(key), size) << std::hex << key;
}

class SaveImage : public ProgramFileTest {};

TEST_F(SaveImage, ByEndingIgnoringCase) {
  const Bytes data = Counting(20);
  EXPECT_EQ(SaveImageToPath(dir_ + "/IMAGE.BIN", data.data(), data.size()), SaveImageResult::kSaved);
  EXPECT_EQ(Read(dir_ + "/IMAGE.BIN"), data);
  EXPECT_EQ(SaveImageToPath(dir_ + "/dump.Txt", data.data(), data.size()), SaveImageResult::kSaved);
  const Bytes text = Read(dir_ + "/dump.Txt");
  EXPECT_EQ(std::string(text.begin(), text.end()), Dump(data));
  EXPECT_EQ(SaveImageToPath(dir_ + "/image.hex", data.data(), data.size()), SaveImageResult::kIgnored);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/image.hex"));
  EXPECT_EQ(SaveImageToPath(dir_ + "/none/x.bin", data.data(), data.size()), SaveImageResult::kFailed);
}

// A name too long for the temporary file beside it: a new file is still written; an existing one is never cut.
TEST_F(SaveImage, NameWithoutRoomForATemporaryFile) {
  const std::string path = dir_ + "/" + std::string(250, 'n') + ".bin";
  const Bytes data = Counting(20);
  EXPECT_EQ(SaveImageToPath(path, data.data(), data.size()), SaveImageResult::kSaved);
  EXPECT_EQ(Read(path), data);
  const Bytes other = Counting(7);
  EXPECT_EQ(SaveImageToPath(path, other.data(), other.size()), SaveImageResult::kFailed);
  EXPECT_EQ(Read(path), data) << "the file already there is left as it was";
}

class SaveImageDialog : public ProgramFileTest {
 protected:
  void SetUp() override {
    ProgramFileTest::SetUp();
    g_flashImage = Counting(300);
    g_fileLength = 20;
  }
  test::Answerer answer;
};

TEST_F(SaveImageDialog, RefusesWithoutImage) {
  g_fileLength = 0;
  answer.ExpectBox(L"Please load the firmware first.");
  SaveFlashImageInteractive(false);
  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.boxes()[0].caption, L"Tip");
  EXPECT_TRUE(answer.fileDialogs().empty());
}

TEST_F(SaveImageDialog, RefusesEncryptedProgramFile) {
  answer.ExpectBox(L"The encrypted program file cannot be saved.");
  SaveFlashImageInteractive(true);
  EXPECT_TRUE(answer.fileDialogs().empty());
}

TEST_F(SaveImageDialog, SavesBinAndTellsIt) {
  answer.NextFileDialog(platform::Utf8ToWide(dir_ + "/out.bin"));
  answer.ExpectBox(L"Saved successfully.");
  SaveFlashImageInteractive(false);
  ASSERT_EQ(answer.fileDialogs().size(), 1u);
  const auto& r = answer.fileDialogs()[0];
  EXPECT_TRUE(r.save);
  EXPECT_EQ(r.defaultExt, L"bin");
  EXPECT_EQ(r.fileName, L"");
  EXPECT_EQ(r.filter, L"*.bin|*.bin|*.txt|*.txt||");
  EXPECT_EQ(r.flags, 6u);
  EXPECT_EQ(Read(dir_ + "/out.bin"), Counting(20));
}

TEST_F(SaveImageDialog, FailureIsNeverSuccess) {
  answer.NextFileDialog(platform::Utf8ToWide(dir_ + "/missing/out.txt"));
  answer.ExpectBox(L"Save failed. Cannot write to the file.");
  SaveFlashImageInteractive(false);
}

TEST_F(SaveImageDialog, OtherEndingOrCancelShowsNothing) {
  answer.NextFileDialog(platform::Utf8ToWide(dir_ + "/out.hex"));
  SaveFlashImageInteractive(false);
  answer.NextFileDialog(std::nullopt);
  SaveFlashImageInteractive(false);
  EXPECT_TRUE(answer.boxes().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.hex"));
}

// --- tooltip ---

class ToolTip : public ProgramFileTest {
 protected:
  // A file of size bytes whose last-write time is 2023-04-05 06:07:08 local time.
  std::string Make(const std::string& name, std::size_t size) {
    const std::string path = Write(name, Bytes{});
    std::filesystem::resize_file(path, size);
    std::tm t{};
    t.tm_year = 123;
    t.tm_mon = 3;
    t.tm_mday = 5;
    t.tm_hour = 6;
    t.tm_min = 7;
    t.tm_sec = 8;
    t.tm_isdst = -1;
    const utimbuf times{std::mktime(&t), std::mktime(&t)};
    ::utime(path.c_str(), &times);
    return path;
  }
};

TEST_F(ToolTip, TypeSizeAndTime) {
  const struct {
    std::string name;
    std::size_t size;
    std::wstring type, sizeText;
  } rows[] = {
      {"a.bin", 1536, L"BIN", L"1.5KB"},
      {"b.Hex", 1000, L"HEX", L"1000Bytes"},
      {"c.zkb", 3 * 1048576, L"ZKB", L"3.0MB"},
      {"d.bin", 1023, L"BIN", L"1023Bytes"},
      {"e.bin", 1024, L"BIN", L"1.0KB"},
  };
  for (const auto& row : rows) {
    std::wstring text;
    ASSERT_TRUE(FormatFileToolTip(Make(row.name, row.size), text));
    EXPECT_EQ(text, L"Type：" + row.type + L" Size：" + row.sizeText + L" Last Modified Time：2023-04-05 06:07:08");
  }
}

TEST_F(ToolTip, PathWithoutDotAndChinese) {
  const std::string path = Make("noext", 10);
  std::wstring text;
  ASSERT_TRUE(FormatFileToolTip(path, text));
  std::wstring upper = platform::Utf8ToWide(path);
  for (auto& c : upper)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  EXPECT_EQ(text.rfind(L"Type：" + upper + L" Size：10Bytes", 0), 0u);
  platform::SetThreadUILanguage(platform::kLangChinese);
  ASSERT_TRUE(FormatFileToolTip(Make("x.bin", 5), text));
  EXPECT_EQ(text, L"类型：BIN 大小：5字节 修改时间：2023-04-05 06:07:08");
}

TEST_F(ToolTip, FifoGivesNoTipAndDoesNotWait) {
  std::wstring text = L"unchanged";
  bool shown = true;
  EXPECT_TRUE(ReturnsWithoutAWriter(dir_ + "/typed.bin", [&] { shown = FormatFileToolTip(dir_ + "/typed.bin", text); }));
  EXPECT_FALSE(shown);
  EXPECT_EQ(text, L"unchanged");
}

TEST_F(ToolTip, NoTipForMissingOrFolder) {
  std::wstring text = L"unchanged";
  EXPECT_FALSE(FormatFileToolTip(dir_ + "/missing.bin", text));
  EXPECT_FALSE(FormatFileToolTip(dir_, text));
  EXPECT_FALSE(FormatFileToolTip("No File Selected!", text));
  EXPECT_EQ(text, L"unchanged");
}

}  // namespace
