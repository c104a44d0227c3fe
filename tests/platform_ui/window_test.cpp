// The window layer under the offscreen platform: controls from a layout table, MFC notification rules, keys,
// menus, accelerators, timers, posting, drops and tooltips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <atomic>
#include <thread>

#include "platform/lang.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout.h"
#include "platform/ui/testing.h"
#include "platform/virtual_clock.h"
#include "tests/support/answerer.h"

namespace {

using namespace ui;

// These ids tie three places together: the second field of each layout's "dialog" row, the
// registration in SetUp, and the Dialog and Page constructors. A mismatch would leave the window
// without its template.
constexpr int kDlg = 9001;
constexpr int kPage = 9002;

// Fields are separated by tabs: id, kind, x, y, width, height, flags, English text and an optional
// Chinese text, with "-" for an empty field. Row 1001, for instance, becomes an edit at (10, 40)
// of 120 by 22 with a typing limit of 5. A text such as "#102" is looked up as a string resource
// instead of being shown as written.
const char kDlgLayout[] =
    "dialog\t9001\t-\t-\t400\t300\t-\tTest dialog\t测试\n"
    "1000\tbutton\t10\t10\t80\t24\t-\t&OK\t确定\n"
    "1001\tedit\t10\t40\t120\t22\tlimit=5\t-\n"
    "1002\tcombo\t10\t70\t120\t24\tdroplist\t-\n"
    "1003\tcheck\t10\t100\t120\t22\t-\tCheck\t勾选\n"
    "1004\tstatic\t10\t130\t120\t20\tnotify,hidden\t#102\n"
    "1005\ttab\t150\t10\t240\t200\t-\t-\n"
    "1006\tprogress\t10\t270\t380\t12\t-\t-\n"
    "1007\tbutton\t100\t10\t40\t24\tdefault,icon=140\tGo\n"
    "1008\ttable\t150\t220\t240\t40\t-\t-\n";
const char kPageLayout[] =
    "dialog\t9002\t-\t-\t200\t150\t-\t-\n"
    "2000\tbutton\t10\t10\t80\t24\t-\tPage button\n"
    "2001\tedit\t10\t40\t80\t22\t-\t-\n";

// Notification log shared by the dialog and its page, as (control id, code) pairs in order of
// arrival. Tests compare counts before and after an action, so a notification that should not come
// is caught as well as one that is lost.
struct Events {
  std::vector<std::pair<int, int>> notes;
  int count(int id, int code) const {
    int n = 0;
    // The comparison yields 0 or 1, so a note adds to n only if both its id and its code match.
    for (auto& e : notes) n += e.first == id && e.second == code;
    return n;
  }
};

// Child page hosted in the dialog's tab control. It writes its commands into the dialog's log but
// keeps its own key list, which lets a test tell how far a key travelled.
class TestPage : public Page {
 public:
  explicit TestPage(Events& e) : Page(kPage), events(e) {}
  bool OnCommand(int id, int code) override {
    events.notes.push_back({id, code});
    return Page::OnCommand(id, code);
  }
  // Records the key before deciding, so a swallowed Enter still shows up in the page's list.
  // Returning true stops the key here and the dialog never sees it.
  bool PreTranslateKey(const KeyEvent& k) override {
    keys.push_back(k.key);
    return swallowEnter && k.key == VK_RETURN;
  }
  // Held by reference, so the log must outlive the page.
  Events& events;
  std::vector<int> keys;
  bool swallowEnter = false;
};

// Dialog under test: each handler counts or stores what reached it, and the tests read these
// fields afterwards. Handlers are bound by id in the constructor, while the page exists as a
// window only after OnInitDialog has run.
class TestDialog : public Dialog {
 public:
  // The page takes a reference to events, which is valid because events is declared, and so
  // constructed, before page.
  TestDialog() : Dialog(kDlg), page(events) {
    MapCommand(1000, &TestDialog::OnButton);
    MapCommand(1007, &TestDialog::OnGo);
    MapCommand(40000, &TestDialog::OnMenuItem);
    // Item 40001 gets an update handler only, no command handler; the menu test uses it for its
    // enabled and checked state.
    MapUpdate(40001, &TestDialog::OnUpdateItem);
    MapCommandRange(41000, 41010, &TestDialog::OnRange);
    MapMessage(WM_USER + 5, &TestDialog::OnPosted);
  }
  // Runs the base initialisation first, then places the page inside tab control 1005. Tests that
  // use d.page's controls must therefore call Create or DoModal first; the timer and posting tests
  // do without either.
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    page.Create(*this, GetDlgItem(1005));
    page.ShowWindow(true);
    return true;
  }
  // Logs the command before the base class dispatches it to the mapped handlers, so a command with
  // no handler is still counted.
  bool OnCommand(int id, int code) override {
    events.notes.push_back({id, code});
    return Dialog::OnCommand(id, code);
  }
  // The key is logged first, then offered to the accelerator table, and only then can swallowEnter
  // take it. An accelerator thus wins over swallowEnter.
  bool PreTranslateKey(const KeyEvent& k) override {
    keys.push_back(k);
    if (TranslateAccelerator(k)) return true;
    return swallowEnter && k.key == VK_RETURN;
  }
  void OnTimer(unsigned id) override { ticks.push_back(id); }
  void OnDropFiles(const std::vector<std::wstring>& p) override { dropped = p; }
  // Returning false for other ids means this handler supplies no text for them; only 1001 has a
  // tip made on demand.
  bool OnToolTipText(int id, std::wstring& text) override {
    if (id != 1001) return false;
    text = L"tip for 1001";
    return true;
  }
  void OnButton() { ++buttons; }
  void OnGo() { ++go; }
  void OnMenuItem() { ++menuItems; }
  // Reads itemEnabled at the time of the call, so a test can change the flag between two openings
  // of the menu and see the new state.
  void OnUpdateItem(CmdUI& c) {
    c.Enable(itemEnabled);
    c.SetCheck(1);
  }
  void OnRange(int id) { rangeIds.push_back(id); }
  std::intptr_t OnPosted(std::uintptr_t w, std::intptr_t) {
    posted.push_back(static_cast<int>(w));
    return 0;
  }

  // Must stay declared before page: members are constructed in this order and destroyed in
  // reverse, which keeps the page's reference valid for its whole life.
  Events events;
  TestPage page;
  std::vector<KeyEvent> keys;
  std::vector<unsigned> ticks;
  std::vector<std::wstring> dropped;
  std::vector<int> rangeIds, posted;
  int buttons = 0, go = 0, menuItems = 0;
  bool itemEnabled = true;
  bool swallowEnter = false;
};

// Gives each window test the two layouts and an English UI, and afterwards undoes the settings
// that outlive a single test: the modal hook and the thread's language.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQtServices();
    // Registered before the test body runs, so the dialogs built there find their templates by id.
    RegisterLayoutForTesting(kDlg, kDlgLayout);
    RegisterLayoutForTesting(kPage, kPageLayout);
    platform::SetThreadUILanguage(platform::kLangEnglish);
  }
  void TearDown() override {
    // Hooks capture locals of the test by reference; one left installed would refer to dead
    // variables when a later test runs a modal dialog.
    drive::SetModalHook(nullptr);
    platform::SetThreadUILanguage(platform::kLangChinese);
  }
  test::Answerer answer;
};

TEST_F(WindowTest, ControlsFromTheTableAreFoundByIdWithTheirState) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  EXPECT_EQ(d.GetWindowText(), L"Test dialog");
  EXPECT_EQ(d.GetDlgItem(1000).GetWindowText(), L"&OK");
  EXPECT_EQ(d.GetDlgItem(1004).GetWindowText(), L"Tip");  // "#102" in the thread's language
  EXPECT_FALSE(d.GetDlgItem(1004).IsShown());
  EXPECT_TRUE(d.GetDlgItem(1003).IsShown());
  EXPECT_EQ(d.GetDlgItem(1002).GetKind(), Kind::Combo);
  EXPECT_EQ(d.GetDlgItem(1007).GetIcon(), 140);
  EXPECT_TRUE(d.GetDlgItem(4242).IsNull());
  d.GetDlgItem(4242).SetWindowText(L"ignored");  // a missing id is harmless
  // The toolkit object of each control carries its id as its name.
  QWidget* w = d.GetClientWidget()->findChild<QWidget*>(QStringLiteral("1001"));
  ASSERT_NE(w, nullptr);
  // Both ways of finding the control, by object name and by id, must give the same widget.
  EXPECT_EQ(w, d.FindControlWidget(1001));
  EXPECT_EQ(d.GetDlgItem(1001).GetRect(), Rect::FromSize(10, 40, 120, 22));
}

TEST_F(WindowTest, ChineseTemplateTextsFollowTheThreadLanguage) {
  // Overrides the fixture's English before the dialog is built, because the texts are chosen when
  // the window is created.
  platform::SetThreadUILanguage(platform::kLangChinese);
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, false));
  EXPECT_EQ(d.GetWindowText(), L"测试");
  EXPECT_EQ(d.GetDlgItem(1003).GetWindowText(), L"勾选");
  EXPECT_EQ(d.GetDlgItem(1004).GetWindowText(), L"提示");
  EXPECT_EQ(d.page.GetDlgItem(2000).GetWindowText(), L"Page button");  // no Chinese column: same text
}

TEST_F(WindowTest, ProgramChangesDoNotNotifyButUserActionsDo) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  ComboBox combo = d.GetDlgItem(1002);
  combo.AddString(L"a");
  combo.AddString(L"b");
  EXPECT_EQ(combo.GetCurSel(), -1) << "adding items selects nothing";
  combo.SetCurSel(1);
  // Checks the box silently, so the user's click further down has to turn it from 1 to 0.
  d.CheckDlgButton(1003, 1);
  EXPECT_EQ(d.events.count(1002, CBN_SELCHANGE), 0);
  EXPECT_EQ(d.events.count(1003, BN_CLICKED), 0);
  ASSERT_TRUE(drive::SelectByUser(combo, 0));
  EXPECT_EQ(d.events.count(1002, CBN_SELCHANGE), 1);
  EXPECT_EQ(combo.GetCurSel(), 0);
  ASSERT_TRUE(drive::Click(d.GetDlgItem(1003)));
  EXPECT_EQ(d.events.count(1003, BN_CLICKED), 1);
  EXPECT_EQ(d.IsDlgButtonChecked(1003), 0) << "the user's click toggled it";
  // An edit notifies also for text set by the program.
  d.SetDlgItemText(1001, L"12");
  EXPECT_EQ(d.events.count(1001, EN_CHANGE), 1);
}

// Control 1000 is disabled and 1004 is hidden by its layout flag; for both, Click reports false
// and no handler runs. Enabling 1000 again and clicking it shows that the disabled state was what
// blocked it.
TEST_F(WindowTest, DisabledOrHiddenControlsIgnoreClicks) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  d.GetDlgItem(1000).EnableWindow(false);
  EXPECT_FALSE(drive::Click(d.GetDlgItem(1000)));
  EXPECT_FALSE(drive::Click(d.GetDlgItem(1004)));
  EXPECT_EQ(d.buttons, 0);
  d.GetDlgItem(1000).EnableWindow(true);
  EXPECT_TRUE(drive::Click(d.GetDlgItem(1000)));
  EXPECT_EQ(d.buttons, 1);
}

TEST_F(WindowTest, DropDownHookRunsBeforeTheListOpens) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  ASSERT_TRUE(drive::OpenDropDown(d.GetDlgItem(1002)));
  EXPECT_EQ(d.events.count(1002, CBN_DROPDOWN), 1);
  EXPECT_EQ(d.events.count(1002, CBN_SELCHANGE), 0);
}

TEST_F(WindowTest, TypingLimitNeverCutsProgramText) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  d.SetDlgItemText(1001, L"1234567890");
  EXPECT_EQ(d.GetDlgItemText(1001), L"1234567890");
  // Emptied first so that typing starts from no text: of the seven characters typed, the limit of
  // 5 keeps "12345".
  d.SetDlgItemText(1001, L"");
  drive::TypeText(d.GetDlgItem(1001), L"1234567");
  EXPECT_EQ(d.GetDlgItemText(1001), L"12345");
}

// DDX_Text moves value to the edit on creation, hence the "7", and back on UpdateData(true). Text
// that is not wholly a number, such as "4x", makes UpdateData return false and leaves the last
// good value, 42, in place.
TEST_F(WindowTest, DataExchangeOfIntegersRefusesText) {
  struct D : TestDialog {
    int value = 7;
    void DoDataExchange(DataExchange& dx) override { DDX_Text(dx, 1001, value); }
  } d;
  ASSERT_TRUE(d.Create(nullptr, true));
  EXPECT_EQ(d.GetDlgItemText(1001), L"7");
  d.SetDlgItemText(1001, L"42");
  EXPECT_TRUE(d.UpdateData(true));
  EXPECT_EQ(d.value, 42);
  d.SetDlgItemText(1001, L"4x");
  EXPECT_FALSE(d.UpdateData(true));
  EXPECT_EQ(d.value, 42);
}

TEST_F(WindowTest, KeysRunThroughPageThenDialogThenTheDialogRules) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  d.page.GetDlgItem(2001).SetFocus();
  drive::Focus(d.page.GetDlgItem(2001));
  // Enter: the page and the dialog see it; nobody takes it, so the default button (1007) is pressed.
  drive::PressKey(d, VK_RETURN);
  ASSERT_EQ(d.page.keys.size(), 1u);
  ASSERT_EQ(d.keys.size(), 1u);
  EXPECT_EQ(d.keys[0].focusId, 2001);
  EXPECT_EQ(d.go, 1);
  EXPECT_EQ(d.buttons, 0);
  // A page that swallows Enter stops it before the dialog.
  d.page.swallowEnter = true;
  drive::PressKey(d, VK_RETURN);
  // Still one entry from the first Enter: the second was taken by the page and never got to the
  // dialog.
  EXPECT_EQ(d.keys.size(), 1u);
  EXPECT_EQ(d.go, 1);
  // Esc ends the dialog with IDCANCEL.
  drive::PressKey(d, VK_ESCAPE);
  EXPECT_EQ(d.GetResult(), IDCANCEL);
}

TEST_F(WindowTest, ButtonsNeverPressThemselvesOnEnter) {
  TestDialog d;
  // The dialog itself takes Enter here, so neither the focused button 1000 nor the default button
  // 1007 may fire. A result of 0 shows that the dialog was not ended either.
  d.swallowEnter = true;
  ASSERT_TRUE(d.Create(nullptr, true));
  drive::Focus(d.GetDlgItem(1000));
  drive::PressKey(d, VK_RETURN);
  EXPECT_EQ(d.buttons, 0);
  EXPECT_EQ(d.go, 0);
  EXPECT_EQ(d.GetResult(), 0);
}

TEST_F(WindowTest, ModalRunEndsThroughTheHookWithItsResult) {
  TestDialog d;
  bool seen = false;
  // The hook is called while the dialog runs modally, so it can look at the live window; the code
  // it gives to EndDialog is what DoModal returns.
  drive::SetModalHook([&](Dialog& dlg) {
    seen = dlg.IsModal() && dlg.GetDlgItem(1000).IsWindowVisible();
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(d.IsCreated()) << "the widgets go with the modal run";
}

// A top-level window placed partly off the screen (a window larger than the screen, centred; or one moved
// past its right and bottom edges) is shown inside the available area: one that fits keeps its size, a larger
// one is cut to the area and its client, at its full size, scrolls.
TEST_F(WindowTest, TopLevelWindowIsShownInsideTheScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect ar = screen->availableGeometry();
  struct Row {
    const char* what;
    Rect placed;
  };
  // With an available area of 800 by 600 at (0, 0), the centre is (399, 299). The first row then
  // starts at (-401, -301) and measures 1600 by 1200; the second starts at (749, 549) and measures
  // 400 by 300, so it fits in size but not in place.
  const std::vector<Row> rows = {
      {"larger than the screen, centred",
       Rect::FromSize(ar.center().x() - ar.width(), ar.center().y() - ar.height(), 2 * ar.width(), 2 * ar.height())},
      {"fits, but past the right and bottom edges",
       Rect::FromSize(ar.right() - 50, ar.bottom() - 50, ar.width() / 2, ar.height() / 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Moves itself during initialisation, as a program would. The field where has to be set before
    // DoModal, since OnInitDialog reads it.
    struct Placed : TestDialog {
      Rect where;
      bool OnInitDialog() override {
        TestDialog::OnInitDialog();
        MoveWindow(where);
        return true;
      }
    } d;
    d.where = row.placed;
    Rect shown, client;
    drive::SetModalHook([&](Dialog& dlg) {
      const QWidget* on = dlg.GetWidget();  // on the screen: the frame's place, the size without decorations
      shown = Rect::FromSize(on->pos().x(), on->pos().y(), on->width(), on->height());
      client = dlg.GetClientRect();
      EXPECT_EQ(dlg.GetWindowRect().Width(), row.placed.Width()) << "the program sees the whole window";
      dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    // The hook refers to shown, client and row of this pass, so it is removed before they go out
    // of scope.
    drive::SetModalHook(nullptr);
    EXPECT_GE(shown.left, ar.left());
    EXPECT_GE(shown.top, ar.top());
    // QRect::right() is the last pixel inside, left + width - 1, while Rect's right edge lies one
    // past it. An area 800 wide at 0 gives 799 against 800, hence the + 1 here and for the bottom.
    EXPECT_LE(shown.right, ar.right() + 1);
    EXPECT_LE(shown.bottom, ar.bottom() + 1);
    EXPECT_EQ(client.Width(), row.placed.Width()) << "the client keeps its size";
    EXPECT_EQ(client.Height(), row.placed.Height());
    if (row.placed.Width() <= ar.width()) EXPECT_EQ(shown.Width(), row.placed.Width()) << "the size stays";
  }
}

TEST_F(WindowTest, MenusRouteCommandsAndRunUpdateHandlersOnOpening) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  Menu bar;
  bar.AppendItem(40000, L"&Top");
  // The parent menu takes ownership of the popup; pop and sub are plain pointers into it and stay
  // valid only as long as bar does.
  Menu* pop = bar.AppendPopup(L"&More", std::make_unique<Menu>());
  pop->AppendItem(40001, L"Item");
  Menu* sub = pop->AppendPopup(L"Sub", std::make_unique<Menu>());
  sub->AppendItem(41003, L"Ranged");
  d.SetMenu(&bar);
  EXPECT_EQ(drive::MenuBarTexts(d), (std::vector<std::wstring>{L"&Top", L"&More"}));
  EXPECT_TRUE(drive::ChooseMenuItem(d, 40000));
  EXPECT_EQ(d.menuItems, 1);
  // The check mark comes from OnUpdateItem, so seeing it shows that the update handler ran for
  // this query.
  EXPECT_TRUE(drive::MenuItemState(d, 40001).checked);
  d.itemEnabled = false;
  EXPECT_FALSE(drive::ChooseMenuItem(d, 40001)) << "disabled by its update handler when the popup opened";
  // Reaches an item two levels down; 41003 lies within the mapped range 41000 to 41010, and the
  // range handler receives the id itself.
  EXPECT_TRUE(drive::ChooseMenuItem(d, 41003));
  EXPECT_EQ(d.rangeIds, std::vector<int>{41003});
  // bar is declared after d and so is destroyed first; detaching it keeps the dialog from holding
  // a menu that is gone.
  d.SetMenu(nullptr);
}

TEST_F(WindowTest, PopupMenuAnswerAndCommand) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  Menu popup;
  popup.AppendItem(40000, L"one");
  popup.AppendSeparator();
  popup.AppendItem(40001, L"two");
  std::vector<std::wstring> shown;
  // Stands in for the user: it receives the menu about to be shown and returns the id to choose.
  // That id comes back from TrackPopupMenu and also runs the mapped command.
  drive::SetPopupMenuAnswer([&](const Menu& m) {
    for (int i = 0; i < m.GetItemCount(); ++i) shown.push_back(m.GetItem(i).text);
    return 40000;
  });
  EXPECT_EQ(popup.TrackPopupMenu(d, 0, 0, true), 40000);
  EXPECT_EQ(d.menuItems, 1);
  // The separator counts as an item, so two commands and one separator make three.
  EXPECT_EQ(shown.size(), 3u);
  // TearDown resets only the modal hook, so this answer, which captures a local, has to be removed
  // here.
  drive::SetPopupMenuAnswer(nullptr);
}

TEST_F(WindowTest, MenuResourceLoadsInBothLanguagesKeepingBlanks) {
  platform::SetThreadUILanguage(platform::kLangChinese);
  // Texts are fixed in the thread's language at loading, so the menu is loaded again after each
  // language change. The two trailing blanks of the first Chinese item must survive loading.
  auto zh = Menu::Load(186);
  ASSERT_GE(zh->GetItemCount(), 6);
  EXPECT_EQ(zh->GetItem(0).text, L"ISP软件下载  ");
  EXPECT_EQ(zh->GetItem(0).id, 32826);
  const Menu::Item* lang = zh->FindItem(33023);
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(lang->text, L"中文(&Z)");
  platform::SetThreadUILanguage(platform::kLangEnglish);
  auto en = Menu::Load(186);
  EXPECT_EQ(en->GetItem(0).text, L"&ISP");
  ASSERT_NE(en->GetSubMenu(5), nullptr);
  EXPECT_EQ(en->GetItem(5).text, L"&Help");
  EXPECT_EQ(en->GetSubMenu(5)->GetItem(0).text, L"&Language");
  EXPECT_NE(en->FindItem(32997), nullptr);
}

TEST_F(WindowTest, AcceleratorTableSendsItsCommand) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  d.LoadAccelTable(198);
  drive::PressKey(d, 'S', /*ctrl=*/true);
  // An accelerator's command arrives through OnCommand with the code BN_CLICKED, so it is counted
  // just like a button click.
  EXPECT_EQ(d.events.count(33016, BN_CLICKED), 1);
  drive::PressKey(d, 'S');
  EXPECT_EQ(d.events.count(33016, BN_CLICKED), 1) << "S without Ctrl is no accelerator";
}

TEST_F(WindowTest, VirtualTimersDriveOnTimer) {
  TestDialog d;
  platform::VirtualClock clock;
  platform::VirtualTimerHost host(clock);
  d.SetTimerHost(&host);
  d.SetTimer(5, 16);
  // A period of 16 within 50 falls due at 16, 32 and 48, which gives exactly three ticks without
  // any real waiting.
  clock.AdvanceBy(50);
  EXPECT_EQ(d.ticks, (std::vector<unsigned>{5, 5, 5}));
  d.KillTimer(5);
  clock.AdvanceBy(50);
  EXPECT_EQ(d.ticks.size(), 3u);
}

TEST_F(WindowTest, RealTimersTickOnTheEventLoop) {
  TestDialog d;
  d.SetTimer(7, 5);
  // The loop stops after at most 200 rounds, so a timer that never fires fails the test instead of
  // hanging it.
  for (int i = 0; i < 200 && d.ticks.size() < 3; ++i) ProcessEvents(5);
  d.KillTimer(7);
  EXPECT_GE(d.ticks.size(), 3u);
  // Taken after KillTimer, since the loop may end with more than three ticks; from here on the
  // number must not grow.
  const size_t n = d.ticks.size();
  ProcessEvents(30);
  EXPECT_EQ(d.ticks.size(), n);
}

TEST_F(WindowTest, PostMessageFromAWorkerArrivesInOrderAndNotAfterTheWindowIsGone) {
  // Held by pointer so that the window can be destroyed while a message is still waiting in the
  // queue.
  auto d = std::make_unique<TestDialog>();
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) d->PostMessage(WM_USER + 5, static_cast<std::uintptr_t>(i));
  });
  // Joining first means all five posts have been made and the worker no longer uses d before
  // events are processed or the window is destroyed.
  worker.join();
  for (int i = 0; i < 100 && d->posted.size() < 5; ++i) ProcessEvents(2);
  EXPECT_EQ(d->posted, (std::vector<int>{0, 1, 2, 3, 4}));
  d->PostMessage(WM_USER + 5, 9);
  d.reset();
  ProcessEvents(10);  // the queued message finds no window and is dropped
}

TEST_F(WindowTest, DroppedFilesReachTheWindowOnlyWhenAccepted) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  // Sent before DragAcceptFiles, so it must be ignored; the same call afterwards delivers both
  // paths in order.
  drive::DropFiles(d, {L"/tmp/a.hex"});
  EXPECT_TRUE(d.dropped.empty());
  d.DragAcceptFiles(true);
  drive::DropFiles(d, {L"/tmp/a.hex", L"/tmp/b.bin"});
  EXPECT_EQ(d.dropped, (std::vector<std::wstring>{L"/tmp/a.hex", L"/tmp/b.bin"}));
}

TEST_F(WindowTest, OnDemandToolTips) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  d.EnableToolTips(true);
  EXPECT_EQ(drive::ToolTipFor(d, 1001), L"tip for 1001");
  // A tip set on the control needs no handler: OnToolTipText returns false for 1000, yet the fixed
  // text is found.
  d.GetDlgItem(1000).SetToolTip(L"fixed");
  EXPECT_EQ(drive::ToolTipFor(d, 1000), L"fixed");
}

TEST_F(WindowTest, TabsProgressAndTables) {
  TestDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  TabCtrl tab = d.GetDlgItem(1005);
  tab.InsertItem(0, L"one");
  tab.InsertItem(1, L"two");
  EXPECT_EQ(tab.GetItemCount(), 2);
  tab.SetCurSel(1);
  // Selecting a tab from the program is silent, as with the combo box; the user's choice below
  // notifies once.
  EXPECT_EQ(d.events.count(1005, TCN_SELCHANGE), 0);
  drive::SelectByUser(tab, 0);
  EXPECT_EQ(d.events.count(1005, TCN_SELCHANGE), 1);
  const Rect withHeaders = tab.GetDisplayRect();
  // Without headers the page area starts higher, so the top of the display rectangle must become
  // smaller.
  tab.SetHeadersVisible(false);
  EXPECT_LT(tab.GetDisplayRect().top, withHeaders.top);

  ProgressBar p = d.GetDlgItem(1006);
  p.SetRange(0, 100);
  // Positions beyond the range are cut to its end, so 150 becomes 100. The position is then set
  // back to 0 so that one step of 10 gives exactly 10.
  p.SetPos(150);
  EXPECT_EQ(p.GetPos(), 100);
  p.SetPos(0);
  p.SetStep(10);
  p.StepIt();
  EXPECT_EQ(p.GetPos(), 10);

  ListTable t(&d, 1008);
  t.InsertColumn(0, L"A", ListTable::kCenter, 50);
  t.InsertColumn(1, L"B", ListTable::kCenter, 60);
  // InsertItem fills only column 0 of the new row; the other columns are set one by one with
  // SetItemText.
  t.InsertItem(0, L"x");
  t.SetItemText(0, 1, L"y");
  t.SetBkColor(RGB(1, 2, 3));
  // A cell's own background wins over the table's: (0, 1) reports RGB(9, 9, 9), while (0, 0) has
  // none and falls back to RGB(1, 2, 3).
  t.SetCellColors(0, 1, RGB(9, 9, 9), kNoColor);
  EXPECT_EQ(t.GetItemText(0, 0), L"x");
  EXPECT_EQ(t.GetItemText(0, 1), L"y");
  EXPECT_EQ(t.GetCellBackground(0, 0), RGB(1, 2, 3));
  EXPECT_EQ(t.GetCellBackground(0, 1), RGB(9, 9, 9));
  EXPECT_EQ(t.GetColumnWidth(1), 60);
  // The in-place editor carries id 1 and reports its focus loss.
  int lost = 0;
  t.SetEditorFocusLostHandler([&] { ++lost; });
  ASSERT_TRUE(t.BeginEdit(0, 1, L"12", 5));
  EXPECT_TRUE(t.IsEditing());
  EXPECT_EQ(d.GetClientWidget()->findChild<QLineEdit*>(QStringLiteral("1"))->text(), QStringLiteral("12"));
}

TEST_F(WindowTest, RichEditKeepsColouredRuns) {
  // This dialog uses a template of its own, so it has to be registered before D is created with
  // the same id, 9003.
  RegisterLayoutForTesting(9003, "dialog\t9003\t-\t-\t300\t200\t-\t-\n1037\trichedit\t0\t0\t300\t200\t-\t-\n");
  struct D : Dialog {
    D() : Dialog(9003) {}
  } d;
  ASSERT_TRUE(d.Create(nullptr, true));
  RichEdit r(&d, 1037);
  r.AppendText(L"red\r\n", RGB(255, 0, 0));
  r.AppendText(L"green", RGB(0, 128, 64));
  // Line ends are stored as a single "\n", so "\r\n" shrinks by one character; offsets into the
  // appended text do not match offsets into GetText.
  EXPECT_EQ(r.GetText(), L"red\ngreen");
  const auto runs = r.GetRuns();
  ASSERT_EQ(runs.size(), 2u);
  // The line break belongs to the run that was appended with it, not to the next colour.
  EXPECT_EQ(runs[0].text, L"red\n");
  EXPECT_EQ(runs[0].color, RGB(255, 0, 0));
  EXPECT_EQ(runs[1].color, RGB(0, 128, 64));
  EXPECT_EQ(r.GetLineCount(), 2);
  std::wstring clicked;
  r.SetLinkHandler([&](const std::wstring& u) { clicked = u; });
  r.AppendText(L" see https://example.com/x now", 0);
  EXPECT_EQ(r.GetText(), L"red\ngreen see https://example.com/x now");
  r.Clear();
  EXPECT_EQ(r.GetText(), L"");
}

// Uses no fixture, so the language is passed to Get explicitly. "\\#1" is an escaped "#" and stays
// the literal text "#1", whereas "#169" is looked up as a string resource.
TEST(LayoutTable, ParsesItemsFlagsAndTexts) {
  const Layout l = ParseLayout(
      "# comment\n"
      "dialog\t5\t-\t-\t100\t50\tresizable\tCap\t标题\n"
      "10\tedit\t1\t2\t3\t4\thidden,limit=8\t-\n"
      "-1\tstatic\t0\t0\t10\t10\t-\t\\#1\n"
      "11\tbutton\t0\t0\t10\t10\t-\t#169\n"
      "12\tbogus\t0\t0\t1\t1\t-\tx\n"
      "13\tedit\t0\t0\n");
  EXPECT_EQ(l.templateId, 5);
  EXPECT_EQ(l.width, 100);
  EXPECT_TRUE(l.flags.count("resizable"));
  EXPECT_EQ(l.caption.Get(platform::kLangChinese), L"标题");
  // Items 10, -1 and 11 are kept. The unknown kind "bogus" and the row that is too short are left
  // out and reported as the two problems, and parsing goes on past them; the comment row is
  // neither.
  ASSERT_EQ(l.items.size(), 3u);
  EXPECT_TRUE(l.items[0].HasFlag("hidden"));
  EXPECT_EQ(l.items[0].IntValue("limit", 0), 8);
  EXPECT_EQ(l.items[0].rect, Rect::FromSize(1, 2, 3, 4));
  EXPECT_EQ(l.items[1].text.Get(platform::kLangEnglish), L"#1");
  EXPECT_EQ(l.items[2].text.Get(platform::kLangEnglish), L"No File Selected!");
  EXPECT_EQ(l.problems.size(), 2u);
}

TEST(LayoutTable, EveryEmbeddedTableIsClean) {
  const auto problems = LayoutProblems();
  // ADD_FAILURE does not end the test, so one run lists all reported problems.
  for (const auto& p : problems) ADD_FAILURE() << p;
}

}  // namespace
