// The serial assistant's text helpers: hex text both ways, the capture file and its name, the typed port name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "engine/hex_text.h"
#include "engine/uart_capture.h"
#include "platform/lang.h"
#include "res/string_ids.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Blanks may stand around and between pairs but are not required between them: "  4142 " gives 41
// and 42, like "41  42". Text that is empty or all blanks is valid and gives no bytes.
TEST(HexTextToBytes, PairsAndBlanks) {
  struct Case {
    std::wstring text;
    Bytes bytes;
  } cases[] = {
      {L"41  42", {0x41, 0x42}},
      {L"  4142 ", {0x41, 0x42}},
      {L"aB cD ef 09", {0xAB, 0xCD, 0xEF, 0x09}},
      {L"", {}},
      {L"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(HexTextToBytes(c.text), c.bytes);
  }
}

// Each text is parsed twice: the strict form must throw with the right message id, and the lenient
// form must return the bytes before the first bad pair. A digit followed by a blank is a pair
// error ("4 1"), while a lone digit at the very end is a character error ("41 4" still yields 41).
TEST(HexTextToBytes, FormatErrorsCarryTheirMessage) {
  struct Case {
    std::wstring text;
    unsigned message;
    Bytes before;  // what the lenient form gives
  } cases[] = {
      {L"4 1", kTextHexPairError, {}},
      {L"41 4", kTextHexCharError, {0x41}},
      {L"4G", kTextHexCharError, {}},
      {L"41 G 42", kTextHexPairError, {0x41}},  // a non-digit before a blank: the pair message comes first
      {L"41中", kTextHexCharError, {0x41}},      // a wide character is its UTF-8 bytes, none a digit
      {L"0x41", kTextHexCharError, {}},
  };
  for (const auto& c : cases) {
    try {
      HexTextToBytes(c.text);
      // Reached only when nothing was thrown. The failure is not fatal, so the lenient check below
      // still runs for this case.
      ADD_FAILURE() << "no error";
    } catch (const HexTextError& e) {
      EXPECT_EQ(e.TextId(), c.message);
    }
    EXPECT_EQ(HexTextToBytes(c.text, false), c.before);
  }
}

// The message is in the UI language of the thread that parsed the text.
TEST(HexTextToBytes, FormatErrorTextsFollowTheUiLanguage) {
  struct Row {
    platform::LangId lang;
    std::wstring text;
    std::wstring message;
  } rows[] = {
      {platform::kLangChinese, L"4 1", L"请按照16进制每2个字符一组的方式输入。"},
      {platform::kLangChinese, L"4G", L"请按照16进制字符要求输入。"},
      {platform::kLangEnglish, L"4 1", L"Please enter hexadecimal digits in groups of two."},
      {platform::kLangEnglish, L"4G", L"Please enter hexadecimal characters only."},
  };
  for (const Row& r : rows) {
    // Set before parsing, because the message is chosen when the text is parsed.
    platform::SetThreadUILanguage(r.lang);
    try {
      HexTextToBytes(r.text);
      ADD_FAILURE() << "no error";
    } catch (const HexTextError& e) {
      EXPECT_EQ(e.Text(), r.message) << r.lang;
    }
  }
  // The language belongs to the thread, so it is put back to Chinese for the tests that run after
  // this one.
  platform::SetThreadUILanguage(platform::kLangChinese);
}

TEST(BytesToHexText, EveryUtf8ByteOfEveryCharacter) {
  EXPECT_EQ(BytesToHexText(L"HI", true), L"48 49 ");
  EXPECT_EQ(BytesToHexText(L"HI", false), L"4849");
  // Two Chinese characters are six bytes, none of them '?' and none cut.
  EXPECT_EQ(BytesToHexText(L"中文", true), L"E4 B8 AD E6 96 87 ");
  EXPECT_EQ(BytesToHexText(L"", true), L"");
  // The length is passed separately, so the leading 0x00 is converted like any other byte instead
  // of ending the input.
  const std::uint8_t raw[] = {0x00, 0x7F, 0x80, 0xFF};
  EXPECT_EQ(BytesToHexText(raw, 4, true), L"00 7F 80 FF ");
}

TEST(HexSendSwitch, TextToHexAndBackKeepsTheText) {
  // Off: "48 49" becomes "HI"; on again: "48 49 ".
  EXPECT_EQ(BytesToText(HexTextToBytes(L"48 49")), L"HI");
  // Spaced output puts a blank after each byte, the last one included, so "48 49" comes back as
  // "48 49 ".
  EXPECT_EQ(BytesToHexText(BytesToText(HexTextToBytes(L"48 49")), true), L"48 49 ");
  const std::wstring text = L"温度=25℃\r\n";
  // A round trip over mixed widths: the three non-ASCII characters take three UTF-8 bytes each,
  // and "=25" and the line end take five more, so 14 bytes pass through 42 characters of hex text.
  EXPECT_EQ(BytesToText(HexTextToBytes(BytesToHexText(text, true))), text);
  // Bytes that are no UTF-8 become the replacement mark, never nothing.
  EXPECT_EQ(BytesToText(HexTextToBytes(L"41 FF 42")), L"A\uFFFDB");
}

TEST(CaptureFileName, BlankPaddedFields) {
  // Month, day, hour, minute and second are padded to two places and milliseconds to three, with
  // blanks rather than zeros. No separator stands before the milliseconds: second 7 and 42 ms give
  // " 7 42", second 59 and 999 ms give "59999".
  EXPECT_EQ(CaptureFileName({2026, 12, 9, 14, 5, 7, 42}), "uart_rx_data_save_2026-12- 9-14- 5- 7 42.txt");
  EXPECT_EQ(CaptureFileName({2027, 1, 31, 0, 59, 59, 999}), "uart_rx_data_save_2027- 1-31- 0-59-59999.txt");
  EXPECT_EQ(CaptureFileName({2026, 10, 10, 10, 10, 10, 0}), "uart_rx_data_save_2026-10-10-10-10-10  0.txt");
}

class CaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("flashdesk-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::filesystem::path& p) {
    // Binary mode and the stream buffer iterator return the bytes unchanged; formatted reading
    // would skip white space such as the line ends under test.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

TEST_F(CaptureFileTest, WritesExactlyTheBytesAndReplacesAnOldFile) {
  const auto path = dir_ / "c.txt";
  // The temporary stream closes at the end of this statement, so the old content is in the file
  // before the capture is written.
  std::ofstream(path) << "an older and much longer capture that must not survive";
  // The explicit length of 8 is needed because the data contains a zero byte; without it the
  // string would end after "B\n".
  const std::string bytes("A\r\nB\n\0\xFF\x80", 8);
  std::string error;
  ASSERT_TRUE(WriteCaptureFile(path.string(), bytes, &error)) << error;
  EXPECT_EQ(Read(path), bytes);
}

TEST_F(CaptureFileTest, ReportsAFileItCannotCreate) {
  std::string error;
  // The parent directory "missing" was never made, so the file cannot be created.
  EXPECT_FALSE(WriteCaptureFile((dir_ / "missing" / "c.txt").string(), "x", &error));
  EXPECT_FALSE(error.empty());
  // A symbolic link in the file's place is not followed.
  const auto target = dir_ / "target";
  std::ofstream(target) << "keep";
  std::filesystem::create_symlink(target, dir_ / "link.txt");
  EXPECT_FALSE(WriteCaptureFile((dir_ / "link.txt").string(), "x", &error));
  EXPECT_EQ(Read(target), "keep");
}

// Leading zeros count towards the three digits, so "COM007" is port 7 but "COM1234" is refused.
// Blanks at either end, a sign, a digit outside ASCII or a second line also give -1.
TEST(ComPortFromTypedName, WholeTextUpperCaseOneToThreeDigits) {
  struct Case {
    std::wstring text;
    int port;
  } cases[] = {
      {L"COM7", 7},     {L"COM127", 127}, {L"COM999", 999}, {L"COM007", 7},  {L"com7", -1},
      {L"COM", -1},     {L"COM1234", -1}, {L" COM7", -1},   {L"COM7 ", -1},  {L"COM-1", -1},
      {L"COM٣", -1},    {L"/dev/ttyS0", -1}, {L"COM7\nCOM8", -1}, {L"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ComPortFromTypedName(c.text), c.port) << c.port;
}

}  // namespace
