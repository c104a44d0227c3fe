// The program started where it cannot open its window: one clear line and exit status 1, never Qt's abort;
// the commands that need no window keep working without a display.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/answerer.h"

namespace {

struct ProgramRun {
  int status = -1;  // exit status, -1 when killed by a signal
  std::vector<std::string> lines;
};

// Runs the program with env (prefixed to its command line) and args, stderr and stdout together.
ProgramRun RunProgram(const std::string& env, const std::string& args) {
  test::TempHome home;
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM FLASHDESK_HOME=" + home.path() +
                          " " + env + " timeout 20 " + FLASHDESK_EXE + " " + args + " 2>&1";
  ProgramRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    r.lines.push_back(line);
  }
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Headless, WithoutAWindowTheProgramSaysWhyInOneLineAndExits1) {
  struct Row {
    const char* what;
    std::string env, args;
    std::string line;  // the start of the one line
  };
  const std::vector<Row> rows = {
      {"no display", "", "", "Flashdesk: the window cannot be opened: "},
      {"a platform Qt does not have", "", "-platform nonexistent",
       "Flashdesk: the window cannot be opened: Could not find the Qt platform plugin \"nonexistent\""},
      {"a platform Qt does not have, with a display set", "QT_QPA_PLATFORM=offscreen", "-platform nonexistent",
       "Flashdesk: the window cannot be opened: Could not find the Qt platform plugin \"nonexistent\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProgramRun r = RunProgram(row.env, row.args);
    EXPECT_EQ(r.status, 1) << "killed (an abort) or another status";
    ASSERT_EQ(r.lines.size(), 1u) << testing::PrintToString(r.lines);
    EXPECT_EQ(r.lines[0].rfind(row.line, 0), 0u) << r.lines[0];
  }
}

TEST(Headless, VerifyAndEraseNeedNoDisplay) {
  for (const char* verb : {"verify", "erase"}) {
    SCOPED_TRACE(verb);
    const ProgramRun r = RunProgram("", verb);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.lines.size(), 1u) << testing::PrintToString(r.lines);
    EXPECT_NE(r.lines[0].find("is not supported"), std::string::npos) << r.lines[0];
  }
}

}  // namespace
