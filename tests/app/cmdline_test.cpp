// Command-line parsing: a table of argument vectors through getopt_long's GNU rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/flashdesk_app.h"
#include "platform/debug.h"
#include "tests/support/debug_capture.h"

namespace {

// One argument vector with the state expected after Parse. The name also becomes the test's name,
// so it must stay unique once punctuation has turned into underscores.
struct Case {
  const char* name;
  std::vector<std::string> argv;
  bool posixlyCorrect;
  // 1 for load, 2 for verify, 3 for erase, 0 when the first argument is none of these exact words.
  int mode;
  const char* target;
  const char* file;
  const char* logfile;
  bool usage;  // the trace "usage" was written
};

const Case kCases[] = {
    {"no arguments", {"Flashdesk"}, false, 0, "", "", "", false},
    {"load target file", {"Flashdesk", "load", "-t", "PX10A", "a.hex"}, false, 1, "PX10A", "a.hex", "", false},
    {"file before option is permuted", {"Flashdesk", "load", "a.hex", "-t", "PX10A"}, false, 1, "PX10A", "a.hex", "",
     false},
    {"POSIXLY_CORRECT stops at the file", {"Flashdesk", "load", "a.hex", "-t", "PX10A"}, true, 1, "", "a.hex", "",
     false},
    {"permuting again after POSIXLY_CORRECT", {"Flashdesk", "load", "a.hex", "-t", "X"}, false, 1, "X", "a.hex", "",
     false},
    {"load without file", {"Flashdesk", "load", "-t", "PX10A"}, false, 1, "PX10A", "", "", false},
    {"upper-case verb is no verb", {"Flashdesk", "LOAD", "-t", "N", "f.bin"}, false, 0, "N", "f.bin", "", false},
    {"verify", {"Flashdesk", "verify", "f.bin"}, false, 2, "", "f.bin", "", false},
    {"erase", {"Flashdesk", "erase"}, false, 3, "", "", "", false},
    {"lone -h stands in the program-name slot", {"Flashdesk", "-h"}, false, 0, "", "", "", false},
    {"file alone opens the main window", {"Flashdesk", "/tmp/x.hex"}, false, 0, "", "", "", false},
    {"help is only traced", {"Flashdesk", "load", "--help", "-t", "N", "f"}, false, 1, "N", "f", "", true},
    {"long options with = and a separate value",
     {"Flashdesk", "load", "--target=PX11", "--log", "run.log", "f.hex"}, false, 1, "PX11", "f.hex", "run.log",
     false},
    {"unique prefix of a long option", {"Flashdesk", "load", "--tar", "PX11", "f.hex"}, false, 1, "PX11", "f.hex", "",
     false},
    {"attached short value", {"Flashdesk", "load", "-tPX11", "-lx.log", "f.hex"}, false, 1, "PX11", "f.hex", "x.log",
     false},
    {"missing value", {"Flashdesk", "load", "-t"}, false, 1, "", "", "", true},
    {"missing long value", {"Flashdesk", "load", "f.hex", "--log"}, false, 1, "", "f.hex", "", true},
    {"unknown option", {"Flashdesk", "load", "-x", "f.hex"}, false, 1, "", "f.hex", "", true},
    {"-- ends the options", {"Flashdesk", "load", "--", "-t", "N"}, false, 1, "", "-t", "", false},
    {"only the first non-option is the file", {"Flashdesk", "load", "a.hex", "b.hex", "-t", "N"}, false, 1, "N",
     "a.hex", "", false},
    {"last -t wins", {"Flashdesk", "load", "-t", "A", "-t", "B", "f"}, false, 1, "B", "f", "", false},
};

class CmdLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CmdLineTest, Parses) {
  const Case& c = GetParam();
  // Set or cleared for each row, since a value inherited from the environment would stop the scan
  // at a.hex and leave the target empty in the permuting rows.
  if (c.posixlyCorrect)
    setenv("POSIXLY_CORRECT", "1", 1);
  else
    unsetenv("POSIXLY_CORRECT");
  std::string trace;
  test::ScopedDebugCapture old([&](const std::string& t) { trace += t; });
  CmdLineArgs args;
  // A leftover value shows that Parse resets the field: the erase row expects an empty target.
  args.target = "stale";
  args.Parse(c.argv);
  old.Restore();
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(args.mode, c.mode);
  EXPECT_EQ(args.target, c.target);
  EXPECT_EQ(args.file, c.file);
  EXPECT_EQ(args.logfile, c.logfile);
  // Compares presence with the flag, so rows without a usage trace also fail if one appears.
  EXPECT_EQ(trace.find("usage") != std::string::npos, c.usage) << trace;
  // The count includes the program name: Flashdesk erase must trace __argc=2.
  EXPECT_NE(trace.find("__argc=" + std::to_string(c.argv.size())), std::string::npos);
}

// GoogleTest accepts only letters, digits and underscores here, so "-- ends the options" becomes
// "___ends_the_options".
INSTANTIATE_TEST_SUITE_P(Table, CmdLineTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// The file stands before -t, so parsing has to permute; getopt_long does that by reordering the
// array it is given, which must not show in the caller's vector.
TEST(CmdLine, TheCallersVectorIsLeftAsItWas) {
  const std::vector<std::string> argv{"Flashdesk", "load", "a.hex", "-t", "N"};
  const auto copy = argv;
  CmdLineArgs args;
  args.Parse(argv);
  EXPECT_EQ(argv, copy);
}

}  // namespace
