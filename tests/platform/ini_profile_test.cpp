// INI files, the application profile and the desktop seams.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/config.h"
#include "platform/ini_file.h"
#include "platform/profile.h"
#include "platform/services.h"
#include "tests/support/answerer.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the \r\n line ends that the tests compare. A file that cannot be opened gives
// an empty string, not a failure.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Holds what a round trip could lose: a byte order mark, a comment, spaces around '=', quotes, a
// blank line, and two keys that differ only in case.
const char kSample[] =
    "\xEF\xBB\xBF; settings\r\n"
    "[串口设置]\r\n"
    "波特率 = 115200 \r\n"
    "Name=\"quoted value\"\r\n"
    "\r\n"
    "[General]\r\n"
    "LangID=1033\r\n"
    "langid=2052\r\n";

TEST(IniFile, ReadsChineseNamesIgnoringAsciiCase) {
  const platform::IniFile ini = platform::IniFile::Parse(kSample);
  EXPECT_EQ(ini.Get("串口设置", "波特率"), "115200");
  EXPECT_EQ(ini.Get("串口设置", "name"), "quoted value");
  // LangID and langid are equal here, so the later 2052 stays hidden behind 1033.
  EXPECT_EQ(ini.GetInt("GENERAL", "LANGID", 0), 1033) << "the first of two equal keys wins";
  EXPECT_EQ(ini.Get("General", "Missing"), std::nullopt);
  EXPECT_EQ(ini.Get("Nowhere", "LangID"), std::nullopt);
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"串口设置", "General"}));
}

TEST(IniFile, WritesBackWhatItRead) {
  platform::IniFile ini = platform::IniFile::Parse(kSample);
  // Untouched lines come back byte for byte, so the mark, the comment, the spacing and the
  // duplicate key must survive parsing.
  EXPECT_EQ(ini.Serialize(), kSample);
  ini.Set("串口设置", "波特率", "9600");
  // A new key goes after the section's last entry and before the blank line, so the gap in front
  // of [General] stays.
  ini.Set("串口设置", "新键", "值");
  // A line break inside a value becomes a space. Written as it is, it would split the entry and
  // "line2" would be read as a line of its own.
  ini.Set("新节", "k", "line1\nline2");
  const std::string out = ini.Serialize();
  EXPECT_NE(out.find("[串口设置]\r\n波特率=9600\r\nName=\"quoted value\"\r\n新键=值\r\n\r\n[General]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[新节]\r\nk=line1 line2\r\n"), std::string::npos) << out;
  const platform::IniFile again = platform::IniFile::Parse(out);
  EXPECT_EQ(again.Get("新节", "k"), "line1 line2");
}

struct IntCase {
  const char* value;
  int expected;
};

// The default of 42 stands for a missing key only: a key that is present but not numeric reads as
// 0. Digits count up to the first other character, so "12abc" gives 12 and "0x10" gives 0, and
// values out of range stop at the int limits.
TEST(IniFile, IntegersReadAsAtoi) {
  const IntCase cases[] = {{"12abc", 12}, {" -5", -5}, {"abc", 0}, {"", 0}, {"+7", 7},
                           {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"0x10", 0}};
  for (const IntCase& c : cases) {
    platform::IniFile ini;
    ini.Set("s", "k", c.value);
    EXPECT_EQ(ini.GetInt("s", "k", 42), c.expected) << c.value;
  }
  EXPECT_EQ(platform::IniFile().GetInt("s", "k", 42), 42);
}

TEST(IniFile, DamagedInputNeverBreaksTheRest) {
  std::string text = "[unterminated\n=novalue\njust words\n[ok]\nkey=good\n";
  // The explicit length of 11 carries the text past the embedded NUL; without it the string would
  // end after "bad".
  text += std::string("bad\0line=x\n", 11);
  text += "[also\r\rbad]\nkey2=v\n";
  // Each byte value once, so control characters and broken UTF-8 reach the parser too.
  for (int i = 0; i < 256; ++i) text.push_back(static_cast<char>(i));
  const platform::IniFile ini = platform::IniFile::Parse(text);
  EXPECT_EQ(ini.Get("ok", "key"), "good");
  EXPECT_EQ(ini.Get("ok", "bad"), std::nullopt);
  // The damaged text must also survive being written and parsed again without hiding the good key.
  platform::IniFile copy = platform::IniFile::Parse(ini.Serialize());
  EXPECT_EQ(copy.Get("ok", "key"), "good");
}

// Gives each test a home folder of its own, under which Path builds its names.
class TempDir : public ::testing::Test {
 protected:
  test::TempHome home;
  std::string Path(const std::string& n) const { return home.path() + "/" + n; }
  // Counts regular files directly in dir. Subfolders and what they hold are left out, which the
  // failed save test relies on.
  int FilesIn(const std::string& dir) const {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(TempDir, SaveReplacesTheFileAtomically) {
  const std::string p = Path("sub/settings.ini");
  platform::IniFile ini;
  ini.Set("A", "x", "1");
  ASSERT_TRUE(ini.Save(p)) << "the folder is created";
  ini.Set("A", "x", "2");
  ASSERT_TRUE(ini.Save(p));
  EXPECT_EQ(ReadAll(p), "[A]\r\nx=2\r\n");
  // The settings file itself is the one; a temporary file left beside it would make two.
  EXPECT_EQ(FilesIn(home.path() + "/sub"), 1) << "no temporary file is left";
  platform::IniFile back;
  ASSERT_TRUE(back.Load(p));
  EXPECT_EQ(back.Get("A", "x"), "2");
}

TEST_F(TempDir, FailedSaveLeavesTheOldFile) {
  // The target is a folder: the rename fails after the temporary file was written.
  const std::string p = Path("target.ini");
  fs::create_directories(p);
  // The file inside keeps the folder from being empty, so nothing can quietly replace it.
  std::ofstream(p + "/keep") << "x";
  platform::IniFile ini;
  ini.Set("A", "x", "1");
  EXPECT_FALSE(ini.Save(p));
  EXPECT_TRUE(fs::is_directory(p));
  // target.ini is a folder and "keep" lies inside it, so neither counts and only a leftover
  // temporary file could.
  EXPECT_EQ(FilesIn(home.path()), 0) << "the temporary file was removed";

  std::ofstream(Path("afile")) << "x";
  EXPECT_FALSE(platform::WriteFileAtomic(Path("afile/x.ini"), "data")) << "the parent is a file";
}

TEST_F(TempDir, LoadRefusesMissingAndHugeFiles) {
  platform::IniFile ini;
  EXPECT_FALSE(ini.Load(Path("none.ini")));
  const std::string big = Path("big.ini");
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Stretches the file to 17 MiB without writing any data, which is enough to pass the loader's
    // size limit.
    ASSERT_EQ(::ftruncate(fd, 17 << 20), 0);
    ::close(fd);
  }
  EXPECT_FALSE(ini.Load(big));
}

TEST_F(TempDir, ProfileLivesInTheConfigFolder) {
  // Nothing has been written yet, so the caller's default comes back.
  EXPECT_EQ(platform::GetProfileInt("General", "LangID", 2052), 2052);
  ASSERT_TRUE(platform::WriteProfileInt("General", "LangID", 1033));
  ASSERT_TRUE(platform::WriteProfileString("Store", "选择", "芯片A"));
  EXPECT_EQ(platform::GetProfileInt("general", "langid", 2052), 1033);
  EXPECT_EQ(platform::GetProfileString("Store", "选择"), "芯片A");
  EXPECT_EQ(platform::GetProfileStringW("Store", "选择"), L"芯片A");
  EXPECT_EQ(platform::GetProfileStringW("Store", "none", L"默认"), L"默认");
  // Finding the prefix at position 0 means "starts with"; the slash keeps a neighbouring folder
  // with a longer name from matching.
  EXPECT_EQ(platform::ProfilePath().rfind(home.path() + "/", 0), 0u) << platform::ProfilePath();
  EXPECT_NE(ReadAll(platform::ProfilePath()).find("LangID=1033"), std::string::npos);
}

// Four writers share one profile file, each with its own section. A write that read the file,
// changed it and saved it without shutting out the others would drop their keys.
TEST_F(TempDir, ProfileWritersOnManyThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i)
        platform::WriteProfileInt("T" + std::to_string(t), "k" + std::to_string(i), t * 100 + i);
    });
  for (auto& th : threads) th.join();
  // Checks all 80 values, for example T2/k5 = 205. The default of -1 tells a lost key from the
  // genuine 0 of T0/k0.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(platform::GetProfileInt("T" + std::to_string(t), "k" + std::to_string(i), -1), t * 100 + i);
}

struct ShellCase {
  const char* target;
  bool allowed;
};

// Web and mail links pass by their scheme in either case, while a local file passes only after
// NoteFileWritten was told of it and while it exists.
TEST_F(TempDir, ShellOpensOnlyLinksAndFilesThisProcessWrote) {
  const std::string written = Path("Touchconfig.TXT");
  std::ofstream(written) << "x";
  platform::NoteFileWritten(written);
  const std::string other = Path("other.txt");
  std::ofstream(other) << "x";
  const ShellCase cases[] = {
      {"https://example.com/a", true}, {"HTTP://example.com", true}, {"mailto:someone@example.com", true},
      {"http://", false},               {"ftp://example.com/x", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},  {"/etc/passwd", false},         {"", false},
      {"https://a\nb", false},
  };
  for (const ShellCase& c : cases) EXPECT_EQ(platform::ShellOpenAllowed(c.target), c.allowed) << c.target;
  EXPECT_TRUE(platform::ShellOpenAllowed(written));
  EXPECT_FALSE(platform::ShellOpenAllowed(other));
  EXPECT_FALSE(platform::ShellOpenAllowed(home.path()));
  test::Answerer answer;
  EXPECT_TRUE(platform::ShellOpen(written));
  EXPECT_FALSE(platform::ShellOpen(other));
  EXPECT_TRUE(platform::ShellOpen("https://example.com/a"));
  ASSERT_EQ(answer.shellOpens().size(), 2u) << "refused targets never reach the desktop";
  // The desktop is handed the resolved path, so the expected value is made canonical as well.
  EXPECT_EQ(answer.shellOpens()[0], fs::weakly_canonical(written).string());
  fs::remove(written);
  // The note alone is not enough: once the file is gone, permission goes with it.
  EXPECT_FALSE(platform::ShellOpenAllowed(written));
}

TEST(PostToUi, QueuesInOrderFromAnyThreadWithoutAPoster) {
  // With no poster set, tasks wait in the queue until RunPostedTasks; the former poster is put
  // back at the end.
  auto old = platform::SetUiPoster({});
  std::vector<int> order;
  std::thread t([&] {
    for (int i = 0; i < 3; ++i) platform::PostToUi([&order, i] { order.push_back(i); });
  });
  t.join();
  platform::PostToUi([&] { platform::PostToUi([&] { order.push_back(9); }); });
  EXPECT_TRUE(order.empty()) << "nothing runs inline";
  // Three tasks from the thread, the outer one and the one it posts while running make 5, so the
  // run also takes tasks added during it.
  EXPECT_EQ(platform::RunPostedTasks(), 5u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 9}));
  platform::SetUiPoster(old);
}

TEST(Answerer, AnExpectedBoxIsAnsweredAndRecorded) {
  test::Answerer answer;
  answer.ExpectBox(L"Overwrite?", test::IDNO);
  EXPECT_EQ(platform::MessageBox(L"Overwrite?", L"Tip", platform::MB_YESNO | platform::MB_ICONQUESTION), test::IDNO);
  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.boxes()[0].caption, L"Tip");
  EXPECT_EQ(answer.boxes()[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
  answer.NextFileDialog(L"/tmp/out.bin");
  platform::FileDialogRequest r;
  r.save = true;
  EXPECT_EQ(platform::FileDialog(r), L"/tmp/out.bin");
}

// Each Answerer lives inside the checked statement because an expected box that never came is
// reported when its scope ends, and the failure must fall within the macro.
TEST(Answerer, AnUnexpectedBoxFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        test::Answerer answer;
        platform::MessageBox(L"surprise", L"Tip");
      },
      "unexpected message box \"surprise\"");
  EXPECT_NONFATAL_FAILURE({ test::Answerer answer; answer.ExpectBox(L"never"); }, "never shown");
}

TEST(Services, WithoutADesktopNothingBlocks) {
  // With no services installed, a box answers IDOK and a file dialog gives no path, so code
  // without a desktop goes on instead of waiting.
  platform::Services* old = platform::SetServices(nullptr);
  EXPECT_EQ(platform::MessageBox(L"t", L"c", platform::MB_OKCANCEL), platform::IDOK);
  EXPECT_EQ(platform::FileDialog({}), std::nullopt);
  platform::SetServices(old);
}

}  // namespace
