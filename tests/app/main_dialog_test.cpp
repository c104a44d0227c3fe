// The main dialog under the offscreen platform: its controls by id, busy and idle states, keys, Ctrl+S, the
// screen scale and title fonts, and the touch channel table.
#include <gtest/gtest.h>

#include "app/flashdesk_dlg.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "platform/lang.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/support/answerer.h"

namespace {

using ui::Kind;

// Records each clicked command by id and then lets the real handler run, so a test can see which
// command fired as well as what it did. Other notification codes are passed on unrecorded.
class SpyDlg : public CFlashdeskDlg {
 public:
  bool OnCommand(int id, int code) override {
    if (code == ui::BN_CLICKED) commands.push_back(id);
    return CFlashdeskDlg::OnCommand(id, code);
  }
  std::vector<int> commands;
};

// Gives each test a freshly created dialog in Chinese. home and answer are declared before dlg, so
// they are built before it and outlive it: the dialog never runs without a temporary home or
// without something to answer its message boxes.
class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InstallQtServices();
    platform::SetThreadUILanguage(platform::kLangChinese);
    // These globals outlive the dialog, so a value left by an earlier test would change the state
    // that the new dialog starts in. They are cleared before Create for that reason.
    g_readBackValid = 0;
    g_fileLength = 0;
    dlg = std::make_unique<SpyDlg>();
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use dlg without
    // checking it again.
    ASSERT_TRUE(dlg->Create(nullptr, true));
  }
  void TearDown() override {
    // The dialog is destroyed before the screen settings change under it. The reset keeps the 144
    // dpi of one test from scaling the dialogs of later ones.
    dlg.reset();
    ui::SetScreenDpiForTesting(0, 0);
    g_readBackValid = 0;
  }
  // The ISP panel is a window of its own: its ids, such as 1033 or 1044, are looked up on it and
  // not on the main dialog.
  ui::Window& Isp() { return dlg->m_updataModeDlg; }

  test::TempHome home;
  test::Answerer answer;
  std::unique_ptr<SpyDlg> dlg;
};

// Expected state of one control. A null text or an icon of 0 means that the property is not
// compared, not that it must be missing.
struct ControlRow {
  int id;
  Kind kind;
  bool shown;  // in ISP mode after start
  const wchar_t* text;
  int icon;
};

const ControlRow kControls[] = {
    {1048, Kind::Static, true, L"文件", 0},
    {1001, Kind::Edit, true, L"还没有选择文件！", 0},
    {1004, Kind::IconButton, true, nullptr, 138},
    {1005, Kind::IconButton, false, nullptr, 139},
    {1006, Kind::IconButton, false, L"读取", 143},
    {1007, Kind::IconButton, false, L"编程", 141},
    {1008, Kind::IconButton, false, L"校验", 140},
    {1009, Kind::IconButton, false, L"擦除", 142},
    {1010, Kind::IconButton, false, L"取消", 144},
    {1011, Kind::Progress, true, nullptr, 0},
    {1012, Kind::Edit, false, L"", 0},
    {1015, Kind::Button, false, L"串口", 0},
    {1021, Kind::Static, false, L"RX:", 0},
    {1022, Kind::Static, false, L"TX:", 0},
    {1025, Kind::Button, false, L"复制", 0},
    {1026, Kind::Static, true, L"校验码：00000000", 0},
    {1031, Kind::Static, false, L"文件大小：", 0},
    {1032, Kind::Tab, true, nullptr, 0},
    {1037, Kind::RichEdit, true, nullptr, 0},
    {1023, Kind::Tab, true, nullptr, 0},
    {1049, Kind::Table, false, nullptr, 0},
    {1050, Kind::Edit, false, nullptr, 0},
    {1000, Kind::Combo, false, nullptr, 0},
    {1069, Kind::RichEdit, false, nullptr, 0},
    {1070, Kind::Edit, false, nullptr, 0},
    {1072, Kind::Button, false, L"发送", 0},
};

TEST_F(MainDialogTest, EveryControlOfTheTemplateByIdKindAndState) {
  for (const ControlRow& r : kControls) {
    ui::Control c = dlg->GetDlgItem(r.id);
    // Stops at the first id that is not found, since the checks below need a real control.
    ASSERT_FALSE(c.IsNull()) << r.id;
    EXPECT_EQ(c.GetKind(), r.kind) << r.id;
    EXPECT_EQ(c.IsShown(), r.shown) << r.id;
    if (r.text) EXPECT_EQ(c.GetWindowText(), r.text) << r.id;
    if (r.icon) EXPECT_EQ(ui::drive::IconOf(c), r.icon) << r.id;
  }
  EXPECT_EQ(dlg->GetWindowText(), L"ZEMRIK Tool v1.0.0");
  EXPECT_EQ(dlg->GetIcon(), 128);
  EXPECT_EQ(g_pMainDlg, dlg.get());
  // The comparison is exact, so the trailing spaces in some captions count.
  EXPECT_EQ(ui::drive::MenuBarTexts(*dlg),
            (std::vector<std::wstring>{L"芯片型号选择", L"ISP软件下载  ", L"烧录器软件下载 ", L"触摸开发调试 ",
                                       L"串口调试助手 ", L"软件管理", L"帮助"}));
}

// Checks the start in ISP mode, then switches to the serial assistant and back through the menu.
// The panels and the main dialog's own controls must change together: 1069, 1070 and 1072 appear
// with the assistant, while the file edit 1001 goes and comes back with ISP.
TEST_F(MainDialogTest, ModeTabHoldsTheFourPanelsWithoutHeaders) {
  ui::TabCtrl tab = dlg->m_tabMode;
  EXPECT_EQ(tab.GetItemCount(), 4);
  EXPECT_EQ(tab.GetItemText(1), L"烧录器");
  EXPECT_TRUE(dlg->m_updataModeDlg.IsShown());
  EXPECT_FALSE(dlg->m_deviceProgramDlg.IsShown());
  EXPECT_FALSE(dlg->m_touchModeDlg.IsShown());
  EXPECT_FALSE(dlg->m_uartTestDlg.IsShown());
  EXPECT_EQ(tab.GetDisplayRect().top, dlg->m_updataModeDlg.GetWindowRect().top) << "no tab headers above the panels";
  EXPECT_EQ(g_currentMode, MODE_ISP);

  ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, ID_MODE_SERIAL_ASSISTANT));
  EXPECT_EQ(g_currentMode, MODE_SERIAL_ASSISTANT);
  EXPECT_TRUE(dlg->m_uartTestDlg.IsShown());
  EXPECT_FALSE(dlg->m_updataModeDlg.IsShown());
  for (int id : {1069, 1070, 1072}) EXPECT_TRUE(dlg->GetDlgItem(id).IsShown()) << id;
  for (int id : {1048, 1004, 1023, 1026, 1001}) EXPECT_FALSE(dlg->GetDlgItem(id).IsShown()) << id;
  ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, ID_MODE_ISP));
  EXPECT_TRUE(dlg->m_updataModeDlg.IsShown());
  EXPECT_TRUE(dlg->GetDlgItem(1001).IsShown());
}

// Visits all four modes, the serial assistant twice, and compares the rectangle after the way back
// to ISP, the mode the dialog starts in.
TEST_F(MainDialogTest, SwitchingModesNeverMovesOrResizesTheWindow) {
  const ui::Rect start = dlg->GetWindowRect();
  for (int id : {ID_MODE_WRITER, ID_MODE_TOUCH_DEBUG, ID_MODE_SERIAL_ASSISTANT, ID_MODE_ISP, ID_MODE_SERIAL_ASSISTANT,
                 ID_MODE_ISP})
    ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, id));
  EXPECT_EQ(dlg->GetWindowRect(), start);
}

struct BusyRow {
  bool busy;
  bool readBack;
  bool portOpen;
};

// Calls the two UI switches directly, without a flash operation. The rows alternate between busy
// and idle on one dialog, so each call has to undo what the one before it did.
TEST_F(MainDialogTest, BusyAndIdleStates) {
  const BusyRow rows[] = {{true, false, false}, {false, false, false}, {true, true, true}, {false, true, true}};
  for (const BusyRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << "busy " << r.busy << " readBack " << r.readBack << " open " << r.portOpen);
    // The read-back and port flags must be set before the switch, because the button states, the
    // icon and the caption checked below depend on them.
    g_readBackValid = r.readBack;
    dlg->m_bPortOpen = r.portOpen;
    if (r.busy)
      dlg->EnterBusyUi();
    else
      dlg->RestoreIdleUi();
    const bool idle = !r.busy;
    // This button follows the read-back flag alone: in the third row it stays enabled although the
    // dialog is busy.
    EXPECT_EQ(dlg->GetDlgItem(1005).IsWindowEnabled(), r.readBack);
    for (int id : {1004, 1006, 1007, 1008, 1009}) EXPECT_EQ(dlg->GetDlgItem(id).IsWindowEnabled(), idle) << id;
    EXPECT_EQ(dlg->GetDlgItem(1010).IsWindowEnabled(), r.busy);
    for (int id : {1034, 1033, 1035, 1038, 1015, 1003, 1040, 1044, 1041, 1063})
      EXPECT_EQ(Isp().GetDlgItem(id).IsWindowEnabled(), idle) << "panel " << id;
    EXPECT_EQ(Isp().GetDlgItem(1036).IsWindowEnabled(), r.busy);
    EXPECT_EQ(Isp().GetDlgItem(1043).GetIcon(), r.portOpen ? 147 : 148);
    EXPECT_EQ(Isp().GetDlgItemText(1044), r.portOpen ? L"关闭串口" : L"打开串口");
  }
}

TEST_F(MainDialogTest, EnterPressesNothing) {
  // Drops anything recorded while the dialog was being created, so that only the key presses
  // count.
  dlg->commands.clear();
  for (ui::Control c : {dlg->GetDlgItem(1004), Isp().GetDlgItem(1033), dlg->GetDlgItem(1001)}) {
    ui::drive::Focus(c);
    ui::drive::PressKey(*dlg, ui::VK_RETURN);
  }
  EXPECT_TRUE(dlg->commands.empty());
  EXPECT_EQ(dlg->GetResult(), 0);
  EXPECT_TRUE(dlg->IsShown());
}

// Enter must be taken by the cell editor and store the text without ending the dialog. Column 10
// is the threshold column of the right-hand group: its title index is 10 - 6 = 4.
TEST_F(MainDialogTest, EnterEndsAThresholdEditOfTheChannelTable) {
  ui::drive::ChooseMenuItem(*dlg, ID_MODE_TOUCH_DEBUG);
  CListCtrlCl& t = dlg->m_touchList;
  t.m_editRow = 3;
  t.m_editColumn = 10;
  ASSERT_TRUE(t.BeginEdit(3, 10, L"", 5));
  ui::drive::TypeText(t, L"1200");  // the editor has the focus
  ui::drive::PressKey(*dlg, ui::VK_RETURN);
  EXPECT_FALSE(t.IsEditing());
  EXPECT_EQ(t.GetItemText(3, 10), L"1200");
  EXPECT_EQ(dlg->GetResult(), 0);
}

// Closing is read from the dialog's result, which stays 0 while nothing has ended it, as the Enter
// tests rely on.
TEST_F(MainDialogTest, EscClosesTheMainWindow) {
  ui::drive::Focus(dlg->GetDlgItem(1001));
  ui::drive::PressKey(*dlg, ui::VK_ESCAPE);
  EXPECT_EQ(dlg->GetResult(), ui::IDCANCEL);
}

TEST_F(MainDialogTest, CtrlSWithNothingLoadedAsksForTheFirmware) {
  // The answer has to be registered before the key press, since the box opens while the key is
  // being handled.
  answer.ExpectBox(L"请先加载固件。");
  ui::drive::Focus(dlg->GetDlgItem(1001));
  ui::drive::PressKey(*dlg, 'S', /*ctrl=*/true);
  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.boxes()[0].caption, L"提示");
  // commands is not cleared in this test, so the exact match also requires that nothing was
  // recorded before Ctrl+S.
  EXPECT_EQ(dlg->commands, std::vector<int>{ID_SAVE_IMAGE});
}

TEST_F(MainDialogTest, TouchTableSetUp) {
  CListCtrlCl& t = dlg->m_touchList;
  ASSERT_EQ(t.GetColumnCount(), 11);
  ASSERT_EQ(t.GetItemCount(), 24);
  const wchar_t* titles[] = {L"触摸通道", L"当前值", L"基准值", L"差值", L"门限值", L"     "};
  // The table holds two equal groups of five columns with a spacer at index 5. Column 5 takes the
  // last title, and column 6 starts again at title 0.
  for (int c = 0; c < 11; ++c) EXPECT_EQ(t.GetColumnText(c), titles[c < 6 ? c : c - 6]) << c;
  const int widths[] = {70, 65, 65, 65, 75, 10, 70, 65, 65, 65, 75};
  for (int c = 0; c < 11; ++c) EXPECT_EQ(t.GetColumnWidth(c), widths[c]) << c;
  EXPECT_EQ(t.GetRowHeight(), 24);
  EXPECT_EQ(t.GetTextColor(), 0xFFFF00u);
  const ui::ListTable::HeaderStyle h = t.GetHeaderStyle();
  EXPECT_EQ(h.fixedColumns, 11);
  EXPECT_EQ(h.textColor, 0xFFFFFFu);
  EXPECT_EQ(h.red, 0);
  EXPECT_EQ(h.blue, 255);
  EXPECT_EQ(h.gradientStep, 1);
  EXPECT_EQ(h.fontHeight, 16);
  // A filled table goes back to grey, empty cells.
  t.SetItemText(5, 3, L"123");
  t.SetItemColor(5, 3, ui::RGB(0, 255, 0));
  dlg->ClearTouchTable();
  // Goes over every cell, so the text and colour set above must be gone and no other cell may
  // differ, the spacer column included.
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 11; ++c) {
      EXPECT_EQ(t.GetItemText(r, c), L"") << r << "," << c;
      EXPECT_EQ(t.GetCellBackground(r, c), 0xB2B2B2u) << r << "," << c;
    }
}

struct ScaleRow {
  int dpiX, dpiY;
  double scale;
  int title, subtitle;
};

// The scale moves in steps and is not dpi / 96: 119 still gives 1.0, while 120 gives 1.25. Of the
// mixed pairs, 143x145 counts as 1.5 and 120x119 as 1.0. The font heights stop growing at 1.75, so
// 2.5 still gives 32 and 30.
TEST(UiScale, FromDotsPerInch) {
  const ScaleRow rows[] = {
      {96, 96, 1.0, 20, 20},    {120, 120, 1.25, 24, 24}, {144, 144, 1.5, 30, 28}, {168, 168, 1.75, 32, 30},
      {192, 192, 2.0, 32, 30},  {119, 119, 1.0, 20, 20},  {143, 145, 1.5, 30, 28}, {72, 72, 1.0, 20, 20},
      {120, 119, 1.0, 20, 20},  {0, 0, 1.0, 20, 20},      {240, 240, 2.5, 32, 30},
  };
  for (const ScaleRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.dpiX << "x" << r.dpiY);
    EXPECT_DOUBLE_EQ(UiScaleFromDpi(r.dpiX, r.dpiY), r.scale);
    // Uses the expected scale rather than the computed one, so a wrong scale does not also show up
    // as wrong font heights.
    const TitleFontHeights h = TitleFontHeightsForScale(r.scale);
    EXPECT_EQ(h.title, r.title);
    EXPECT_EQ(h.subtitle, r.subtitle);
  }
}

struct MetricsRow {
  double scale;
  int headerFont, cellFont, row;
  double factor;
  int left, inner, fourth, spacer;  // columns 0 and 6, 1-3 and 7-9, 4 and 10, 5
};

// The metrics are set per scale and are not multiples of the first row: at 1.5 the row height is
// 33, not 24 * 1.5 = 36, and the header factor is back at 1.8 after 2.625 at 1.25.
TEST(UiScale, TouchTableMetricsByScale) {
  const MetricsRow rows[] = {
      {1.0, 16, 16, 24, 1.8, 70, 65, 75, 10},   {1.25, 18, 16, 31, 2.625, 75, 75, 75, 50},
      {1.5, 22, 22, 33, 1.8, 90, 90, 90, 75},   {1.75, 22, 22, 45, 3.15, 122, 105, 105, 115},
      {2.0, 22, 22, 52, 3.6, 140, 120, 120, 132},
  };
  for (const MetricsRow& r : rows) {
    SCOPED_TRACE(r.scale);
    const TouchTableMetrics m = TouchTableMetricsForScale(r.scale);
    EXPECT_EQ(m.headerFontHeight, r.headerFont);
    EXPECT_EQ(m.cellFontHeight, r.cellFont);
    EXPECT_EQ(m.rowHeight, r.row);
    // Compared with a tolerance because values such as 1.8 have no exact binary form.
    EXPECT_NEAR(m.headerHeightFactor, r.factor, 1e-9);
    for (int c : {0, 6}) EXPECT_EQ(m.columnWidths[c], r.left);
    for (int c : {1, 2, 3, 7, 8, 9}) EXPECT_EQ(m.columnWidths[c], r.inner);
    for (int c : {4, 10}) EXPECT_EQ(m.columnWidths[c], r.fourth);
    EXPECT_EQ(m.columnWidths[5], r.spacer);
  }
}

TEST_F(MainDialogTest, At144DpiFontsAndRowsFollowTheScale) {
  // The fixture's dialog was created before the dpi was set, so it is dropped and a new one is
  // created at 144 dpi. The expected values are those of the 1.5 rows in the two tables above.
  dlg.reset();
  ui::SetScreenDpiForTesting(144, 144);
  dlg = std::make_unique<SpyDlg>();
  ASSERT_TRUE(dlg->Create(nullptr, false));
  EXPECT_DOUBLE_EQ(g_uiScale, 1.5);
  EXPECT_EQ(g_pTitleFont->height, 30);
  EXPECT_EQ(g_pSubtitleFont->height, 28);
  EXPECT_EQ(g_pTitleFont->weight, 800);
  EXPECT_EQ(g_pTitleFont->face, L"Arial");
  EXPECT_EQ(dlg->m_touchList.GetRowHeight(), 33);
}

}  // namespace
