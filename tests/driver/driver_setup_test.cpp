// The setup dialog, run by the library inside the host's Qt application and driven here through Qt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

#include "tests/driver/driver_host.h"

namespace host {
namespace {

// Runs fn on the first modal window that appears (while the library's modal loop runs).
void WhenModal(std::function<void(QWidget*)> fn) {
  // A timer is needed because DllUv3Daz returns only after the dialog closes, so code after that
  // call cannot reach the dialog. Call this before opening it, and keep whatever fn captures by
  // reference alive until the dialog is done. With no modal window the timer keeps polling and
  // would take the next one.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      // Stopped before fn runs, since fn may process events and must not be entered a second time.
      timer->stop();
      timer->deleteLater();
      fn(w);
    }
  });
  timer->start();
}

// Values copied out while the dialog runs, so the test can check them after it has closed. The -1
// defaults remain when a combo box is not found.
struct Seen {
  QString title;
  QStringList ports;
  int portSel = -1;
  int baudSel = -1;
  int baudCount = 0;
  bool baudHidden = false;
  bool baudEnabled = true;
  int hiddenChecks = 0;
};

Seen Inspect(QWidget* dlg) {
  Seen s;
  s.title = dlg->windowTitle();
  auto* port = dlg->findChild<QComboBox*>("1009");
  auto* baud = dlg->findChild<QComboBox*>("1010");
  if (port != nullptr) {
    for (int i = 0; i < port->count(); ++i) s.ports << port->itemText(i);
    s.portSel = port->currentIndex();
  }
  if (baud != nullptr) {
    s.baudSel = baud->currentIndex();
    s.baudCount = baud->count();
    // isHidden reports the widget's own hidden state; isVisible would also be false because of a
    // hidden parent.
    s.baudHidden = baud->isHidden();
    s.baudEnabled = baud->isEnabled();
  }
  // Counts a box only if it exists, is hidden and is disabled, so 3 means that all three ids
  // passed.
  for (const char* id : {"1013", "5001", "5002"}) {
    auto* c = dlg->findChild<QCheckBox*>(id);
    if (c != nullptr && c->isHidden() && !c->isEnabled()) ++s.hiddenChecks;
  }
  return s;
}

class SetupDialogTest : public ::testing::Test {
 protected:
  void SetOptions(const char* text) {
    std::snprintf(block_.options, sizeof block_.options, "%s", text);
    h_.x.EnumUv351(&block_, ENUM_CODE_OPTIONS);
    block_.option_out = out_;
  }
  TempHome home_;
  DriverHost h_;
  AgdiDriverBlock block_{};
  // A marker text: it survives only if the library writes no options.
  char out_[AGDI_OPTION_OUT_MIN] = "unchanged";
};

TEST_F(SetupDialogTest, OkWritesTheChosenPortTheListedBaudAndTheOptions) {
  SetOptions("-S2 -B115200 -O1799");
  Seen seen;
  WhenModal([&](QWidget* dlg) {
    seen = Inspect(dlg);
    // The list starts at COM0, so index 4 is COM4 and OK writes -S4.
    dlg->findChild<QComboBox*>("1009")->setCurrentIndex(4);
    dlg->findChild<QPushButton*>("1")->click();
  });
  EXPECT_EQ(h_.x.DllUv3Daz(DLL_CODE_SETUP, &block_), 1);
  EXPECT_STREQ(out_, "-S4 -B115200 -O1799");
  EXPECT_EQ(seen.title.toStdString(), "Z&K Target Setup");
  ASSERT_EQ(seen.ports.size(), 22);
  EXPECT_EQ(seen.ports.front().toStdString(), "COM0");
  EXPECT_EQ(seen.ports.back().toStdString(), "COM21");
  EXPECT_EQ(seen.portSel, 2);
  EXPECT_EQ(seen.baudSel, 4);
  EXPECT_EQ(seen.baudCount, 9);
  EXPECT_TRUE(seen.baudHidden);
  EXPECT_FALSE(seen.baudEnabled);
  EXPECT_EQ(seen.hiddenChecks, 3);
  // The choice stays for the next run.
  WhenModal([&](QWidget* dlg) {
    seen = Inspect(dlg);
    dlg->findChild<QPushButton*>("2")->click();
  });
  // Options were not set again, so port 4 comes from the earlier OK.
  EXPECT_EQ(h_.x.DllUv3Daz(DLL_CODE_SETUP, &block_), 0);
  EXPECT_EQ(seen.portSel, 4);
}

TEST_F(SetupDialogTest, BaudWithoutAnEntryKeepsEntryThreeAndCancelWritesNothing) {
  SetOptions("-S30");  // baud 1200 is not listed; port 30 is not either
  Seen seen;
  WhenModal([&](QWidget* dlg) {
    seen = Inspect(dlg);
    dlg->findChild<QPushButton*>("2")->click();
  });
  EXPECT_EQ(h_.x.DllUv3Daz(DLL_CODE_SETUP, &block_), 0);
  EXPECT_STREQ(out_, "unchanged");
  // Entry 3 is 57600, which is why the later OK writes -B57600 although the baud in effect was
  // 1200. Port 30 lies outside COM0 to COM21 and falls back to entry 1.
  EXPECT_EQ(seen.baudSel, 3);
  EXPECT_EQ(seen.portSel, 1);
  WhenModal([&](QWidget* dlg) { dlg->findChild<QPushButton*>("1")->click(); });
  EXPECT_EQ(h_.x.DllUv3Daz(DLL_CODE_SETUP, &block_), 1);
  EXPECT_STREQ(out_, "-S1 -B57600 -O1792");
}

}  // namespace
}  // namespace host
