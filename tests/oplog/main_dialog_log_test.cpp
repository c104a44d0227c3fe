// LogPrintf and the checksum copy on the real main dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "app/flashdesk_dlg.h"
#include "platform/lang.h"
#include "platform/ui/application.h"
#include "tests/support/answerer.h"

namespace {

// Runs against a fully created main dialog. The log is cleared after Create, so run indexes in the
// tests start at the test's own first line.
class MainDialogLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InstallQtServices();
    answer.AllowAnyBox();
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, true));
    dlg->m_log.Clear();
  }
  void TearDown() override {
    dlg.reset();
    // The flag is global and outlives the dialog, so a value left by a failed test must not colour
    // the next one.
    g_logLineColor = 0;
  }
  test::TempHome home;
  test::Answerer answer;
  std::unique_ptr<CFlashdeskDlg> dlg;
};

TEST_F(MainDialogLog, LinesAndColoursReadBackFromTheView) {
  dlg->LogPrintf("--> The program file has been successfully loaded. Checksum: %08X", 0x12AB34CDu);
  g_logLineColor = 1;
  dlg->LogPrintf("--> %s", "failed");
  dlg->LogPrintf("--> %d", 3);
  g_logLineColor = 2;
  // Flag 2 suppresses this line and is still used up, so the flag reads 0 afterwards.
  dlg->LogPrintf("--> hidden");
  EXPECT_EQ(0, g_logLineColor);
  std::thread worker([&] {
    g_logLineColor = 1;
    dlg->LogPrintf("--> from a worker");
  });
  // The worker can be joined before events are pumped because its line is only posted;
  // ProcessEvents then adds it to the view.
  worker.join();
  ui::ProcessEvents(50);

  const auto runs = dlg->m_log.GetRuns();
  ASSERT_EQ(4u, runs.size());
  // Colours are 0xBBGGRR: 0x408000 is green 128 with blue 64, and 0x0000FF is pure red.
  EXPECT_EQ(0x408000u, runs[0].color);
  EXPECT_NE(std::wstring::npos, runs[0].text.find(L"]--> The program file has been successfully loaded. Checksum: 12AB34CD\n"));
  EXPECT_EQ(0x0000FFu, runs[1].color);
  EXPECT_NE(std::wstring::npos, runs[1].text.find(L"]--> failed\n"));
  EXPECT_EQ(0x408000u, runs[2].color);
  EXPECT_NE(std::wstring::npos, runs[2].text.find(L"]--> 3\n"));
  // The worker's line arrived posted, in its own colour.
  EXPECT_EQ(0x0000FFu, runs[3].color);
  EXPECT_NE(std::wstring::npos, runs[3].text.find(L"]--> from a worker\n"));
  EXPECT_EQ(std::wstring::npos, dlg->m_log.GetText().find(L"hidden"));
}

TEST_F(MainDialogLog, ChecksumCopy) {
  dlg->m_nChecksum = 0x12ab;
  dlg->OnCopyChecksum();
  EXPECT_EQ(L"000012AB", ui::GetClipboardText());
}

}  // namespace
