// The mode commands sit on the menu bar itself: their update handler greys them while an online worker drives
// the programmer, and they come back once it has ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/flashdesk_dlg.h"
#include "engine/isp_state.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"

namespace window_test {
namespace {

const int kModeCommands[] = {ID_MODE_ISP, ID_MODE_WRITER, ID_MODE_TOUCH_DEBUG, ID_MODE_SERIAL_ASSISTANT};

// An online worker that blocks until released (also when the test fails half way).
class HeldWorker {
 public:
  explicit HeldWorker(UsbRunControl& control) : control_(control) {
    started_ = control_.Start([this] {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return released_; });
    });
  }
  ~HeldWorker() { Release(); }
  bool started() const { return started_; }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    control_.WaitIdle();
  }

 private:
  UsbRunControl& control_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool started_ = false;
};

TEST(ModeMenuBar, ModeCommandsAreGreyedWhileAnOnlineWorkerRuns) {
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  for (int id : kModeCommands) EXPECT_TRUE(ui::drive::MenuItemState(d, id).enabled) << id;
  const bool storeEnabled = ui::drive::MenuItemState(d, ID_FIRMWARE_MANAGER).enabled;
  {
    HeldWorker worker(d.m_updataModeDlg.m_usbRun);
    ASSERT_TRUE(worker.started());
    for (int id : kModeCommands) {
      EXPECT_FALSE(ui::drive::MenuItemState(d, id).enabled) << id;
      EXPECT_FALSE(ui::drive::ChooseMenuItem(d, id)) << id;
    }
    EXPECT_EQ(g_currentMode, MODE_ISP);
    EXPECT_EQ(ui::drive::MenuItemState(d, ID_FIRMWARE_MANAGER).enabled, storeEnabled) << "a handler that sets nothing";
  }
  for (int id : kModeCommands) EXPECT_TRUE(ui::drive::MenuItemState(d, id).enabled) << id;
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MODE_WRITER));
  EXPECT_EQ(g_currentMode, MODE_WRITER);
}

}  // namespace
}  // namespace window_test
