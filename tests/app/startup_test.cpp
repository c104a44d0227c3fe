// Start-up: the verb decides the dialog, the left-over update file is removed only without a verb, the UI
// language comes from the profile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/flashdesk_app.h"
#include "app/flashdesk_dlg.h"
#include "panels/program_device_dialog.h"
#include "device/common_helpers.h"
#include "platform/lang.h"
#include "platform/profile.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/support/answerer.h"

namespace {

// Copy of what the modal hook saw. The dialog is gone by the time a test makes its checks, so
// everything needed is taken while it is still open. The defaults remain when no dialog ran.
struct Seen {
  int templateId = 0;
  std::wstring title;
  std::vector<std::wstring> menu;
  std::wstring filePath;      // main window: edit 1001
  std::wstring log;           // load dialog: edit 1012
  int seriesCount = 0, modelCount = 0;
  int runs = 0;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InstallQtServices();
    // A left-over file is removed here and again in TearDown, so that a file from another test
    // cannot decide the result.
    old_ = GetModuleDir() + "/" + kOldProgramName;
    ::unlink(old_.c_str());
  }
  void TearDown() override {
    // The hook holds a pointer to a test's local Seen, so it must not stay installed after that
    // test.
    ui::drive::SetModalHook(nullptr);
    ::unlink(old_.c_str());
    // The UI language belongs to the thread and would otherwise stay English after the language
    // test.
    platform::SetThreadUILanguage(platform::kLangChinese);
  }
  // Starts the application with the given arguments and returns its exit code. The hook plays the
  // user: it records the dialog, presses the program button if asked, and ends the dialog so that
  // InitInstance can return.
  int Run(std::vector<std::string> argv, Seen* seen, bool pressProgram = false) {
    ui::drive::SetModalHook([seen, pressProgram](ui::Dialog& d) {
      ++seen->runs;
      seen->templateId = d.GetTemplateId();
      seen->title = d.GetWindowText();
      seen->menu = ui::drive::MenuBarTexts(d);
      // Control ids are looked up by template: 1001 is read from the main window (102) only, and
      // the log and the lists from the load dialog (108) only.
      if (d.GetTemplateId() == 102) seen->filePath = d.GetDlgItemText(1001);
      if (d.GetTemplateId() == 108) {
        if (pressProgram) {
          ui::drive::Click(d.GetDlgItem(1015));
          auto& load = dynamic_cast<ProgramDeviceDialog&>(d);
          // Keeps events flowing while the dialog reports a run, but for at most 1000 rounds, so a
          // run that never ends cannot hang the test. The log is read only afterwards.
          for (int i = 0; i < 1000 && load.Running(); ++i) ui::ProcessEvents(5);
        }
        seen->log = d.GetDlgItemText(1012);
        seen->seriesCount = d.GetDlgItem(1000).GetCount();
        seen->modelCount = d.GetDlgItem(1003).GetCount();
      }
      d.EndDialog(ui::IDCANCEL);
    });
    std::vector<char*> ptrs;
    // The pointers refer to the strings in argv, which is a by-value parameter and lives until Run
    // returns. The closing null follows the C convention and is not counted in argc.
    for (auto& s : argv) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    int argc = static_cast<int>(argv.size());
    CFlashdeskApp app;
    EXPECT_FALSE(app.InitInstance(argc, ptrs.data()));
    return app.ExitCode();
  }
  void MakeOldProgram() { std::ofstream(old_) << "old"; }
  bool OldProgramExists() const { return ::access(old_.c_str(), F_OK) == 0; }

  test::TempHome home_;
  test::Answerer answer_;
  std::string old_;
};

TEST_F(StartupTest, NoVerbRemovesTheLeftOverAndShowsTheMainWindow) {
  MakeOldProgram();
  Seen seen;
  EXPECT_EQ(Run({"Flashdesk"}, &seen), 0);
  EXPECT_FALSE(OldProgramExists());
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.templateId, 102);
  EXPECT_EQ(seen.title, L"ZEMRIK Tool v1.0.0");
}

// A first argument that is no known verb counts as no verb: the main window opens and the exit
// code is 0.
TEST_F(StartupTest, NoVerbWithoutALeftOverStartsNormally) {
  Seen seen;
  EXPECT_EQ(Run({"Flashdesk", "/tmp/not-a-verb.hex"}, &seen), 0);
  EXPECT_EQ(seen.templateId, 102);
  EXPECT_FALSE(OldProgramExists());
}

// Neither the unknown chip nor the missing file keeps the dialog from opening with its lists
// filled. Both problems are reported in the log.
TEST_F(StartupTest, LoadRunsTheProgrammingDialogAndKeepsTheLeftOver) {
  MakeOldProgram();
  Seen seen;
  // The file does not exist: the press refuses it before it looks for a programmer.
  const std::string file = home_.path() + "/x.bin";
  EXPECT_EQ(Run({"Flashdesk", "load", "-t", "NO-SUCH-CHIP", file}, &seen, true), 1)
      << "nothing was programmed: no script may read success";
  EXPECT_TRUE(OldProgramExists());
  EXPECT_EQ(seen.runs, 1) << "the main window is never shown";
  EXPECT_EQ(seen.templateId, 108);
  EXPECT_EQ(seen.title, L"烧录");
  EXPECT_GT(seen.seriesCount, 0);
  EXPECT_GT(seen.modelCount, 0);
  EXPECT_NE(seen.log.find(L"无效的芯片型号[NO-SUCH-CHIP]"), std::wstring::npos) << platform::WideToUtf8(seen.log);
  EXPECT_NE(seen.log.find(platform::Utf8ToWide(file)), std::wstring::npos);
  EXPECT_NE(seen.log.find(L"请先加载固件。"), std::wstring::npos) << platform::WideToUtf8(seen.log);
}

TEST_F(StartupTest, VerifyAndEraseSayTheyDoNothingAndFail) {
  MakeOldProgram();
  for (const char* verb : {"verify", "erase"}) {
    Seen seen;
    ::testing::internal::CaptureStderr();
    const int code = Run({"Flashdesk", verb, "-t", "X", "f.hex"}, &seen);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0) << verb;
    EXPECT_EQ(seen.runs, 0) << verb << ": no window";
    EXPECT_NE(err.find(verb), std::string::npos) << err;
    // One newline means that exactly one line was written to stderr.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_TRUE(OldProgramExists());
}

TEST_F(StartupTest, LanguageComesFromTheProfile) {
  Seen zh;
  Run({"Flashdesk"}, &zh);
  EXPECT_EQ(platform::GetThreadUILanguage(), platform::kLangChinese) << "2052 when the profile has no value";
  ASSERT_GE(zh.menu.size(), 2u);
  EXPECT_EQ(zh.menu[1], L"ISP软件下载  ");
  EXPECT_EQ(zh.filePath, L"还没有选择文件！");

  // The value changes between two runs in one process, so the second run has to read the profile
  // again and replace the language set by the first.
  ASSERT_TRUE(platform::WriteProfileInt("General", "LangID", 1033));
  Seen en;
  Run({"Flashdesk"}, &en);
  EXPECT_EQ(platform::GetThreadUILanguage(), platform::kLangEnglish);
  ASSERT_GE(en.menu.size(), 7u);
  EXPECT_EQ(en.menu[0], L"&MCU Model");
  EXPECT_EQ(en.menu[1], L"&ISP");
  EXPECT_EQ(en.menu[6], L"&Help");
  EXPECT_EQ(en.filePath, L"No File Selected!");
}

}  // namespace
