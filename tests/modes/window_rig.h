#pragma once
// The main window under the offscreen platform, for the tests of the modes, the menus, the ISP panel and the
// serial settings dialog: a fresh config folder (with the COM port map given), the simulated programmer bus
// empty unless a programmer is plugged, no device events, the program-wide state at rest, and the operation log
// read back as lines with their colours.
#include <memory>
#include <string>
#include <vector>

#include "app/flashdesk_dlg.h"
#include "platform/lang.h"
#include "tests/sim/programmer/sim_programmer.h"
#include "tests/support/answerer.h"

namespace window_test {

struct LogLine {
  std::wstring text;  // without the time stamp
  bool red = false;
  bool operator==(const LogLine&) const = default;
};
void PrintTo(const LogLine& line, std::ostream* os);

struct RigOptions {
  platform::LangId lang = platform::kLangChinese;
  std::string comPortMap;         // text of com_ports.map ("COM7=/dev/pts/3\n...")
  bool programmerPlugged = false;  // a simulated programmer on the bus before the window starts
};

inline RigOptions Options(platform::LangId lang, std::string comPortMap = "", bool programmerPlugged = false) {
  RigOptions o;
  o.lang = lang;
  o.comPortMap = std::move(comPortMap);
  o.programmerPlugged = programmerPlugged;
  return o;
}

class WindowRig {
 public:
  explicit WindowRig(RigOptions options = {});
  ~WindowRig();
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;

  // Builds the main window (again, after CloseWindow: a restart with the same config folder).
  void OpenWindow();
  void CloseWindow();

  std::vector<LogLine> Log() const;
  bool LogHas(const std::wstring& text, bool red) const;
  // Rewrites com_ports.map.
  void WriteComPortMap(const std::string& text) const;
  // Runs the toolkit's event loop until done() or timeoutMs passed; false on the timeout.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs);

  CFlashdeskDlg& dlg() { return *dlg_; }
  ui::Window& isp() { return dlg_->m_updataModeDlg; }

  test::TempHome home;
  test::Answerer answer;
  std::shared_ptr<sim::SimProgrammer> programmer;  // on the bus when programmerPlugged

 private:
  RigOptions options_;
  std::unique_ptr<CFlashdeskDlg> dlg_;
};

// Resets the program-wide state a window test may have changed.
void ResetProgramState();

}  // namespace window_test
