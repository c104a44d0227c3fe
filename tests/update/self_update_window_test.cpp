// The self-update as a user meets it: a temporary copy of this test program runs as the program (its real
// start-up and main window, offscreen), chooses "Check for update" in the menu and updates itself from a vsftpd
// on loopback over TLS. The copy answers its message boxes from the environment and records them, with every
// program start and end, in a file that the test reads. A successful update really renames the copy, starts the
// new program (a probe that notes its start) and ends the copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/flashdesk_app.h"
#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "platform/profile.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/ui/testing.h"
#include "tests/support/answerer.h"
#include "tests/support/vsftpd_server.h"
#include "update_files.h"

// POSIX leaves this declaration to the program. Run walks the array to hand the test's environment
// on to the copy.
extern char** environ;
namespace fs = std::filesystem;
using namespace update_test;

namespace {

// The mere presence of this variable sends main down the role path. All three names share the
// prefix FLASHDESK_UPDATE_TEST_, by which Run keeps inherited values out of the copy, so a new
// variable should start with it too.
constexpr char kRoleVar[] = "FLASHDESK_UPDATE_TEST_ROLE";      // "window" or "start"
constexpr char kAnswerVar[] = "FLASHDESK_UPDATE_TEST_ANSWER";  // "yes" or "no" to the question
constexpr char kRecordVar[] = "FLASHDESK_UPDATE_TEST_RECORD";  // file the copy appends its lines to
// Must differ from 0, the code of a copy that ended itself after a successful update; the tests
// tell the two outcomes apart by it.
constexpr int kDialogClosedExit = 3;                            // the copy's exit code when nothing ended it

// ---- inside the copy ----

void Append(const std::string& line) {
  // The stream is a temporary, so the line is flushed and the file closed before Append returns.
  // That matters for the "exit" line, which is written just before the process ends. Without the
  // variable nothing is recorded.
  if (const char* file = std::getenv(kRecordVar)) std::ofstream(file, std::ios::app) << line << "\n";
}

// Answers boxes without showing them; starts and ends the program for real.
class RecordingServices : public platform::Services {
 public:
  explicit RecordingServices(platform::Services* real) : real_(real) {}
  int MessageBox(const platform::MessageBoxRequest& r) override {
    // Tabs separate the fields and a newline ends the line, so ReadRecord takes this for a box
    // only if caption and text contain neither.
    Append("box\t" + std::to_string(r.flags) + "\t" + platform::WideToUtf8(r.caption) + "\t" +
           platform::WideToUtf8(r.text));
    // The mask drops the icon bits, so a yes/no box with a question icon still counts as a
    // question. Other boxes get OK whatever the answer variable says.
    if ((r.flags & platform::MB_TYPEMASK) != platform::MB_YESNO) return platform::IDOK;
    const char* answer = std::getenv(kAnswerVar);
    // A missing variable, or a text other than "yes", declines.
    return answer && std::string(answer) == "yes" ? platform::IDYES : platform::IDNO;
  }
  std::optional<std::wstring> FileDialog(const platform::FileDialogRequest&) override { return std::nullopt; }
  bool ShellOpen(const std::string&) override { return false; }
  bool StartProcess(const std::string& exe, const std::vector<std::string>& args) override {
    // The real start comes first because its outcome is the last field of the line.
    const bool ok = real_->StartProcess(exe, args);
    // Notes where the progress bar stands at the moment of the start; -1 means there was no main
    // dialog to ask.
    Append("start\t" + exe + "\t" + std::to_string(args.size()) + "\t" +
           std::to_string(g_pMainDlg ? g_pMainDlg->m_progress.GetPos() : -1) + "\t" + (ok ? "1" : "0"));
    return ok;
  }
  void TerminateProgram(int code) override {
    // Recorded before the real call, because a process that has ended can no longer write the
    // line.
    Append("exit\t" + std::to_string(code));
    real_->TerminateProgram(code);
  }

 private:
  platform::Services* real_;
};

// Runs the program's real start-up with a hook that takes the user's place. The hook has to be set
// before InitInstance, since the main window opens and closes inside that call.
int RunRole(const std::string& role, int argc, char** argv) {
  ui::drive::SetModalHook([role](ui::Dialog& d) {
    // The hook also sees other modal dialogs; those are left to run as they are.
    if (d.GetTemplateId() != 102) return;  // the main window
    Append("main");
    if (role == "window") {
      platform::Services* real = &platform::CurrentServices();
      // The recorder lives on this stack frame, so the real services must be back in place before
      // the block ends. It is installed around the menu choice alone, which leaves the start-up
      // itself unrecorded.
      RecordingServices recorder(real);
      platform::SetServices(&recorder);
      // An accepted update does not return from this call: TerminateProgram ends the process
      // inside it. A missing menu item leaves an extra line, which breaks the tests' comparison
      // with a lone "main".
      if (!ui::drive::ChooseMenuItem(d, ID_CHECK_FOR_UPDATE)) Append("no menu item");
      platform::SetServices(real);
    }
    // Reached in the "start" role and after an update that kept the program. Closing the window
    // lets InitInstance return.
    d.EndDialog(ui::IDCANCEL);
  });
  CFlashdeskApp app;
  app.InitInstance(argc, argv);
  // In the "window" role, getting here means that nothing ended the program. The "start" role
  // passes on the program's own exit code.
  return role == "window" ? kDialogClosedExit : app.ExitCode();
}

// ---- the tests ----

struct Box {
  unsigned flags;
  std::string caption, text;
  // Lets whole vectors of boxes be compared, so their number and order count as well as their
  // contents.
  bool operator==(const Box&) const = default;
};
// gtest picks this up to print readable boxes when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "{" << b.flags << ", \"" << b.caption << "\", \"" << b.text << "\"}";
}

// The lines of one run, sorted by kind. Order is kept within a kind but not between kinds.
struct Record {
  std::vector<Box> boxes;
  std::vector<std::vector<std::string>> starts;  // exe, argument count, progress position, started
  std::vector<std::string> other;                // "main", "exit\t0", ...
};

// Empty fields between tabs are kept, but an empty last field is lost: "a\t\tb" gives three parts,
// "a\t" only one.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string part; std::getline(s, part, '\t');) out.push_back(part);
  return out;
}

// A file that cannot be opened gives an empty record.
Record ReadRecord(const std::string& path) {
  Record r;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = Split(line);
    // The counts include the leading tag. A line with the right tag but another number of fields
    // lands in other, where the tests notice it.
    if (f.size() == 4 && f[0] == "box") {
      r.boxes.push_back({static_cast<unsigned>(std::stoul(f[1])), f[2], f[3]});
    } else if (f.size() == 5 && f[0] == "start") {
      // Skips the tag, so index 0 is the path of the started program.
      r.starts.push_back({f.begin() + 1, f.end()});
    } else {
      r.other.push_back(line);
    }
  }
  return r;
}

// Boxes are compared by their whole flag word, so a wrong icon fails a test even when the text is
// right.
constexpr unsigned kInfo = platform::MB_OK | platform::MB_ICONINFORMATION;
constexpr unsigned kStop = platform::MB_OK | platform::MB_ICONSTOP;
constexpr unsigned kQuestion = platform::MB_YESNO | platform::MB_ICONQUESTION;
const char kCaption[] = "Update of the ZEMRIK TOOL";

class SelfUpdateWindow : public ::testing::Test {
 protected:
  // One server serves the whole suite. Files put there by one test are still there for the next,
  // so a test must write the manifest it relies on.
  static void SetUpTestSuite() { server_ = new test::VsftpdServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << "no vsftpd test server: " << server_->error();
    // The copy is named Flashdesk, so its profile is Flashdesk's.
    platform::SetProfileKey("ZEMRIK", "Flashdesk");
    server_->WriteUpdateServerSettings();
    // 1033 is the Windows language id of US English; the expected box texts are English.
    platform::WriteProfileInt("General", "LangID", 1033);
    dir_ = home_.path() + "/program";
    fs::create_directories(dir_);
    // These bytes are kept to prove later that the program was left alone, or was renamed with its
    // contents intact.
    self_ = ReadBytes(GetModulePath());
    WriteBytes(dir_ + "/Flashdesk", self_, 0755);
    probe_ = ReadBytes(UPDATE_PROBE);
    server_->Put("bin/app_v2.exe", probe_);
  }
  void TearDown() override { platform::SetProfileKey("ZEMRIK"); }

  // Runs dir_/program in role; its exit code (-1: it had to be killed).
  int Run(const std::string& program, const std::string& role, const std::string& answer = "no") {
    const std::string record = home_.path() + "/record.txt";
    // The copy only appends, so lines of an earlier run would otherwise be read as part of this
    // one.
    fs::remove(record);
    std::vector<std::string> env = {std::string(kRoleVar) + "=" + role, std::string(kAnswerVar) + "=" + answer,
                                    std::string(kRecordVar) + "=" + record, "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      // rfind with position 0 is a prefix test. Inherited values of the names set above are
      // dropped, because with duplicates it would be open which one getenv finds.
      if (v.rfind("FLASHDESK_UPDATE_TEST_", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(v);
    }
    std::vector<char*> envp;
    // The pointers are taken only when env is complete; a later push_back could move the strings
    // and leave them dangling.
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = dir_ + "/" + program;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = -1;
    // Exit codes are never negative, so -2 for a failed start and -1 for a copy that was killed
    // cannot be mistaken for one.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read only after the copy has been reaped, when all its lines are in the file.
    record_ = ReadRecord(record);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Newer() const { return NewerVersionText(); }
  std::string ProbeHash() const { return Md5Hex(probe_); }

  static test::VsftpdServer* server_;
  test::TempHome home_;
  std::string dir_;
  std::vector<std::uint8_t> self_, probe_;
  Record record_;
};

test::VsftpdServer* SelfUpdateWindow::server_ = nullptr;

// The cases stop the update at different points, but all expect the same end: the window is closed
// by the hook, no program is started and the folder holds the old program with unchanged bytes.
TEST_F(SelfUpdateWindow, OutcomesThatKeepTheProgram) {
  const std::string n = Newer();
  const std::string ask = "A new version of v" + n + " has been discovered. Is it updated?";
  const Box question{kQuestion, "Tip", ask};
  const Box noLatest{kStop, kCaption, "Failed to obtain the latest version of the data."};
  const Box failed{platform::MB_OK, kCaption, "Download failed."};
  server_->Put("bin/readme.txt", std::string("not a program\n"));
  // The hash really matches the text file, so this case passes the hash check and is refused for
  // what the file is.
  const std::string textHash = Md5Hex(ReadBytes(server_->root() + "/bin/readme.txt"));
  struct Case {
    const char* what;
    std::string manifest;
    std::string answer;
    std::vector<Box> boxes;
    std::vector<std::string> entries;  // of the program folder afterwards
    bool untrusted = false;
  };
  // The expected boxes show how far a case gets: a manifest that is refused brings its box without
  // the question, while a failed download or a wrong hash shows only after the user has said yes.
  const std::vector<Case> cases = {
      {"no update", Manifest(OwnVersionText(), {{OwnVersionText(), "bin/app_v2.exe", ProbeHash()}}), "yes",
       {{kInfo, kCaption, "There are currently no updates available."}}, {"Flashdesk"}},
      {"declined", Manifest(n, {{n, "bin/app_v2.exe", ProbeHash()}}), "no", {question}, {"Flashdesk"}},
      {"bad hash", Manifest(n, {{n, "bin/app_v2.exe", std::string(32, 'f')}}), "yes", {question, failed},
       {"Flashdesk"}},
      {"missing hash", Manifest(n, {{n, "bin/app_v2.exe", "-"}}), "yes", {noLatest}, {"Flashdesk"}},
      {"malformed hash", Manifest(n, {{n, "bin/app_v2.exe", "md5:" + ProbeHash()}}), "yes", {noLatest},
       {"Flashdesk"}},
      {"missing on the server", Manifest(n, {{n, "bin/gone.exe", ProbeHash()}}), "yes", {question, failed},
       {"Flashdesk"}},
      {"not a program", Manifest(n, {{n, "bin/readme.txt", textHash}}), "yes",
       {question,
        {kStop, kCaption, "The downloaded file is not a program for this computer; nothing was changed."}},
       {"Flashdesk"}},
      {"untrusted certificate", Manifest(n, {{n, "bin/app_v2.exe", ProbeHash()}}), "yes", {noLatest},
       {"Flashdesk"}, true},
      {"bad version text", Manifest("1.x", {{"1.x", "bin/app_v2.exe", ProbeHash()}}), "yes",
       {{kStop, kCaption, "Invalid firmware version string."}}, {"Flashdesk"}},
      {"hostile file name", Manifest(n, {{n, "bin/..", ProbeHash()}}), "yes", {noLatest}, {"Flashdesk"}},
      {"name of the old program", Manifest(n, {{n, "bin/ZEMRIK_TOOL.exe.old", ProbeHash()}}), "yes", {noLatest},
       {"Flashdesk"}},
  };
  for (const Case& c : cases) {
    server_->Put("ZEMRIKToolTFT/tool.xml", c.manifest);
    // Written anew for each case, so the untrusted certificate setting does not carry over to the
    // cases after it.
    server_->WriteUpdateServerSettings(c.untrusted ? server_->untrustedCaFile() : "");
    EXPECT_EQ(kDialogClosedExit, Run("Flashdesk", "window", c.answer)) << c.what;
    EXPECT_EQ(c.boxes, record_.boxes) << c.what;
    EXPECT_TRUE(record_.starts.empty()) << c.what;
    EXPECT_EQ(std::vector<std::string>{"main"}, record_.other) << c.what;
    EXPECT_EQ(c.entries, Entries(dir_)) << c.what;
    EXPECT_TRUE(self_ == ReadBytes(dir_ + "/Flashdesk")) << c.what;
    // Clears what a failed case left behind, so that one failure does not spread to the following
    // cases.
    for (const std::string& e : Entries(dir_)) {
      if (e != "Flashdesk") fs::remove(dir_ + "/" + e);
    }
  }
}

TEST_F(SelfUpdateWindow, AcceptedUpdateSwapsRestartsAndTheNextStartRemovesTheOldProgram) {
  const std::string n = Newer();
  // The older item comes first, so the test passes only if the item is chosen by the latest
  // version and not by its position.
  server_->Put("ZEMRIKToolTFT/tool.xml", Manifest(n, {{"0.0.1", "bin/old.exe", std::string(32, '0')},
                                                      {n, "bin/app_v2.exe", ProbeHash()}}));
  EXPECT_EQ(0, Run("Flashdesk", "window", "yes")) << server_->Log();
  // Asserted, not just expected, because the next line indexes the vector.
  ASSERT_EQ(1u, record_.boxes.size());
  EXPECT_EQ(kQuestion, record_.boxes[0].flags);
  const std::string target = dir_ + "/app_v2.exe";
  // The new program was started (no arguments, the bar at 100 %) before the old one ended with code 0.
  ASSERT_EQ(1u, record_.starts.size());
  EXPECT_EQ((std::vector<std::string>{target, "0", "100", "1"}), record_.starts[0]);
  EXPECT_EQ((std::vector<std::string>{"main", "exit\t0"}), record_.other);

  // The probe notes its start; the old program is kept until the next start.
  const std::string marker = dir_ + "/probe.started";
  // The probe runs on its own and may still be starting when the copy has ended; this waits up to
  // 500 times 20 ms, ten seconds. The probe renames a finished file to the marker's name, so a
  // marker that exists is complete.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(marker));
  std::ifstream in(marker);
  std::string path, args, oldThere;
  std::getline(in, path);
  std::getline(in, args);
  std::getline(in, oldThere);
  EXPECT_EQ(target, path);
  EXPECT_EQ("0", args);
  EXPECT_EQ("1", oldThere);
  // Entries sorts by character code, which puts upper case before lower case.
  EXPECT_EQ((std::vector<std::string>{"ZEMRIK_TOOL.exe.old", "app_v2.exe", "probe.started"}), Entries(dir_));
  EXPECT_TRUE(self_ == ReadBytes(dir_ + "/ZEMRIK_TOOL.exe.old"));
  EXPECT_EQ(probe_, ReadBytes(target));
  EXPECT_EQ(0755u, FileMode(target));

  // The next start of a program in that folder (the real start-up) removes the old program.
  WriteBytes(target, self_, 0755);
  // The probe has just been overwritten with the test program, because only that contains the real
  // start-up.
  EXPECT_EQ(0, Run("app_v2.exe", "start"));
  EXPECT_EQ(std::vector<std::string>{"main"}, record_.other);
  EXPECT_EQ((std::vector<std::string>{"app_v2.exe", "probe.started"}), Entries(dir_));
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before gtest: a copy that ran the tests would spawn further copies.
  if (const char* role = std::getenv(kRoleVar)) return RunRole(role, argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
