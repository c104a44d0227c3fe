// The operation log of whole runs follows the UI language: in English no line carries a Chinese character, in
// Chinese the engine's fixed progress lines read as they always did.
#include <gtest/gtest.h>

#include "engine/isp_constants.h"
#include "platform/lang.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "tests/isp/isp_rig.h"

namespace isp_test {
namespace {

enum class Op { kProgram, kRead, kWriteModel, kVerify };

struct LanguageCase {
  const char* name;
  std::uint16_t key;
  Op op;
  int region;                         // g_writeType of the run
  std::vector<std::string> chinese;  // lines the Chinese log holds (texts as logged)
};

// Family bits 0x0F00 pick the peer: 0x4806 & 0x0F00 is 0x800 and gets the downloader, while 0x2749
// gives 0x700 and gets a bootloader chip.
std::unique_ptr<chipsim::Peer> PeerFor(std::uint16_t key) {
  if ((key & 0x0F00) == 0x800) return MakeDownloader();
  return MakeChip(key);
}

// Tests wide characters, not UTF-8 bytes. The first range takes in CJK punctuation, kana and the
// common ideographs; the second takes in full-width forms, so a line whose sole trace of Chinese
// is the mark U+FF01 is caught too.
bool HasChinese(const std::string& utf8) {
  for (wchar_t c : platform::Utf8ToWide(utf8))
    if ((c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF)) return true;
  return false;
}

// Only starts the run; the caller drives it with RunToEnd. The image size follows the region and
// the family: 9000 or 3000 bytes for 0x28, 640 for 0x04 (five 128-byte blocks) and 256 for other
// regions (two blocks).
void StartRun(Rig& rig, const LanguageCase& c) {
  g_writeType = c.region;
  switch (c.op) {
    case Op::kProgram: {
      const bool flash = c.region == 0x28;
      const bool big = (c.key & 0x0F00) == 0x800;
      rig.LoadProgram(TestImage(flash ? (big ? 9000 : 3000) : (c.region == 0x04 ? 640 : 256), 3));
      rig.engine->OnBnClickedButtonProgram();
      break;
    }
    case Op::kRead: rig.engine->OnBnClickedButtonRead(); break;
    case Op::kWriteModel: rig.engine->StartWriteModel(); break;
    case Op::kVerify:
      rig.LoadProgram(TestImage(3000, 3));
      g_ispVerify = 1;
      rig.engine->StartIspVerify();
      break;
  }
}

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class RunLanguage : public ::testing::TestWithParam<LanguageCase> {};

// Runs the same case twice, with a fresh rig in its own scope, since the first rig's destructor
// resets engine globals that the second rig sets up again.
TEST_P(RunLanguage, EnglishHasNoChineseLineAndChineseKeepsItsLines) {
  const LanguageCase& c = GetParam();
  {
    Rig rig(PeerFor(c.key), c.key);
    StartRun(rig, c);
    ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    for (const auto& t : rig.Texts()) EXPECT_FALSE(HasChinese(t)) << t << "\n" << rig.Dump();
  }
  {
    Rig rig(PeerFor(c.key), c.key);
    // Has to follow the rig, whose constructor selects English, and precede StartRun, so that the
    // run's first lines are Chinese too.
    platform::SetThreadUILanguage(platform::kLangChinese);
    StartRun(rig, c);
    const bool ended = rig.RunToEnd();
    // Restored before the assertion, because a failing ASSERT_TRUE returns at once and would leave
    // the thread in Chinese.
    platform::SetThreadUILanguage(platform::kLangEnglish);
    ASSERT_TRUE(ended) << rig.Dump();
    for (const auto& line : c.chinese) EXPECT_TRUE(rig.HasText(line)) << line << "\n" << rig.Dump();
  }
}

// The texts are compared whole, so double blanks, trailing blanks and full-width marks count.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunLanguage,
    ::testing::Values(
        LanguageCase{"program_000", kKey000, Op::kProgram, 0x28, {"--> 核对 MCU 型号... ", "--> 正在擦除目标芯片... "}},
        LanguageCase{"program_200", kKey200, Op::kProgram, 0x28, {"--> 正在写入目标芯片..."}},
        LanguageCase{"program_ifb", kKey100, Op::kProgram, 0x2B,
                     {"--> 擦除IFB... ", "--> 擦除IFB成功! ", "--> 写数据到IFB...", "--> 写IFB完成！"}},
        LanguageCase{"program_xdata", kKey100, Op::kProgram, 0x04,
                     {"--> 擦除XDATA... ", "--> 擦除XDATA成功!", "--> 写数据到XDATA...", "--> 写XDATA完成！",
                      "--> 跳到SRAM... "}},
        LanguageCase{"read_100", kKey100, Op::kRead, 0x28, {"--> 使能读... ", "--> 读使能成功!", "--> 读FLASH..."}},
        LanguageCase{"read_300", kKey300, Op::kRead, 0x28, {"-->  读flash..."}},
        LanguageCase{"read_2749", kKey2749, Op::kRead, 0x28,
                     {"--> 读Flash使能成功!", "--> 从FLASH读数据...", "-->读Flash完成！"}},
        LanguageCase{"write_model_100", kKey100, Op::kWriteModel, 0x2B, {"--> 擦除IFB成功! ", "--> 写IFB完成！"}},
        LanguageCase{"verify_100", kKey100, Op::kVerify, 0x28, {"--> 正在校验..."}},
        LanguageCase{"program_800", kKey800, Op::kProgram, 0x28, {"--> ic 型号匹配"}},
        LanguageCase{"read_800", kKey800, Op::kRead, 0x28, {"--> ic 型号匹配", "--> 读FLASH数据..."}},
        LanguageCase{"write_model_800", kKey800, Op::kWriteModel, 0x28,
                     {"--> 初始化IC...", "--> ic 初始化成功", "--> 芯片初始化结束！"}}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace isp_test
