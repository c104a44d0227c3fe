// The common helpers: affix tests, splitting, string-table texts, traces, the program's path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "app/flashdesk_app.h"
#include "device/common_helpers.h"
#include "platform/debug.h"
#include "platform/lang.h"
#include "platform/strings.h"
#include "tests/support/answerer.h"
#include "tests/support/debug_capture.h"

#include <fstream>

namespace {

// A text and affix pair with the expected answers of the prefix and suffix tests.
struct Affix {
  const char* text;
  const char* affix;
  bool starts, ends;
};

// An empty affix matches every text, even an empty one, and an affix longer than the text never
// matches. In "xbinbin" a search that stopped at the first "bin" would wrongly miss the suffix.
const Affix kAffixes[] = {
    {"Flashdesk", "FL", true, false},
    {"image.BIN", ".bin", false, true},
    {"image.bin.txt", ".bin", false, false},
    {"image.bin", "", true, true},
    {"ab", "abc", false, false},
    {"", "", true, true},
    {"abab", "AB", true, true},
    {"xbinbin", "BIN", false, true},
};

TEST(CommonHelpers, AffixTestsIgnoreCase) {
  for (const Affix& a : kAffixes) {
    EXPECT_EQ(StartsWithNoCase(std::string_view(a.text), std::string_view(a.affix)), a.starts) << a.text << " " << a.affix;
    EXPECT_EQ(EndsWithNoCase(std::string_view(a.text), std::string_view(a.affix)), a.ends) << a.text << " " << a.affix;
  }
  EXPECT_TRUE(EndsWithNoCase(std::wstring_view(L"固件.HEX"), std::wstring_view(L".hex")));
}

// Each character of the separator string splits on its own, so ",;" cuts at either one. Results
// are added behind what the vector already holds, hence the clear() between the calls.
TEST(CommonHelpers, SplitSkipsEmptyPiecesAndAppends) {
  std::vector<std::string> out{"kept"};
  SplitString("1..2.", ".", out);
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "1", "2"}));
  out.clear();
  SplitString(",a;b,,c;", ",;", out);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
  out.clear();
  SplitString("", ".", out);
  EXPECT_TRUE(out.empty());
}

TEST(CommonHelpers, StringTableInTheThreadLanguage) {
  platform::SetThreadUILanguage(platform::kLangEnglish);
  EXPECT_EQ(LoadCString(169), L"No File Selected!");
  EXPECT_EQ(LoadStdString(102), "Tip");
  platform::SetThreadUILanguage(platform::kLangChinese);
  EXPECT_EQ(LoadCString(169), L"还没有选择文件！");
  EXPECT_EQ(LoadStdString(102), "提示");
  // An id without a table entry gives an empty text, not a failure.
  EXPECT_EQ(LoadCString(65000), L"");
  EXPECT_EQ(LoadStdString(65000), "");
}

// Lowering changes the ASCII letters and leaves the bytes of the Chinese character as they are.
TEST(CommonHelpers, LowerCopyAndConversion) {
  EXPECT_EQ(ToLowerCopy("A.HEX中"), "a.hex中");
  EXPECT_EQ(CStringToStdString(L"芯片A"), "芯片A");
}

TEST(CommonHelpers, DebugPrintfIsBounded) {
  std::string got;
  test::ScopedDebugCapture old([&](const std::string& t) { got = t; });
  DebugPrintf("x=%d %s\n", 5, "ok");
  EXPECT_EQ(got, "x=5 ok\n");
  const std::string big(10000, 'a');
  DebugPrintf("%s", big.c_str());
  // The 10000 characters are cut to 4095, which is what a 4096-byte buffer holds besides its
  // terminating zero.
  EXPECT_EQ(got.size(), 4095u);
  old.Restore();
}

TEST(CommonHelpers, ModulePathAndDirectory) {
  const std::string path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // The directory carries no trailing slash, so its length equals the index of the last slash: 4
  // for "/a/b/c".
  EXPECT_EQ(path.rfind('/'), GetModuleDir().size());
  // A path without a slash comes back unchanged.
  EXPECT_EQ(ModuleDirOf("noslash"), "noslash");
  EXPECT_EQ(ModuleDirOf("/a/b/c"), "/a/b");
}

// A link's whole target, also above the 259 bytes of a 260-byte buffer; never a cut one.
TEST(CommonHelpers, LinkTargetIsWholeOrEmpty) {
  test::TempHome home;
  // 1 + 120 + 1 + 120 + 1 + 60 = 303 bytes, split into parts short enough for file names. The
  // target need not exist, as symlink only stores the text.
  const std::string target = "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(60, 'x');
  const std::string link = home.path() + "/exe";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadLinkTarget(link), target);
  EXPECT_EQ(ReadLinkTarget(home.path() + "/no-link"), "");
}

// The left-over of a self-update is looked for beside the program only when the program's path is known.
TEST(CommonHelpers, LeftOverProgramBesideTheExecutable) {
  // The last path component is replaced by the old program's name; for a program in the root
  // folder this must still give one leading slash.
  EXPECT_EQ(LeftOverProgramPath("/opt/flashdesk/Flashdesk"), "/opt/flashdesk/ZEMRIK_TOOL.exe.old");
  EXPECT_EQ(LeftOverProgramPath("/Flashdesk"), "/ZEMRIK_TOOL.exe.old");
  EXPECT_EQ(LeftOverProgramPath(""), "") << "never the root folder's file for an unknown path";
}

TEST(CommonHelpers, SerialPortsComeFromTheCatalogueInItsOrder) {
  test::TempHome home;
  // COM9 comes first and COM3 twice, yet the expected list has COM3 first and each name once, so
  // the order of these lines does not decide the result.
  std::ofstream(home.path() + "/com_ports.map") << "COM9=/dev/null\nCOM3=/dev/zero\nCOM3=/dev/null\n";
  const std::vector<std::string> ports = ListSerialPorts();
  // The machine may offer other ports too, so only the two names written above are compared.
  std::vector<std::string> ours;
  for (const auto& p : ports)
    if (p == "COM3" || p == "COM9") ours.push_back(p);
  EXPECT_EQ(ours, (std::vector<std::string>{"COM3", "COM9"}));
  // Checks the whole list for duplicates, including the ports left out of the comparison above.
  for (size_t i = 0; i < ports.size(); ++i)
    for (size_t j = i + 1; j < ports.size(); ++j) EXPECT_NE(ports[i], ports[j]);
}

// Each reported problem becomes a failure of its own, so one run shows them all.
TEST(StringTables, HaveNoProblems) {
  for (const auto& p : platform::StringTableProblems()) ADD_FAILURE() << p;
}

}  // namespace
