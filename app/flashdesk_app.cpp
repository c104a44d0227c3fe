#include "app/flashdesk_app.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "panels/program_device_dialog.h"
#include "platform/lang.h"
#include "platform/profile.h"
#include "platform/ui/application.h"
#include "platform/ui/types.h"

CFlashdeskApp theFlashdeskApp;

std::wstring g_hidInterfacePath;
std::wstring g_hidMatchedPath;

void CmdLineArgs::Parse(const std::vector<std::string>& argv) {
  mode = 0;
  target.clear();
  file.clear();
  logfile.clear();
  DebugPrintf("__argc=%d __argv[0]=%s\n", static_cast<int>(argv.size()), argv.empty() ? "" : argv[0].c_str());
  if (argv.size() < 2) return;
  if (argv[1] == "load")
    mode = 1;
  else if (argv[1] == "verify")
    mode = 2;
  else if (argv[1] == "erase")
    mode = 3;

  // getopt permutes its vector: work on a private copy, starting at the verb, which stands in the program-name
  // slot and is never parsed.
  std::vector<std::string> storage(argv.begin() + 1, argv.end());
  std::vector<char*> args;
  for (auto& s : storage) args.push_back(s.data());
  args.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());
  static const option kLong[] = {{"target", required_argument, nullptr, 't'},
                                 {"log", required_argument, nullptr, 'l'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  optind = 0;  // a full reset of glibc's getopt (1 would keep state from an earlier parse)
  opterr = 1;
  for (;;) {
    const int c = getopt_long(argc, args.data(), "t:l:h", kLong, nullptr);
    DebugPrintf("c=%d 0x%X\n", c, static_cast<unsigned>(c));
    if (c == -1) break;
    if (c == 'l') {
      DebugPrintf("logfile = %s\n", optarg);
      logfile = optarg;
    } else if (c == 't') {
      DebugPrintf("target = %s\n", optarg);
      target = optarg;
    } else {
      DebugPrintf("usage");
    }
  }
  if (optind < argc) {
    file = args[static_cast<size_t>(optind)];
    DebugPrintf("%s", file.c_str());
  }
}

std::string LeftOverProgramPath(const std::string& exePath) {
  if (exePath.empty()) return "";
  return ModuleDirOf(exePath) + "/" + kOldProgramName;
}

CFlashdeskApp::CFlashdeskApp() = default;
CFlashdeskApp::~CFlashdeskApp() = default;

bool CFlashdeskApp::InitInstance(int& argc, char** argv) {
  CmdLineArgs args;
  args.Parse(std::vector<std::string>(argv, argv + argc));
  exitCode_ = 0;

  if (args.mode == 2 || args.mode == 3) {
    // Accepted and doing nothing; said so, so that no script takes it for a verification.
    std::fprintf(stderr, "Flashdesk: '%s' is not supported; nothing was %s.\n", args.mode == 2 ? "verify" : "erase",
                 args.mode == 2 ? "verified" : "erased");
    exitCode_ = 2;
    return false;
  }

  if (!ui::ApplicationRunning()) uiApp_ = std::make_unique<ui::Application>(argc, argv);
  platform::SetProfileKey("ZEMRIK");
  const int lang = platform::GetProfileInt("General", "LangID", platform::kLangChinese);
  platform::SetThreadUILanguage(static_cast<platform::LangId>(lang));
  ui::LoadToolkitTranslation(lang);  // Qt's own dialogs in the same language
  // Layout tables are written at 96 dpi; windows are built at the screen's scale.
  ui::SetLayoutScale(GetUiScale());

  if (args.mode == 0) {
    const std::string old = LeftOverProgramPath(GetModulePath());
    if (!old.empty() && ::access(old.c_str(), F_OK) == 0) ::unlink(old.c_str());
    auto dlg = std::make_unique<CFlashdeskDlg>();
    dlg->DoModal();
  } else {
    ProgramDeviceDialog dlg(args.target, args.file);
    dlg.DoModal();
    // Scripts read the exit code: success only when the last press programmed the chip.
    exitCode_ = dlg.Programmed() ? 0 : 1;
  }
  uiApp_.reset();
  return false;
}
