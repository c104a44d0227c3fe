// Static colours set through the control handle (read back and painted), and the update pass of the commands
// that sit on the menu bar itself, run when the bar is used.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>

#include "platform/lang.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout.h"
#include "platform/ui/menu.h"
#include "platform/ui/testing.h"
#include "tests/support/answerer.h"

namespace {

using namespace ui;

constexpr int kDlg = 9011;
const char kLayout[] =
    "dialog\t9011\t-\t-\t300\t120\t-\tColours\n"
    "1000\tstatic\t10\t10\t200\t30\t-\tTitle\n"
    "1001\tedit\t10\t50\t120\t22\t-\t-\n";

constexpr int kBarCommand = 40100, kPopupCommand = 40101;

class BarDialog : public Dialog {
 public:
  BarDialog() : Dialog(kDlg) {
    MapCommand(kBarCommand, &BarDialog::OnBarCommand);
    MapUpdate(kBarCommand, &BarDialog::OnUpdateBarCommand);
    MapUpdate(kPopupCommand, &BarDialog::OnUpdatePopupCommand);
  }
  void OnBarCommand() { ++commands; }
  void OnUpdateBarCommand(CmdUI& c) {
    ++barUpdates;
    c.Enable(allowed);
  }
  void OnUpdatePopupCommand(CmdUI& c) {
    ++popupUpdates;
    c.Enable(false);
  }
  bool allowed = true;
  int commands = 0, barUpdates = 0, popupUpdates = 0;
};

class BarAndColours : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQtServices();
    RegisterLayoutForTesting(kDlg, kLayout);
    platform::SetThreadUILanguage(platform::kLangEnglish);
  }
  void TearDown() override { platform::SetThreadUILanguage(platform::kLangChinese); }
  test::Answerer answer;
};

TEST_F(BarAndColours, StaticColoursReadBackAndPaintTheLabel) {
  BarDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  Control title = d.GetDlgItem(1000);
  EXPECT_EQ(title.GetTextColor(), kNoColor);
  EXPECT_EQ(title.GetBkColor(), kNoColor);
  title.SetTextColor(RGB(255, 255, 0));
  title.SetBkColor(RGB(125, 125, 255));
  EXPECT_EQ(title.GetTextColor(), RGB(255, 255, 0));
  EXPECT_EQ(title.GetBkColor(), RGB(125, 125, 255));

  auto* label = d.GetWidget()->findChild<QLabel*>(QStringLiteral("1000"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->property("textColor").toUInt(), RGB(255, 255, 0));
  EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 255, 0));
  // The background is painted: a corner pixel (no text there) has the colour.
  const QImage img = label->grab().toImage();
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(125, 125, 255));

  title.SetBkColor(kNoColor);
  title.SetTextColor(kNoColor);
  EXPECT_EQ(title.GetBkColor(), kNoColor);
  EXPECT_FALSE(label->autoFillBackground());
  EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText),
            label->parentWidget()->palette().color(QPalette::Active, QPalette::WindowText));

  Control edit = d.GetDlgItem(1001);
  edit.SetTextColor(RGB(1, 2, 3));
  EXPECT_EQ(edit.GetTextColor(), kNoColor) << "only statics take these colours";
}

QAction* ActionOf(QMenuBar* bar, int id) {
  for (QAction* a : bar->actions())
    if (a->data().toInt() == id) return a;
  return nullptr;
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint at) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST_F(BarAndColours, BarCommandsRunTheirUpdateHandlerWhenTheBarIsUsed) {
  BarDialog d;
  ASSERT_TRUE(d.Create(nullptr, true));
  Menu bar;
  bar.AppendItem(kBarCommand, L"&Go");
  Menu* pop = bar.AppendPopup(L"&More", std::make_unique<Menu>());
  pop->AppendItem(kPopupCommand, L"Item");
  d.SetMenu(&bar);
  auto* qbar = d.GetWidget()->findChild<QMenuBar*>();
  ASSERT_NE(qbar, nullptr);
  QAction* go = ActionOf(qbar, kBarCommand);
  ASSERT_NE(go, nullptr);

  // The pointer entering the bar greys the refused command, on screen and in the menu.
  d.allowed = false;
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(qbar, &enter);
  EXPECT_FALSE(go->isEnabled());
  EXPECT_FALSE(bar.FindItem(kBarCommand)->enabled);
  EXPECT_EQ(d.popupUpdates, 0) << "the bar's pass leaves popup items to their popup";
  EXPECT_TRUE(bar.FindItem(kPopupCommand)->enabled);

  // A click on the command once it is allowed again: the press updates it first, and it runs.
  qbar->resize(qbar->sizeHint().expandedTo(QSize(200, 20)));
  const QPoint at = qbar->actionGeometry(go).center();
  d.allowed = true;
  SendMouse(qbar, QEvent::MouseButtonPress, at);
  EXPECT_TRUE(go->isEnabled());
  SendMouse(qbar, QEvent::MouseButtonRelease, at);
  EXPECT_EQ(d.commands, 1);

  // Refused between two uses of the bar: the press greys it and the click does nothing.
  d.allowed = false;
  SendMouse(qbar, QEvent::MouseButtonPress, at);
  SendMouse(qbar, QEvent::MouseButtonRelease, at);
  EXPECT_EQ(d.commands, 1);
  EXPECT_FALSE(drive::ChooseMenuItem(d, kBarCommand));
  EXPECT_EQ(d.commands, 1);
  d.allowed = true;
  EXPECT_TRUE(drive::MenuItemState(d, kBarCommand).enabled);
  d.SetMenu(nullptr);
}

}  // namespace
