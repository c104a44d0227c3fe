/*
 * Exercises the log and receive views on real dialog controls: line stamps, colours, text limits,
 * context menus, the clipboard, keys and links. The fixture creates a dialog and attaches the log
 * view to one of its controls; tests of the receive view attach a second one to the same dialog.
 * Text goes in either directly or through a printf-style helper that uses up the global colour
 * flag, and is read back as plain text or as coloured runs. Menus, font choice and opened links
 * are answered or recorded by test hooks, so nothing waits for a user.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTextEdit>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/operation_log.h"
#include "app/rich_edit_ctrl_ex.h"
#include "platform/lang.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/rich_edit_editing.h"
#include "platform/ui/testing.h"
#include "tests/support/answerer.h"

namespace {

// Both controls belong to the dialog template below, so they exist only once the dialog has been
// created.
constexpr int kLogId = 1037;
constexpr int kRxId = 1069;
constexpr int kMainTemplate = 102;

// The attribute sits on a separate declaration because GCC does not accept it after the declarator
// of a definition. It makes the compiler check the arguments from the third on against the format,
// which is the second.
void LogTo(CRichEditCtrlEx& view, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTo(CRichEditCtrlEx& view, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLogPrintf(view, format, args);
  va_end(args);
}

class LogView : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, since every dialog needs the Qt services in
  // place.
  static void SetUpTestSuite() { ui::InstallQtServices(); }
  void SetUp() override {
    platform::SetThreadUILanguage(platform::kLangEnglish);
    ASSERT_TRUE(dlg_.Create(nullptr, true));
    // Attaching works only after Create, when the control exists; the IsNull check below confirms
    // that it was found.
    log_.SubclassDlgItem(kLogId, &dlg_);
    log_.SetReadOnly(true);
    log_.SetMode(2);
    ASSERT_FALSE(log_.IsNull());
  }
  void TearDown() override {
    // The menu tests install lambdas that hold references to their own locals, which are gone by
    // now, so the hook must not outlive the test.
    ui::drive::SetPopupMenuAnswer(nullptr);
    dlg_.DestroyWindow();
    platform::SetThreadUILanguage(platform::kLangChinese);
    g_logLineColor = 0;
  }
  // The view's lines ("\n" separated, last empty one dropped) with their stamps removed.
  std::vector<std::wstring> Lines() {
    std::vector<std::wstring> lines;
    std::wstring text = log_.GetText(), line;
    for (wchar_t c : text) {
      if (c == L'\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    // Only an unfinished last line is added here. Blank lines inside the text were already kept by
    // the loop.
    if (!line.empty()) lines.push_back(line);
    for (auto& l : lines) {
      // Unlike a plain length test, the anchored pattern also strips a line that is nothing but a
      // stamp, leaving an empty string for a blank log line.
      static const std::wregex stamp(LR"(^\[\d\d:\d\d:\d\d\])");
      if (std::regex_search(l, stamp)) l = l.substr(10);
    }
    return lines;
  }
  test::Answerer answer_;
  test::TempHome home_;
  ui::Dialog dlg_{kMainTemplate};
  CRichEditCtrlEx log_;
};

TEST(TimeStamp, FormatsLocalTime) {
  const char* old = std::getenv("TZ");
  // A copy is kept because setenv may invalidate the pointer that getenv returned; afterwards the
  // old pointer only tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(L"[09:05:07]", FormatTimeStamp(9 * 3600 + 5 * 60 + 7));
  // The last second of day 365, so hours, minutes and seconds are all at their maximum.
  EXPECT_EQ(L"[23:59:59]", FormatTimeStamp(86400 * 365 - 1));
  EXPECT_EQ(L"", FormatTimeStamp(INT64_MAX));  // no local time for it
  // An unset TZ is not the same as an empty one, so it is removed again instead of being set to
  // "".
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(LogView, LineHasStampTextAndLineBreak) {
  // Taken before the line is written, and only the hour is compared, so a second or minute passing
  // in between does no harm.
  const std::time_t before = std::time(nullptr);
  log_.AppendLogLine(L"--> hello", kLogColorNormal);
  const std::wstring text = log_.GetText();
  const std::wregex line(LR"(^\[(\d\d):(\d\d):(\d\d)\]--> hello\n$)");
  std::wsmatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << platform::WideToUtf8(text);
  std::tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(local.tm_hour, std::stoi(m[1].str()));
  const auto runs = log_.GetRuns();
  // One run for the whole line: the stamp has the same colour as the text.
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(0x408000u, runs[0].color);
}

TEST_F(LogView, OneShotColourFlag) {
  LogTo(log_, "--> first %d", 1);
  g_logLineColor = 1;
  LogTo(log_, "--> error %s", "here");
  EXPECT_EQ(0, g_logLineColor);
  LogTo(log_, "--> green again");
  g_logLineColor = 2;
  LogTo(log_, "--> never shown");
  EXPECT_EQ(0, g_logLineColor);
  // A negative flag hides the line just as 2 does, and is used up in the same way.
  g_logLineColor = -1;
  LogTo(log_, "--> never shown either");
  EXPECT_EQ(0, g_logLineColor);
  // Empty text still produces a stamped line, which Lines() returns as "".
  LogTo(log_, "%s", "");
  // The view adds its own break to the one in the text, so an empty line without a stamp follows;
  // it is the last entry expected below.
  LogTo(log_, "ends in a break\n");

  EXPECT_EQ((std::vector<std::wstring>{L"--> first 1", L"--> error here", L"--> green again", L"",
                                       L"ends in a break", L""}),
            Lines());
  // Colours line by line: green, red, then green.
  const auto runs = log_.GetRuns();
  // A lower bound only: the later lines are green too, and how they are divided into runs is not
  // fixed here.
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(kLogColorNormal, runs[0].color);
  EXPECT_NE(std::wstring::npos, runs[0].text.find(L"--> first 1"));
  EXPECT_EQ(kLogColorError, runs[1].color);
  EXPECT_NE(std::wstring::npos, runs[1].text.find(L"--> error here"));
  EXPECT_EQ(std::wstring::npos, runs[1].text.find(L"green"));
  EXPECT_EQ(kLogColorNormal, runs[2].color);
  EXPECT_NE(std::wstring::npos, runs[2].text.find(L"--> green again"));
}

TEST_F(LogView, LongArgumentIsCutAt2047Characters) {
  const std::string arg(3000, 'x');
  LogTo(log_, "--> %s!", arg.c_str());
  const auto lines = Lines();
  ASSERT_EQ(1u, lines.size());
  // The limit covers the whole formatted line: 4 characters of "--> " plus 2043 of the argument
  // make 2047, and the "!" is lost.
  EXPECT_EQ(L"--> " + std::wstring(2043, L'x'), lines[0]);

  // A multi-byte character that does not fit whole is dropped, not broken.
  log_.Clear();
  const std::string pad(2045, 'y');
  // Two bytes are left after the padding but the character needs three, so the result stops at
  // 2045.
  LogTo(log_, "%s宋", pad.c_str());  // 2045 + 3 bytes
  EXPECT_EQ(std::vector<std::wstring>{std::wstring(2045, L'y')}, Lines());
}

TEST_F(LogView, WorkerLinesKeepTheirColour) {
  // The worker sets the flag on its own thread; the UI thread's line stays green.
  std::thread worker([&] {
    g_logLineColor = 1;
    LogTo(log_, "--> worker failed");
    // The first call used up the worker's flag, so this line is back to the normal colour.
    LogTo(log_, "--> worker goes on");
  });
  worker.join();
  LogTo(log_, "--> ui line");
  ui::ProcessEvents(50);
  const auto runs = log_.GetRuns();
  // Lines are looked up by their text, so the test does not depend on whether the UI line lands
  // before or after the posted ones.
  bool sawWorkerRed = false, sawWorkerGreen = false, sawUiGreen = false;
  for (const auto& r : runs) {
    if (r.text.find(L"worker failed") != std::wstring::npos) sawWorkerRed = r.color == kLogColorError;
    if (r.text.find(L"worker goes on") != std::wstring::npos) sawWorkerGreen = r.color == kLogColorNormal;
    if (r.text.find(L"ui line") != std::wstring::npos) sawUiGreen = r.color == kLogColorNormal;
  }
  EXPECT_TRUE(sawWorkerRed);
  EXPECT_TRUE(sawWorkerGreen);
  EXPECT_TRUE(sawUiGreen);
  EXPECT_EQ(3u, Lines().size());
}

// Flattens a menu into one string per item, separators as "-" and disabled items marked, so that
// order, wording and state are compared at once.
std::vector<std::wstring> Captions(const ui::Menu& menu) {
  std::vector<std::wstring> out;
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const auto& item = menu.GetItem(i);
    out.push_back(item.separator ? L"-" : item.text + (item.enabled ? L"" : L" (grey)"));
  }
  return out;
}

TEST_F(LogView, ReadOnlyContextMenu) {
  log_.AppendLogLine(L"some text", kLogColorNormal);
  std::vector<std::wstring> seen;
  int choice = 0;
  // Stands in for the user: it receives the menu that would pop up and returns the chosen command,
  // 0 for none. Both locals are captured by reference, so setting choice later changes the next
  // answer.
  ui::drive::SetPopupMenuAnswer([&](const ui::Menu& m) {
    seen = Captions(m);
    return choice;
  });
  log_.OnContextMenu({10, 10});
  EXPECT_EQ((std::vector<std::wstring>{L"&Copy (grey)", L"Select &All", L"-", L"&Empty"}), seen);

  choice = CRichEditCtrlEx::kSelectAll;
  log_.OnContextMenu({10, 10});
  EXPECT_TRUE(log_.HasSelection());
  // The captions are taken before the command runs. Copy shows as enabled here because the
  // previous command had already selected the text.
  choice = CRichEditCtrlEx::kCopy;
  log_.OnContextMenu({10, 10});
  EXPECT_EQ((std::vector<std::wstring>{L"&Copy", L"Select &All", L"-", L"&Empty"}), seen);
  EXPECT_NE(std::wstring::npos, ui::GetClipboardText().find(L"some text"));

  choice = CRichEditCtrlEx::kEmpty;
  log_.OnContextMenu({10, 10});
  EXPECT_EQ(L"", log_.GetText());

  platform::SetThreadUILanguage(platform::kLangChinese);
  choice = 0;
  // Emptying the view removed the selection, so Copy is grey again. The captions follow the
  // language in force when the menu opens, without creating the view anew.
  log_.OnContextMenu({10, 10});
  EXPECT_EQ((std::vector<std::wstring>{L"复制(&C) (grey)", L"全部选择(&A)", L"-", L"清屏(&E)"}), seen);
}

TEST_F(LogView, EditableModeMenu) {
  CRichEditCtrlEx rx;
  rx.SubclassDlgItem(kRxId, &dlg_);
  std::vector<std::wstring> seen;
  ui::drive::SetPopupMenuAnswer([&](const ui::Menu& m) {
    seen = Captions(m);
    return 0;
  });
  // Paste is grey only while the clipboard has no text, so leftovers from another test are cleared
  // first.
  ui::SetClipboardText(L"");
  rx.OnContextMenu({5, 5});
  EXPECT_EQ((std::vector<std::wstring>{L"&Undo (grey)", L"-", L"Cu&t (grey)", L"&Copy (grey)", L"&Paste (grey)", L"-",
                                       L"Select &All", L"-", L"&Font..."}),
            seen);
  platform::SetThreadUILanguage(platform::kLangChinese);
  rx.OnContextMenu({5, 5});
  platform::SetThreadUILanguage(platform::kLangEnglish);
  EXPECT_EQ((std::vector<std::wstring>{L"撤销(&U) (grey)", L"-", L"剪切(&X) (grey)", L"复制(&C) (grey)",
                                       L"粘贴(&P) (grey)", L"-", L"全部选择(&A)", L"-", L"字体选择(&F)"}),
            seen);
  // Paste (Ctrl+V or command 104) inserts the clipboard as plain text.
  ui::SetClipboardText(L"pasted");
  rx.OnContextMenu({5, 5});
  // Index 4 counts the separator: Undo, separator, Cut, Copy, Paste.
  EXPECT_EQ(L"&Paste", seen[4]);
  rx.OnMenuCommand(CRichEditCtrlEx::kPaste);
  EXPECT_EQ(L"pasted", rx.GetText());
  // The result true means that the view handled the key itself. The caret stands behind the first
  // paste, so the second one is appended.
  EXPECT_TRUE(rx.PreTranslateKey(ui::KeyEvent{'V', true}));
  EXPECT_EQ(L"pastedpasted", rx.GetText());
  // Cut and undo.
  rx.OnMenuCommand(CRichEditCtrlEx::kSelectAll);
  rx.OnMenuCommand(CRichEditCtrlEx::kCut);
  EXPECT_EQ(L"", rx.GetText());
  EXPECT_EQ(L"pastedpasted", ui::GetClipboardText());
  rx.OnContextMenu({5, 5});
  EXPECT_EQ(L"&Undo", seen[0]);
  rx.OnMenuCommand(CRichEditCtrlEx::kUndo);
  EXPECT_EQ(L"pastedpasted", rx.GetText());
  // The font command takes the dialog's choice as the default font.
  ui::SetFontDialogAnswer([](ui::Font& f, ui::Color&) {
    f.face = L"Arial";
    return true;
  });
  rx.OnMenuCommand(CRichEditCtrlEx::kFont);
  // TearDown resets the popup hook but not this one, so it is removed right after use.
  ui::SetFontDialogAnswer(nullptr);
  ui::Font font;
  ui::Color color = 0;
  ui::RichEditGetDefaultFormat(rx, font, color);
  EXPECT_FALSE(font.face.empty());
}

TEST_F(LogView, ReadOnlyViewIgnoresTypingAndPaste) {
  log_.AppendLogLine(L"kept", kLogColorNormal);
  const std::wstring before = log_.GetText();
  ui::SetClipboardText(L"pasted");
  ui::drive::Focus(log_);
  // A read-only view does not take the key, so it is left to normal handling; the next line sends
  // the same key through the dialog.
  EXPECT_FALSE(log_.PreTranslateKey(ui::KeyEvent{'V', true}));
  ui::drive::PressKey(dlg_, 'V', true);
  // Focus is set again because the key before may have moved it.
  ui::drive::Focus(log_);
  ui::drive::PressKey(dlg_, 'A');
  EXPECT_EQ(before, log_.GetText());
  EXPECT_FALSE(log_.HasFocus());  // the typed character moved the focus on
}

TEST_F(LogView, LinkClickOpensItAndKeepsTheSelection) {
  log_.AppendLogLine(L"see https://example.org/doc now", kLogColorNormal);
  log_.AppendLogLine(L"file:///etc/passwd is no link", kLogColorNormal);
  auto* view = dynamic_cast<QTextEdit*>(dlg_.FindControlWidget(kLogId));
  ASSERT_NE(nullptr, view);
  view->resize(600, 200);
  QTextCursor c(view->document());
  const int at = view->toPlainText().indexOf(QStringLiteral("example.org"));
  ASSERT_GE(at, 0);
  c.setPosition(at);
  // The point lies just right of the caret position before "example.org", inside the link and not
  // at its edge.
  const QPoint p = view->cursorRect(c).center() + QPoint(2, 0);
  QTextCursor sel(view->document());
  sel.setPosition(0);
  sel.setPosition(3, QTextCursor::KeepAnchor);
  view->setTextCursor(sel);
  // The events go to the viewport because a QTextEdit receives its mouse input there. Press and
  // release at the same point make up a click.
  QMouseEvent press(QEvent::MouseButtonPress, p, view->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, view->viewport()->mapToGlobal(p), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &release);
  EXPECT_EQ((std::vector<std::string>{"https://example.org/doc"}), answer_.shellOpens());
  // An ordinary press would move the caret and drop the selection; after a click on a link,
  // characters 0 to 3 must still be selected.
  EXPECT_EQ(0, view->textCursor().selectionStart());
  EXPECT_EQ(3, view->textCursor().selectionEnd());
}

TEST_F(LogView, ReceiveViewTextIsPlainAndColoured) {
  CRichEditCtrlEx rx;
  rx.SubclassDlgItem(kRxId, &dlg_);
  rx.SetMode(2);
  rx.AppendText(L"AA 55 ", ui::RGB(0, 0, 255));
  rx.AppendText(L"0D", ui::RGB(255, 0, 0));
  // Appended text gets neither stamp nor line break, so the two pieces join directly.
  EXPECT_EQ(L"AA 55 0D", rx.GetText());
  // The global format keeps the colour of the last append.
  EXPECT_EQ(ui::RGB(255, 0, 0), g_rxCharFormat.color);
  const auto runs = rx.GetRuns();
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(ui::RGB(0, 0, 255), runs[0].color);
  EXPECT_EQ(ui::RGB(255, 0, 0), runs[1].color);
}

TEST(Checksum, ClipboardText) {
  // Eight upper-case hex digits without a prefix, padded with zeros on the left.
  EXPECT_EQ(L"000012AB", ChecksumClipboardText(0x12ab));
  EXPECT_EQ(L"DEADBEEF", ChecksumClipboardText(0xdeadbeef));
  EXPECT_EQ(L"00000000", ChecksumClipboardText(0));
}

}  // namespace
