// The command-line programming dialog from the window, against the simulated programmer, and the exit status
// of "Flashdesk load".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/flashdesk_app.h"
#include "panels/program_device_dialog.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/hid/hid_test_support.h"
#include "tests/load/load_test_support.h"

namespace {

// Drives ProgramDeviceDialog through its own controls and checks what reaches the simulated
// programmer, what the log shows and what Programmed() reports. SetUp zeroes the target and writes
// a 3000-byte file. Open creates the dialog on that file, Press clicks Program and pumps UI events
// until Running() is false, and LogOf and TargetHoldsFile read the outcome. The second fixture
// makes the same presses inside a CFlashdeskApp run, through a modal hook, and compares the exit
// code.
constexpr int kSeries = 1000, kModel = 1003, kLog = 1012, kProgram = 1015, kBar = 1091;
constexpr char kPlainChip[] = "PX10B008S8";    // model 0x1080: erased unit by unit
constexpr char kUpFrontChip[] = "PX10D004S8";  // model 0x10C0: erased once up front
// A printf format whose one %s takes the target name in UTF-8. It has no line end, so the text
// logged next follows on the same line.
constexpr char kInvalid[] = "无效的芯片型号[%s]，请选择正确的芯片型号，单击“烧录”。";

std::string Invalid(const std::string& name) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kInvalid, name.c_str());
  return buf;
}

// Runs UI events until done() or 10 s have passed.
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // done() is tried before the clock, so a condition that already holds returns true without
  // running an event, and one that came true in the last round still counts past the deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ui::ProcessEvents(5);
  }
  return true;
}

class LoadDialogTest : public hidtest::ProgrammerFixture {
 protected:
  void SetUp() override {
    // Junk and the file path below use programmer and home, which belong to the base fixture, so
    // its SetUp goes first.
    ProgrammerFixture::SetUp();
    ui::InstallQtServices();
    Junk();
    // 3000 bytes are five full 512-byte units and one of 440, so the tests cover a partly filled
    // last unit.
    data = loadtest::Pattern(3000);
    file = home.path() + "/app.bin";
    loadtest::WriteFile(file, data);
  }
  void TearDown() override {
    // The hook set by RunLoad refers to that call's parameters and to this fixture, so it must not
    // outlive the test.
    ui::drive::SetModalHook(nullptr);
    ProgrammerFixture::TearDown();
  }
  // The target holds zeros: an unerased unit shows.
  void Junk() {
    programmer->WithState([](sim::ProgrammerState& s) {
      s.targetFlash.assign(8192, 0x00);
      s.unitSizeMode0 = 512;
    });
    // Leaves only the requests made after this point, which the request counts and the "nothing is
    // sent" check rely on.
    programmer->ClearRequests();
  }
  // The caller owns the dialog. A failed Create is reported, but the dialog is still returned.
  std::unique_ptr<ProgramDeviceDialog> Open(const std::string& target) {
    auto dlg = std::make_unique<ProgramDeviceDialog>(target, file);
    EXPECT_TRUE(dlg->Create(nullptr, true));
    return dlg;
  }
  // The control's text comes back as UTF-8 without carriage returns, so expected logs are written
  // with "\n" although the run logs "\r\n".
  static std::string LogOf(ProgramDeviceDialog& dlg) {
    std::string text = platform::WideToUtf8(dlg.GetDlgItemText(kLog));
    std::erase(text, '\r');
    return text;
  }
  // True means that the run ended, not that it succeeded; callers ask Programmed() for that. False
  // means that the click was not delivered or that 10 s passed.
  static bool Press(ProgramDeviceDialog& dlg) {
    if (!ui::drive::Click(dlg.GetDlgItem(kProgram))) return false;
    // Relies on Running() being true by the time Click returns, otherwise the wait would end
    // before the run does.
    return PumpUntil([&] { return !dlg.Running(); });
  }
  bool TargetHoldsFile() {
    const sim::Report t = programmer->WithState([](sim::ProgrammerState& s) { return s.targetFlash; });
    // Compares only the file's length, so the bytes behind it are not looked at. The flash must be
    // at least as long as data.
    return std::equal(data.begin(), data.end(), t.begin());
  }
  std::string ConnectedChip() {
    return programmer->WithState([](sim::ProgrammerState& s) { return s.chipName; });
  }

  test::Answerer answer;  // no box may appear
  std::vector<std::uint8_t> data;
  std::string file;
};

TEST_F(LoadDialogTest, StartStateFollowsTheTargetName) {
  struct Row {
    std::string target;
    bool complains;
  };
  for (const Row& row : {Row{kPlainChip, false}, Row{"NO-SUCH-CHIP", true}, Row{"", true}}) {
    SCOPED_TRACE(row.target);
    auto dlg = Open(row.target);
    EXPECT_EQ(dlg->GetWindowText(), L"烧录");
    // The combos start at the first series and its first model whatever the name says.
    EXPECT_EQ(dlg->GetDlgItem(kSeries).GetCurSel(), 0);
    EXPECT_EQ(dlg->GetDlgItem(kModel).GetCurSel(), 0);
    EXPECT_EQ(dlg->GetDlgItem(kSeries).GetLBText(0), L"PX10A 系列");
    EXPECT_EQ(dlg->GetDlgItem(kModel).GetLBText(0), L"PX10A004S8");
    // An empty name is complained about like an unknown one, with nothing between the brackets.
    EXPECT_EQ(LogOf(*dlg), row.complains ? Invalid(row.target) : "");
    EXPECT_TRUE(dlg->GetDlgItem(kProgram).IsWindowEnabled());
    EXPECT_TRUE(programmer->Requests().empty()) << "nothing is sent before a press";
  }
}

TEST_F(LoadDialogTest, APressProgramsTheNamedChip) {
  auto dlg = Open(kPlainChip);
  ASSERT_TRUE(Press(*dlg));
  EXPECT_TRUE(dlg->Programmed());
  EXPECT_TRUE(TargetHoldsFile());
  EXPECT_EQ(ConnectedChip(), kPlainChip);
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kErase).size(), 6u) << "one erase per 512-byte unit";
  EXPECT_EQ(LogOf(*dlg), std::string(kPlainChip) + "\n" + file +
                             "\n已连接至目标。\nflash_size=8192\n--> 正在写入目标芯片...\ndone.\n");
  EXPECT_EQ(dlg->GetDlgItem(kBar).GetPos(), 100);
  EXPECT_TRUE(dlg->GetDlgItem(kProgram).IsWindowEnabled());
}

TEST_F(LoadDialogTest, AnUnknownNameProgramsTheModelChosenInTheCombos) {
  auto dlg = Open("NO-SUCH-CHIP");
  ASSERT_TRUE(ui::drive::SelectByUser(dlg->GetDlgItem(kSeries), 3));  // PX10D
  // Choosing a series refills the model combo. The press then takes the first model of the new
  // series without a further selection.
  ASSERT_EQ(dlg->GetDlgItem(kModel).GetLBText(0), platform::Utf8ToWide(kUpFrontChip));
  ASSERT_TRUE(Press(*dlg));
  EXPECT_TRUE(dlg->Programmed());
  EXPECT_EQ(ConnectedChip(), kUpFrontChip);
  const auto erases = programmer->RequestsFor(sim::cmd::kErase);
  ASSERT_EQ(erases.size(), 1u) << "model 0x10C0 is erased once, up front";
  // Byte 6 is the low byte of the unit count: (3000 + 511) / 512 = 6.
  EXPECT_EQ(erases[0].plain[6], 6) << "3000 bytes are six 512-byte units";
  EXPECT_TRUE(TargetHoldsFile());
  // The erase message has no line end, so the write message follows on the same line. A search is
  // used because the log also holds the complaint about the name.
  EXPECT_NE(LogOf(*dlg).find("--> 正在擦除Flash...--> 正在写入目标芯片...\ndone.\n"), std::string::npos);
}

TEST_F(LoadDialogTest, RepeatedPressesEachFindTheProgrammerAgainAndTheLastOneCounts) {
  auto dlg = Open(kPlainChip);
  ASSERT_TRUE(Press(*dlg));
  EXPECT_TRUE(dlg->Programmed());

  programmer->InjectShortCount(sim::cmd::kCacheWrite, 3);
  ASSERT_TRUE(Press(*dlg));
  EXPECT_FALSE(dlg->Programmed()) << "the last press failed";

  sim::HidBus::Instance().Unplug(*programmer);
  ASSERT_TRUE(Press(*dlg));
  EXPECT_FALSE(dlg->Programmed());

  auto again = std::make_shared<sim::SimProgrammer>();
  sim::HidBus::Instance().Plug(again);
  // The replacement programmer has its own state, so its flash needs its own zeros. Its unit size
  // is left as it is, and no erases are counted on it.
  again->WithState([](sim::ProgrammerState& s) { s.targetFlash.assign(8192, 0x00); });
  ASSERT_TRUE(Press(*dlg));
  EXPECT_TRUE(dlg->Programmed());
  EXPECT_EQ(again->RequestsFor(sim::cmd::kInfo).size(), 1u) << "the new programmer was found and opened";

  const std::string start = std::string(kPlainChip) + "\n" + file + "\n已连接至目标。\nflash_size=8192\n--> 正在写入目标芯片...\n";
  const std::string ok = start + "done.\n";
  const std::string failed = start + "--> 编程失败。\ndone.\n";
  const std::string none = std::string(kPlainChip) + "\n" + file + "\n没有发现下载器。";
  // The log grows from press to press and is not cleared between them. The no-programmer text ends
  // without a line end, so the fourth run's chip name follows directly behind it.
  EXPECT_EQ(LogOf(*dlg), ok + failed + none + ok);
}

TEST_F(LoadDialogTest, TheWindowStaysLiveDuringAPressAndACloseWaitsForItsEnd) {
  // The end-of-programming event waits until the test lets it go.
  std::atomic<bool> reached{false}, release{false};
  programmer->SetHandler(sim::cmd::kEvent, [&](sim::SimProgrammer::Call& c) {
    const std::uint8_t event = c.in.U8();
    c.in.End();
    // This handler answers the request itself, so it also has to record the event in the
    // simulator's state.
    c.state.events.push_back(event);
    if (event == 2) {
      reached = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sim::SimProgrammer::Answer(sim::cmd::kEvent, 0);
  });
  auto dlg = Open(kPlainChip);
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kProgram)));
  // reached is set by the handler, while the bar has to be brought to 100 by UI events, so both
  // are awaited before the checks on the running state.
  ASSERT_TRUE(PumpUntil([&] { return reached.load() && dlg->GetDlgItem(kBar).GetPos() == 100; }));
  EXPECT_TRUE(dlg->Running());
  EXPECT_FALSE(dlg->GetDlgItem(kProgram).IsWindowEnabled()) << "no second press while one runs";
  EXPECT_NE(LogOf(*dlg).find("--> 正在写入目标芯片...\n"), std::string::npos);

  ui::drive::PressKey(*dlg, ui::VK_ESCAPE);
  ui::ProcessEvents(20);
  EXPECT_TRUE(dlg->IsWindowVisible()) << "the dialog waits for the press";

  release = true;
  ASSERT_TRUE(PumpUntil([&] { return !dlg->IsWindowVisible(); }));
  EXPECT_FALSE(dlg->Running());
  EXPECT_TRUE(dlg->Programmed());
  // The result is that of the Escape press, although the chip was programmed; success has to be
  // read from Programmed().
  EXPECT_EQ(dlg->GetResult(), ui::IDCANCEL);
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kDisconnect).size(), 1u) << "the run ended cleanly";
  EXPECT_TRUE(TargetHoldsFile());
}

// "Flashdesk load ..." as a script runs it: the exit status says whether the last press programmed the chip.
class LoadExitStatusTest : public LoadDialogTest {
 protected:
  // Runs the program with args; the modal hook presses Program `presses` times (each to its end), then closes.
  int RunLoad(std::vector<std::string> args, int presses, std::function<void(int)> beforePress = {}) {
    ui::drive::SetModalHook([&](ui::Dialog& d) {
      // The cast to a reference throws if the program opens any other dialog.
      auto& dlg = dynamic_cast<ProgramDeviceDialog&>(d);
      for (int i = 0; i < presses; ++i) {
        if (beforePress) beforePress(i);
        EXPECT_TRUE(Press(dlg));
      }
      // The log is read before Escape, while the dialog still has its controls.
      log = LogOf(dlg);
      ui::drive::PressKey(d, ui::VK_ESCAPE);
    });
    args.insert(args.begin(), "Flashdesk");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until InitInstance
    // has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(args.size());
    CFlashdeskApp app;
    // False means that no main loop is to follow: the modal dialog has already run and closed
    // inside InitInstance, so the exit code is final.
    EXPECT_FALSE(app.InitInstance(argc, argv.data()));
    return app.ExitCode();
  }
  std::string log;
};

TEST_F(LoadExitStatusTest, ZeroOnlyWhenTheLastPressProgrammedTheChip) {
  EXPECT_EQ(RunLoad({"load", "-t", kPlainChip, file}, 1), 0);
  EXPECT_TRUE(TargetHoldsFile());
  EXPECT_EQ(log.substr(0, std::string(kPlainChip).size() + 1), std::string(kPlainChip) + "\n");

  // Without new zeros the flash would still hold the file from the first run, and the next check
  // would prove nothing.
  Junk();
  EXPECT_EQ(RunLoad({"load", file, "--target", kPlainChip}, 1), 0) << "options may follow the file";
  EXPECT_TRUE(TargetHoldsFile());

  // The status is 1 although the flash still holds the file from the run before.
  EXPECT_EQ(RunLoad({"load", "-t", kPlainChip, file}, 0), 1) << "no press: nothing programmed";

  EXPECT_EQ(RunLoad({"load", "-t", kPlainChip, file}, 2,
                    [&](int i) {
                      // Presses count from 0, so the first one succeeds and only the second is
                      // refused.
                      if (i == 1) programmer->InjectStatus(sim::cmd::kConnect, 1);
                    }),
            1)
      << "the second press failed";
  EXPECT_NE(log.find("--> 编程失败，错误：操作失败。\ndone.\n"), std::string::npos) << log;

  // A file that cannot be loaded does not keep the dialog from opening; the press reports it and
  // the status is 1.
  EXPECT_EQ(RunLoad({"load", "-t", kPlainChip, home.path() + "/missing.bin"}, 1), 1);
  EXPECT_NE(log.find("--> 请先加载固件。\n"), std::string::npos) << log;
  EXPECT_EQ(RunLoad({"load", "-t", kPlainChip}, 1), 1) << "no file given";
}

}  // namespace
