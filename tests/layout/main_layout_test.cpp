// The main window's layout per mode under the offscreen platform: what each mode shows, the fixed size of modes
// 0 to 2, the user's size in Serial Assistant mode kept across a round trip through another mode, no creep, and
// the log's reductions by screen scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include "app/flashdesk_dlg.h"
#include "app/main_dlg_layout.h"
#include "platform/lang.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/support/answerer.h"

namespace {

const int kModeCommands[] = {ID_MODE_ISP, ID_MODE_WRITER, ID_MODE_TOUCH_DEBUG, ID_MODE_SERIAL_ASSISTANT};

class MainLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InstallQtServices();
    platform::SetThreadUILanguage(platform::kLangChinese);
  }
  void TearDown() override {
    dlg.reset();
    ui::SetScreenDpiForTesting(0, 0);
    ui::SetLayoutScale(1.0);
  }
  // Builds the window as the program does: layouts scaled to the screen before the window exists.
  void Open(int dpi = 96) {
    ui::SetScreenDpiForTesting(dpi, dpi);
    ui::SetLayoutScale(GetUiScale());
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, true));
    ui::ProcessEvents(0);
  }
  void Mode(int mode) {
    ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, kModeCommands[mode]));
    ui::ProcessEvents(0);
    ASSERT_EQ(g_currentMode, mode);
  }
  // As a user dragging the bottom-right corner: the frame asks for a new size; constraints apply.
  void DragCornerBy(int dx, int dy) {
    QWidget* frame = dlg->GetWidget();
    frame->resize(frame->width() + dx, frame->height() + dy);
    ui::ProcessEvents(0);
  }
  ui::Rect Rect(int id) { return dlg->GetDlgItem(id).GetRect(); }
  ui::Rect Client() { return dlg->GetClientRect(); }
  bool FixedSize() {
    QWidget* frame = dlg->GetWidget();
    return frame->minimumSize() == frame->maximumSize();
  }

  test::TempHome home;
  test::Answerer answer;
  std::unique_ptr<CFlashdeskDlg> dlg;
};

struct ShownRow {
  int mode;
  bool isp, writer, touch, assistant, touchPage, progress;
  bool fileRow;   // 1048, 1004, 1023, 1026, 1001 and the write-buffer page
  bool rxRow;     // 1069, 1070, 1072
  bool table;     // 1049
};

TEST_F(MainLayoutTest, EachModeShowsItsPanelAndControls) {
  Open();
  const ShownRow rows[] = {
      {MODE_WRITER, false, true, false, false, false, true, true, false, false},
      {MODE_TOUCH_DEBUG, false, false, true, false, true, true, false, false, true},
      {MODE_SERIAL_ASSISTANT, false, false, false, true, false, false, false, true, false},
      {MODE_ISP, true, false, false, false, false, true, true, false, false},
  };
  for (const ShownRow& r : rows) {
    SCOPED_TRACE(r.mode);
    Mode(r.mode);
    EXPECT_EQ(dlg->m_updataModeDlg.IsShown(), r.isp);
    EXPECT_EQ(dlg->m_deviceProgramDlg.IsShown(), r.writer);
    EXPECT_EQ(dlg->m_touchModeDlg.IsShown(), r.touch);
    EXPECT_EQ(dlg->m_uartTestDlg.IsShown(), r.assistant);
    EXPECT_EQ(dlg->m_touchDisplay.IsShown(), r.touchPage);
    EXPECT_EQ(dlg->GetDlgItem(1011).IsShown(), r.progress);
    for (int id : {1048, 1004, 1023, 1026, 1001}) EXPECT_EQ(dlg->GetDlgItem(id).IsShown(), r.fileRow) << id;
    EXPECT_EQ(dlg->m_writeBuffDlg.IsShown(), r.fileRow);
    for (int id : {1069, 1070, 1072}) EXPECT_EQ(dlg->GetDlgItem(id).IsShown(), r.rxRow) << id;
    EXPECT_EQ(dlg->GetDlgItem(1049).IsShown(), r.table);
    EXPECT_EQ(dlg->GetDlgItem(1011).GetPos(), 0);
  }
}

TEST_F(MainLayoutTest, PanelsFillTheModeTabAtTheirHeights) {
  Open();
  const int p = StartLayout().modeTab.Height();
  const ui::Rect area = dlg->m_tabMode.GetDisplayRect();
  EXPECT_EQ(dlg->m_updataModeDlg.GetWindowRect(), ui::Rect::FromSize(area.left, area.top, area.Width(), p));
  Mode(MODE_SERIAL_ASSISTANT);
  const int saHeight = StartLayout().height - 20;
  EXPECT_EQ(dlg->m_uartTestDlg.GetWindowRect().Height(), saHeight);
  EXPECT_EQ(Rect(1032).Height(), saHeight);
  EXPECT_EQ(Rect(1032).left, StartLayout().modeTab.left);
  // The log lies under the receive view, as wide as it.
  EXPECT_EQ(Rect(1037).Width(), AssistantLayout().rxView.Width());
  EXPECT_EQ(Rect(1037).top, StartLayout().log.top);
  Mode(MODE_ISP);
  EXPECT_EQ(Rect(1032), StartLayout().modeTab);
  EXPECT_EQ(dlg->m_updataModeDlg.GetWindowRect().Height(), p);
}

TEST_F(MainLayoutTest, OnlySerialAssistantModeCanBeResized) {
  Open();
  for (int mode : {MODE_ISP, MODE_WRITER, MODE_TOUCH_DEBUG}) {
    SCOPED_TRACE(mode);
    Mode(mode);
    EXPECT_TRUE(FixedSize());
    const ui::Rect before = Client();
    DragCornerBy(150, 100);
    EXPECT_EQ(Client(), before);
    EXPECT_FALSE(ModeIsResizable(mode));
  }
  Mode(MODE_SERIAL_ASSISTANT);
  EXPECT_FALSE(FixedSize());
  EXPECT_TRUE(ModeIsResizable(MODE_SERIAL_ASSISTANT));
}

TEST_F(MainLayoutTest, SerialAssistantFollowsTheUsersSizeAndKeepsItAcrossModes) {
  Open();
  Mode(MODE_SERIAL_ASSISTANT);
  const ui::Rect c0 = Client();
  const ui::Rect rx0 = Rect(1069), edit0 = Rect(1070), button0 = Rect(1072), log0 = Rect(1037), tab0 = Rect(1032);
  DragCornerBy(120, 90);
  const ui::Rect c1 = Client();
  ASSERT_EQ(c1.Width(), c0.Width() + 120);
  ASSERT_EQ(c1.Height(), c0.Height() + 90);

  // The receive view, the send row and the log follow; the mode tab stays docked 5 pixels from the right.
  const int tabWidth = tab0.Width();
  EXPECT_EQ(Rect(1032).left, c1.Width() - tabWidth - 5);
  EXPECT_EQ(Rect(1032).Height(), tab0.Height());
  const ui::Rect rx1 = Rect(1069);
  EXPECT_EQ(rx1.left, rx0.left);
  EXPECT_EQ(rx1.Width(), c1.Width() - tabWidth - 20);
  EXPECT_EQ(rx1.Height(), c1.bottom - Rect(1011).Height() - log0.Height() - button0.Height() - 35);
  EXPECT_GT(rx1.Height(), rx0.Height());
  EXPECT_EQ(Rect(1070).top, c1.bottom - Rect(1011).Height() - log0.Height() - edit0.Height() - 20);
  EXPECT_EQ(Rect(1070).Width(), c1.Width() - tabWidth - edit0.left - 10);
  EXPECT_EQ(Rect(1072).top, c1.bottom - Rect(1011).Height() - log0.Height() - button0.Height() - 20);
  EXPECT_EQ(Rect(1072).Width(), button0.Width());
  EXPECT_EQ(Rect(1037).top, c1.bottom - Rect(1011).Height() - log0.Height());
  EXPECT_EQ(Rect(1037).Width(), c1.Width() - tabWidth - 20);
  EXPECT_EQ(Rect(1037).Height(), log0.Height());
  // The send row stays usable: the widened edit never runs under the button.
  EXPECT_FALSE(Rect(1072).right > Rect(1070).left && Rect(1070).right > Rect(1072).left);
  const ui::Rect rxResized = Rect(1069), logResized = Rect(1037), sendResized = Rect(1070);

  // Another mode restores the start size and the start rectangles.
  Mode(MODE_ISP);
  EXPECT_EQ(Client().Width(), StartLayout().width);
  EXPECT_EQ(Client().Height(), StartLayout().height);
  EXPECT_EQ(Rect(1032), StartLayout().modeTab);
  EXPECT_TRUE(FixedSize());

  // Back in Serial Assistant mode the user's size and rectangles come back.
  Mode(MODE_SERIAL_ASSISTANT);
  EXPECT_EQ(Client(), c1);
  EXPECT_EQ(Rect(1069), rxResized);
  EXPECT_EQ(Rect(1070), sendResized);
  EXPECT_EQ(Rect(1037), logResized);
}

TEST_F(MainLayoutTest, SwitchingModesNeverMakesTheWindowCreep) {
  Open();
  Mode(MODE_SERIAL_ASSISTANT);
  DragCornerBy(60, 40);
  const ui::Rect saClient = Client(), saFrame = dlg->GetWindowRect();
  Mode(MODE_ISP);
  const ui::Rect ispClient = Client(), ispFrame = dlg->GetWindowRect();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (int mode : {MODE_WRITER, MODE_SERIAL_ASSISTANT, MODE_TOUCH_DEBUG, MODE_SERIAL_ASSISTANT, MODE_ISP}) {
      Mode(mode);
      const bool sa = mode == MODE_SERIAL_ASSISTANT;
      EXPECT_EQ(Client(), sa ? saClient : ispClient);
      EXPECT_EQ(dlg->GetWindowRect(), sa ? saFrame : ispFrame);
    }
  }
}

TEST_F(MainLayoutTest, AMovedWindowKeepsItsPlaceAcrossModes) {
  Open();
  ui::Rect frame = dlg->GetWindowRect();
  dlg->MoveWindow(ui::Rect::FromSize(frame.left + 37, frame.top + 23, frame.Width(), frame.Height()));
  ui::ProcessEvents(0);
  frame = dlg->GetWindowRect();
  EXPECT_EQ(MainWindowRect().left, frame.left);
  EXPECT_EQ(MainWindowRect().top, frame.top);
  for (int mode : {MODE_SERIAL_ASSISTANT, MODE_WRITER}) {
    Mode(mode);
    EXPECT_EQ(dlg->GetWindowRect().left, frame.left);
    EXPECT_EQ(dlg->GetWindowRect().top, frame.top);
  }
}

TEST(LogReduction, ByScreenScale) {
  const struct {
    double scale;
    int width, height;
  } rows[] = {{1.0, 140, 10},  {1.25, 170, 5},   {1.5, 200, 5},    {1.75, 230, 5}, {2.0, 250, 0},
              {1.2495, 170, 5}, {1.2485, 250, 0}, {1.1, 250, 0},    {3.0, 250, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.scale);
    const LogReduction cut = LogReductionForScale(r.scale);
    EXPECT_EQ(cut.width, r.width);
    EXPECT_EQ(cut.height, r.height);
  }
}

struct DpiRow {
  int dpi;
  int width, height;
};

TEST_F(MainLayoutTest, LogInIspModeIsReducedByTheScale) {
  for (const DpiRow& r : {DpiRow{96, 140, 10}, DpiRow{120, 170, 5}, DpiRow{144, 200, 5}, DpiRow{192, 250, 0}}) {
    SCOPED_TRACE(r.dpi);
    dlg.reset();
    Open(r.dpi);
    const ui::Rect start = StartLayout().log;
    // The start layout is the template at the screen's scale: Qt's own scaling adds nothing on top.
    EXPECT_NEAR(start.Width(), 1210 * g_uiScale, 1.0);
    for (int mode : {MODE_ISP, MODE_WRITER, MODE_TOUCH_DEBUG}) {
      if (mode != MODE_ISP) Mode(mode);
      EXPECT_EQ(Rect(1037), ui::Rect::FromSize(start.left, start.top, start.Width() - r.width,
                                               start.Height() - r.height))
          << mode;
    }
  }
}

}  // namespace

// A window larger than the screen's available area (a large scale factor) is cut to the area in every mode, its
// top-left corner with the menu bar first; its client keeps the mode's size and scrolls.
TEST_F(MainLayoutTest, WindowLargerThanTheScreenStaysInsideItInEveryMode) {
  Open();
  const QRect ar = dlg->GetWidget()->screen()->availableGeometry();
  if (StartLayout().width <= ar.width() && StartLayout().height <= ar.height())
    GTEST_SKIP() << "the screen holds the whole window";
  for (int mode : {MODE_WRITER, MODE_SERIAL_ASSISTANT, MODE_TOUCH_DEBUG, MODE_ISP}) {
    SCOPED_TRACE(mode);
    Mode(mode);
    const QWidget* frame = dlg->GetWidget();
    EXPECT_TRUE(ar.contains(QRect(frame->pos(), frame->size()))) << frame->pos().x() << "," << frame->pos().y()
                                                                   << " " << frame->width() << "x" << frame->height();
    if (mode != MODE_SERIAL_ASSISTANT) {
      EXPECT_EQ(Client().Width(), StartLayout().width);
      EXPECT_EQ(Client().Height(), StartLayout().height);
    }
  }
}

// At twice the scale the window scrolls both ways. A mode switch hides the control with the focus (the file
// box, then the log); the focus moves on but the view stays at its top-left corner, the file row on screen.
TEST_F(MainLayoutTest, ModeSwitchDoesNotScrollAScrollingWindow) {
  Open(192);
  QWidget* frame = dlg->GetWidget();
  const QRect ar = frame->screen()->availableGeometry();
  ASSERT_TRUE(StartLayout().width > ar.width() && StartLayout().height > ar.height()) << "the screen is too large";
  frame->activateWindow();
  ui::ProcessEvents(0);
  QWidget* fileBox = frame->findChild<QWidget*>("1001");
  ASSERT_NE(fileBox, nullptr);
  QWidget* client = fileBox->parentWidget();
  fileBox->setFocus();
  ui::ProcessEvents(0);
  ASSERT_EQ(QApplication::focusWidget(), fileBox);
  const QPoint top(0, frame->findChild<QMenuBar*>()->height());
  ASSERT_EQ(client->mapTo(frame, QPoint(0, 0)), top);
  for (int mode : {MODE_WRITER, MODE_TOUCH_DEBUG, MODE_SERIAL_ASSISTANT, MODE_ISP, MODE_TOUCH_DEBUG, MODE_ISP}) {
    SCOPED_TRACE(mode);
    Mode(mode);
    const QPoint at = client->mapTo(frame, QPoint(0, 0));
    EXPECT_EQ(at, top) << "the client's corner is at " << at.x() << "," << at.y();
  }
  EXPECT_NE(QApplication::focusWidget(), fileBox) << "the focus has left the hidden control";
  EXPECT_TRUE(fileBox->isVisible());
}
