#pragma once
// The application object and the command line of Flashdesk.
//   Flashdesk                       main window
//   Flashdesk load -t MODEL FILE    command-line programming dialog; exit code 0 when its last press programmed
//                                   the chip, else 1 (no press, or the last one failed)
//   Flashdesk verify|erase ...      not supported: one line on stderr, exit code 2
// Options (getopt_long, GNU rules): -t/--target NAME, -l/--log FILE (accepted, unused), -h/--help (trace only).
#include <memory>
#include <string>
#include <vector>

#include "engine/self_update.h"  // kOldProgramName

namespace ui {
class Application;
}

struct CmdLineArgs {
  int mode = 0;  // 0 no verb (main window), 1 load, 2 verify, 3 erase
  std::string target;
  std::string file;
  std::string logfile;
  // Fills the record from a copy of the argument vector (argv[0] the program); getopt's state is reset first.
  void Parse(const std::vector<std::string>& argv);
};

class CFlashdeskApp {
 public:
  CFlashdeskApp();
  ~CFlashdeskApp();
  // The whole life of the program: parses a copy of argv taken before the toolkit sees it, starts the toolkit
  // (unless one runs already), reads the UI language from the profile and runs the dialog the verb asks for.
  // Always false; ExitCode() is the process's exit code.
  bool InitInstance(int& argc, char** argv);
  int ExitCode() const { return exitCode_; }
  unsigned m_dwRestartManagerSupportFlags = 1;  // restart support only

 private:
  std::unique_ptr<ui::Application> uiApp_;
  int exitCode_ = 0;
};

extern CFlashdeskApp theFlashdeskApp;

// The left-over program beside the executable at exePath; "" when exePath is "" (the program's own path is
// unknown: nothing is removed then).
std::string LeftOverProgramPath(const std::string& exePath);

// Program-wide texts built before the first window (their meaning belongs to the device search; the serial
// assistant's texts are in panels/uart_assistant_state.h).
extern std::wstring g_hidInterfacePath;
extern std::wstring g_hidMatchedPath;
