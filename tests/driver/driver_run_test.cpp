// Run control, breakpoints, the history placeholder, register access and the register view.
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "tests/driver/driver_fixture.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// The 0xFF tag puts the address in code space. Value initialisation leaves next null, so a single
// breakpoint is already a complete list. The command pointer is stored as given, so its text must
// outlive the breakpoint.
AgdiBreakpoint Exec(uint16_t pc, uint32_t count = 1, const char* command = nullptr) {
  AgdiBreakpoint bp{};
  bp.flags = AGDI_BP_EXEC | AGDI_BP_ENABLED;
  bp.address = 0xFF000000u | pc;
  bp.count = count;
  bp.command = command;
  return bp;
}

// Adds a loop that never ends by itself and a way to install breakpoints. h_.bpList points
// straight at the test's own objects, so they must stay alive until Go returns.
class RunTest : public DriverTest {
 protected:
  // A loop 0x0100 .. 0x0110 -> 0x0100, entered at 0x0100.
  void SetUpLoop() {
    sim_.SetJump(0x0110, 0x0100);
    sim_.SetPc(0x0100);
  }
  void SetList(std::vector<AgdiBreakpoint*> bps) {
    // Comparing i + 1 with the size, and not i with size - 1, keeps an empty vector from
    // underflowing. The last link is nulled explicitly so that a reused breakpoint does not drag
    // in its old successors.
    for (std::size_t i = 0; i + 1 < bps.size(); ++i) bps[i]->next = bps[i + 1];
    if (!bps.empty()) bps.back()->next = nullptr;
    h_.bpList = bps.empty() ? nullptr : bps.front();
  }
  int Go() { return h_.x.AG_GoStep(AG_GOSTEP_GO, 0, nullptr); }
};

TEST_F(RunTest, StepSendsOneCommandPerCount) {
  Connect();
  sim_.SetPc(0x0040);
  EXPECT_EQ(h_.x.AG_GoStep(AG_GOSTEP_STEP, 3, nullptr), 0);
  EXPECT_EQ(CountCode(0x03), 3u);
  // The simulated PC moves by one per step, so 0x0040 becomes 0x0043. The host is given the same
  // value with the code tag in front.
  EXPECT_EQ(sim_.Pc(), 0x0043);
  EXPECT_EQ(h_.pc, 0xFF000043u);
}

TEST_F(RunTest, StopFromAnotherThreadEndsAStepSeries) {
  Connect();
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h_.x.AG_GoStep(AG_GOSTEP_STOP, 0, nullptr), 1);
  });
  const auto t0 = std::chrono::steady_clock::now();
  h_.x.AG_GoStep(AG_GOSTEP_STEP, 100000000u, nullptr);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_LT(sim_.StepsExecuted(), 100000000);
}

TEST_F(RunTest, StopWhileHaltedSwallowsTheNextGo) {
  Connect();
  SetUpLoop();
  // A stop sent to a halted target stays pending and the next go consumes it, returning 0 without
  // sending 0x04. A stop that overtakes its go on another thread is therefore not lost.
  EXPECT_EQ(h_.x.AG_GoStep(AG_GOSTEP_STOP, 0, nullptr), 1);
  EXPECT_EQ(CountCode(0x05), 0u) << "a halted target gets no stop command";
  EXPECT_EQ(Go(), 0);
  EXPECT_EQ(CountCode(0x04), 0u);
  EXPECT_FALSE(sim_.Running());
}

TEST_F(RunTest, GoTillSetsAndClearsATemporaryBreakpoint) {
  Connect();
  sim_.SetPc(0x0000);
  AgdiAddr till = Addr(0xFF000100);
  EXPECT_EQ(h_.x.AG_GoStep(AG_GOSTEP_GO_TILL, 0, &till), 0);
  EXPECT_EQ(sim_.Pc(), 0x0100);
  EXPECT_EQ(h_.pc, 0xFF000100u);
  EXPECT_TRUE(sim_.Breakpoints().empty());
  // Set, go, poll until halted, clear, then read the PC.
  std::vector<uint8_t> codes = Codes();
  std::vector<uint8_t> head(codes.begin(), codes.begin() + 2);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x07, 0x04}));
  // The last poll (0x11) must come right before the clear and the PC read (0x09) right after it,
  // so the breakpoint stays set until the target has halted. The number of polls varies, hence the
  // search instead of fixed positions.
  auto clear = std::find(codes.begin(), codes.end(), 0x08);
  ASSERT_NE(clear, codes.end());
  EXPECT_EQ(*(clear - 1), 0x11);
  EXPECT_EQ(*(clear + 1), 0x09);
}

TEST_F(RunTest, CountedBreakpointStopsAtTheThirdHit) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint bp = Exec(0x0105, 3);
  SetList({&bp});
  EXPECT_EQ(Go(), 0);
  EXPECT_EQ(sim_.Pc(), 0x0105);
  // The driver counts the hits itself: count goes 3, 2, 1 while the target is sent on after the
  // first two hits, and the third hit stops with count at 1. That makes three go requests (0x04).
  EXPECT_EQ(bp.count, 1u);
  EXPECT_EQ(CountCode(0x04), 3u);
  EXPECT_EQ(CountCode(0x07), 1u) << "armed once per go";
  EXPECT_EQ(CountCode(0x08), 1u);
  EXPECT_TRUE(sim_.Breakpoints().empty());
}

TEST_F(RunTest, CountZeroStopsLikeCountOne) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint bp = Exec(0x0105, 0);
  SetList({&bp});
  EXPECT_EQ(Go(), 0);
  EXPECT_EQ(sim_.Pc(), 0x0105);
  EXPECT_EQ(CountCode(0x04), 1u);
}

TEST_F(RunTest, BreakpointWithCommandRunsItAndGoesOn) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint withCommand = Exec(0x0103, 1, "printf(\"hit\\n\")\n");
  AgdiBreakpoint stop = Exec(0x0108);
  SetList({&withCommand, &stop});
  EXPECT_EQ(Go(), 0);
  EXPECT_EQ(sim_.Pc(), 0x0108);
  // The text reaches the host unchanged, trailing newline included, and the run carries on to the
  // next breakpoint in the loop.
  EXPECT_EQ(h_.Commands(), (std::vector<std::string>{"printf(\"hit\\n\")\n"}));
}

TEST_F(RunTest, GoFromABreakpointStepsOffItBeforeArming) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint here = Exec(0x0100);
  SetList({&here});
  h_.x.AG_GoStep(0, 0, nullptr);  // reads the PC
  sim_.ClearRequests();
  EXPECT_EQ(Go(), 0);
  std::vector<uint8_t> codes = Codes();
  ASSERT_GE(codes.size(), 3u);
  // The order is step (0x03), set (0x07), go (0x04). If the breakpoint were armed at the current
  // PC first, the go could halt at 0x0100 again without having moved.
  EXPECT_EQ((std::vector<uint8_t>(codes.begin(), codes.begin() + 3)), (std::vector<uint8_t>{0x03, 0x07, 0x04}));
  EXPECT_EQ(sim_.Pc(), 0x0100);  // once round the loop
}

TEST_F(RunTest, ConditionalBreakpointMeansSteppingAndTheNoticeOnTheFirstGo) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint cond{};
  cond.flags = AGDI_BP_COND | AGDI_BP_ENABLED;
  AgdiBreakpoint bp = Exec(0x0104);
  SetList({&cond, &bp});
  EXPECT_EQ(Go(), 0);
  EXPECT_EQ(h_.Texts(), (std::vector<std::string>{
                            "Application does not run in real time because of conditional breakpoint(s) !\n"}));
  EXPECT_EQ(sim_.Pc(), 0x0104);
  // With a conditional breakpoint in the list the driver steps and checks the exec breakpoints
  // itself: 0x0100 to 0x0104 takes four steps.
  EXPECT_EQ(CountCode(0x03), 4u);
  EXPECT_EQ(CountCode(0x07), 0u) << "no target breakpoints while stepping";
  EXPECT_EQ(CountCode(0x04), 0u);
}

TEST_F(RunTest, RefusedBreakpointDoesNotRunAndLeavesNothingArmed) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint a = Exec(0x0104), b = Exec(0x0108);
  SetList({&a, &b});
  sim_.Inject({sim::Fault::kNak, 0x07, 0, /*skip=*/1});  // the second breakpoint is refused
  EXPECT_EQ(Go(), 0);
  EXPECT_EQ(CountCode(0x04), 0u) << "a go without its breakpoints would run past them";
  // The first breakpoint had already been accepted when the second was refused, so it has to be
  // taken back.
  EXPECT_TRUE(sim_.Breakpoints().empty());
  // The next go arms again.
  sim_.ClearRequests();
  EXPECT_EQ(Go(), 0);
  EXPECT_EQ(CountCode(0x07), 2u);
  EXPECT_EQ(sim_.Pc(), 0x0104);
}

TEST_F(RunTest, StopFromAnotherThreadDuringRunsNeverHangsOrGarblesFrames) {
  Connect();
  sim_.SetPc(0x0000);
  // The fixed seed gives the same delays on every run. They spread over 0 to 29.999 ms, so the
  // stop can arrive before the go, during its setup or while the target runs.
  std::mt19937 rng(12345);
  for (int cycle = 0; cycle < 40; ++cycle) {
    SCOPED_TRACE(cycle);
    const auto delay = std::chrono::microseconds(rng() % 30000);
    std::atomic<bool> done{false};
    std::thread go([&] {
      Go();
      done.store(true);
    });
    std::this_thread::sleep_for(delay);
    EXPECT_EQ(h_.x.AG_GoStep(AG_GOSTEP_STOP, 0, nullptr), 1);
    // Waiting on a flag with a limit before joining turns a hang into a reported failure.
    const auto t0 = std::chrono::steady_clock::now();
    while (!done.load() && std::chrono::steady_clock::now() - t0 < 10s) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done.load()) << "the go did not end after the stop";
    go.join();
    EXPECT_FALSE(sim_.Running()) << "the target was left running";
    // Whatever the order, a stop left pending is cleared by the next go or step.
    h_.x.AG_GoStep(AG_GOSTEP_STEP, 0, nullptr);
  }
  // Two threads shared the line for 40 cycles. A frame mixed with another would count as
  // malformed, and the final read shows that requests and replies still match up.
  EXPECT_EQ(sim_.Malformed(), 0);
  Bytes x(4);
  EXPECT_EQ(h_.Read(0x01000000, x), AG_MEM_OK);
}

TEST_F(RunTest, StopEndsTheSteppingOfAConditionalBreakpoint) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint cond{};
  cond.flags = AGDI_BP_COND | AGDI_BP_ENABLED;  // never hit: the driver steps until stopped
  SetList({&cond});
  std::atomic<bool> done{false};
  std::thread go([&] {
    Go();
    done.store(true);
  });
  std::this_thread::sleep_for(50ms);
  h_.x.AG_GoStep(AG_GOSTEP_STOP, 0, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  while (!done.load() && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(done.load());
  if (!done.load()) SetList({});  // lets a stepping driver run into nothing and end
  go.join();
  EXPECT_GT(CountCode(0x03), 0u);
}

TEST_F(RunTest, ResetForgetsRegistersMarkedValid) {
  Connect();
  sim_.SetPc(0x0333);
  AgdiRegValue v{};
  h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_PC, &v);
  h_.x.AG_AllReg(AG_ALLREG_WRITE, nullptr);  // the block is now taken as current
  EXPECT_EQ(h_.x.AG_Init(AG_INIT_RESET, 0), 0);
  h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_PC, &v);
  // A block still marked valid would give back 0xFF000333 here.
  EXPECT_EQ(v.u32, 0xFF000000u) << "the PC after the reset";
}

TEST_F(RunTest, BreakpointMarksInTheShadow) {
  Connect();
  AgdiAddr a = Addr(0xFF000200);
  AgdiBreakpoint bp = Exec(0x0200);
  SetList({&bp});
  // 0x08 marks an enabled breakpoint and 0x40 a disabled one. The queries between the calls check
  // that the mark itself moved, not just that the call returned the expected value.
  EXPECT_EQ(h_.x.AG_BreakFunc(AG_BF_ADD, 0, &a, &bp), &bp);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0x08u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_DISABLE, &a), 0u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY2, &a), 0x40u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_ENABLE, &a), 0u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0x08u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_DISABLE_ALL, nullptr), 1u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0x40u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_SET, &a), 0u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0x08u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_KILL, &a), 0u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0u);
  h_.x.AG_BreakFunc(AG_BF_ADD, 0, &a, &bp);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_KILL_ALL, nullptr), 1u);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0u);
  // CHANGE takes the mark from the breakpoint's current flags, so clearing the enabled bit first
  // turns 0x08 into 0x40.
  bp.flags &= ~static_cast<uint32_t>(AGDI_BP_ENABLED);
  h_.x.AG_BreakFunc(AG_BF_CHANGE, 0, &a, &bp);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0x40u);
  EXPECT_EQ(h_.x.AG_BreakFunc(AG_BF_KILL, 0, &a, &bp), &bp);
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &a), 0u);
  // Without an attribute page: 0x80000000 and NULL.
  AgdiAddr unmapped = Addr(0x00071000);  // code bank 7: no page
  EXPECT_EQ(h_.x.AG_BpInfo(AG_BPINFO_QUERY, &unmapped), 0x80000000u);
  EXPECT_EQ(h_.x.AG_BreakFunc(AG_BF_ADD, 0, &unmapped, &bp), nullptr);
  // Code 5 accepts every type but access breakpoints.
  AgdiBreakpoint access{};
  access.flags = AGDI_BP_ACCESS | AGDI_BP_ENABLED;
  EXPECT_EQ(h_.x.AG_BreakFunc(AG_BF_ACCEPT, 0, nullptr, &access), nullptr);
  EXPECT_EQ(h_.x.AG_BreakFunc(AG_BF_ACCEPT, 0, nullptr, &bp), &bp);
  EXPECT_TRUE(sim_.Requests().empty()) << "breakpoint calls do no target traffic";
}

TEST_F(RunTest, HistoryPlaceholder) {
  Connect();
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_NAVIGATE, 3, 1), 0u);  // not built yet
  // BUILD returns the highest index, 10. NAVIGATE then moves one forward (last argument 1) or back
  // (0): 9 gives 10 and 4 gives 3. At either end it gives 0, the same answer as without a history,
  // so 0 alone does not tell the cases apart.
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_BUILD, 0, 0), 10u);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_ENTRY, 2, 0), 0xFF000049u);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_ENTRY, 10, 0), 0xFF000050u);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_ENTRY, 256, 0), 0u);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_NAVIGATE, 9, 1), 10u);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_NAVIGATE, 10, 1), 0u);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_NAVIGATE, 4, 0), 3u);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_NAVIGATE, 0, 0), 0u);
  h_.x.AG_GoStep(AG_GOSTEP_STEP, 1, nullptr);
  EXPECT_EQ(h_.x.AG_HistFunc(AG_HIST_NAVIGATE, 3, 1), 0u) << "a step resets the history";
  EXPECT_TRUE(sim_.RequestsWithCode(0x14).empty());
}

TEST_F(RunTest, RegisterReadsAndWrites) {
  Connect();
  sim_.SetPc(0x1234);
  sim_.SetSfr(0xE0, 0x5A);
  sim_.SetSfr(0x82, 0x34);
  sim_.SetSfr(0x83, 0x12);
  AgdiRegValue v{};
  EXPECT_EQ(h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_PC, &v), 0u);
  EXPECT_EQ(v.u32, 0xFF001234u);
  v = {};
  h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v);
  EXPECT_EQ(v.u8, 0x5A);
  v = {};
  h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_DPTR, &v);
  // DPTR is made of SFR 0x82 (low) and 0x83 (high), and the value holds the low byte first.
  EXPECT_EQ(v.bytes[0], 0x34);
  EXPECT_EQ(v.bytes[1], 0x12);
  EXPECT_EQ(h_.x.AG_RegAcc(5, AG_REGID_ACC, &v), 3u);

  v = {};
  v.u8 = 0x77;
  EXPECT_EQ(h_.x.AG_RegAcc(AG_REG_WRITE, AG_REGID_ACC, &v), 0u);
  EXPECT_EQ(sim_.Sfr(0xE0), 0x77);
  v.bytes[0] = 0xCD;
  v.bytes[1] = 0xAB;
  h_.x.AG_RegAcc(AG_REG_WRITE, AG_REGID_DPTR, &v);
  EXPECT_EQ(sim_.Sfr(0x82), 0xCD);
  EXPECT_EQ(sim_.Sfr(0x83), 0xAB);
  // R0-R7 live in the driver's block only.
  sim_.ClearRequests();
  v = {};
  v.u8 = 0x99;
  h_.x.AG_RegAcc(AG_REG_WRITE, 3, &v);
  EXPECT_EQ(CountCode(0x0F), 0u);
  v = {};
  h_.x.AG_RegAcc(AG_REG_READ, 3, &v);
  EXPECT_EQ(v.u8, 0x99);
  v.u32 = 0xFF000456;
  h_.x.AG_RegAcc(AG_REG_WRITE, AG_REGID_PC, &v);
  EXPECT_EQ(sim_.Pc(), 0x0456);
  EXPECT_EQ(h_.x.AG_AllReg(9, nullptr), 3u);
}

// Drives the view through the host's pointer: Refresh passes no item and 0x80000000 to reload the
// values, Format passes an item and 0 to produce its text and marks. Refresh has to come first, or
// Format shows old values.
class RegViewTest : public RunTest {
 protected:
  // Callers use the result unchecked, so a name must match exactly, such as "PC  $" with its two
  // spaces or "" for the last item.
  AgdiRegItem* Item(const char* name) {
    for (int i = 0; i < view()->item_count; ++i)
      if (std::strcmp(view()->items[i].name, name) == 0) return &view()->items[i];
    ADD_FAILURE() << "no item " << name;
    return nullptr;
  }
  AgdiRegView* view() { return h_.regView; }
  void Refresh() { view()->get(nullptr, 0x80000000u); }
  void Format(AgdiRegItem* it) { view()->get(it, 0); }
};

TEST_F(RegViewTest, LayoutOfTheView) {
  Connect();
  ASSERT_NE(view(), nullptr);
  EXPECT_EQ(view()->group_count, 2);
  EXPECT_EQ(view()->item_count, 23);
  EXPECT_STREQ(view()->groups[0].name, "Regs");
  EXPECT_STREQ(view()->groups[1].name, "Sys");
  const char* names[23] = {"r0", "r1", "r2", "r3", "r4",    "r5", "r6", "r7", "a",  "b",  "sp", "spmax",
                           "dptr", "PC  $", "psw", "p",  "f1", "ov", "rs", "f0", "ac", "cy", ""};
  // Ids do not follow position: spmax has 23 but sits between sp (18) and dptr (19), and the flag
  // items start at 256. An item's index must not be used as its id.
  const uint16_t ids[23] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 23, 19, 20, 256, 257, 258, 259, 260, 261, 262, 263, 264};
  for (int i = 0; i < 23; ++i) {
    EXPECT_STREQ(view()->items[i].name, names[i]);
    const uint16_t id = view()->items[i].id;  // packed: copy before comparing
    EXPECT_EQ(id, ids[i]);
    EXPECT_EQ(view()->items[i].group, i < 8 ? 0 : 1);
    EXPECT_EQ(view()->items[i].desc, 1);
  }
}

TEST_F(RegViewTest, TextsAndMarks) {
  Connect();
  sim_.SetPc(0x0ABC);
  sim_.SetSfr(0xE0, 0x12);
  sim_.SetSfr(0xD0, 0x99);  // cy=1 ac=0 f0=0 rs=3 ov=0 f1=0 p=1
  sim_.SetSfr(0x82, 0x34);
  sim_.SetSfr(0x83, 0x12);
  sim_.SetSpMax(0x2F);
  Refresh();
  EXPECT_EQ(h_.pc, 0xFF000ABCu);
  struct Row {
    const char* name;
    const char* text;
  };
  const Row rows[] = {{"r0", "0x00"},    {"a", "0x12"},        {"psw", "0x99"},      {"dptr", "0x1234"},
                      {"sp", "0x07"},    {"spmax", "0x2f"},    {"PC  $", "0x0abc"},  {"cy", "1       "},
                      {"rs", "3       "}, {"ov", "0       "}, {"p", "1       "}};
  for (const Row& r : rows) {
    AgdiRegItem* it = Item(r.name);
    Format(it);
    EXPECT_STREQ(it->text, r.text) << r.name;
  }
  AgdiRegItem* a = Item("a");
  EXPECT_EQ(a->changed, 1);  // 0x12 differs from the 0 shown before
  EXPECT_EQ(a->redraw, 1);
  // Formatting the same value again clears changed, but redraw stays 1 for this pass because the
  // mark went away. The third pass finds nothing new and leaves redraw at 0.
  Format(a);
  EXPECT_EQ(a->changed, 0);
  EXPECT_EQ(a->redraw, 1);
  Format(a);
  EXPECT_EQ(a->redraw, 0);
  AgdiRegItem* pc = Item("PC  $");
  // The PC gets no changed mark: the step below moves it from 0x0abc to 0x0abd, and it is redrawn
  // without being marked.
  EXPECT_EQ(pc->changed, 0);
  // A new value after a step marks the item again.
  sim_.SetSfr(0xE0, 0x13);
  h_.x.AG_GoStep(AG_GOSTEP_STEP, 1, nullptr);
  Refresh();
  Format(a);
  EXPECT_STREQ(a->text, "0x13");
  EXPECT_EQ(a->changed, 1);
  Format(pc);
  EXPECT_STREQ(pc->text, "0x0abd");
  EXPECT_EQ(pc->changed, 0);
  EXPECT_EQ(pc->redraw, 1);
  // Codes 0x4nnnnnnn do nothing.
  pc->redraw = 7;
  view()->get(pc, 0x40000001u);
  EXPECT_EQ(pc->redraw, 7);
}

TEST_F(RegViewTest, WritesThroughTheView) {
  Connect();
  sim_.SetSfr(0xD0, 0x00);
  Refresh();
  AgdiRegValue v{};
  v.u8 = 2;
  EXPECT_EQ(view()->set(Item("rs"), &v), 1);
  // rs covers PSW bits 3 and 4, so 2 becomes 2 << 3 = 0x10, and the other flags must stay clear.
  EXPECT_EQ(sim_.Sfr(0xD0), 0x10);  // bits 3-4 = 10
  v.u8 = 0x44;
  sim_.ClearRequests();
  EXPECT_EQ(view()->set(Item("r3"), &v), 1);
  EXPECT_EQ(CountCode(0x0F), 0u);
  // The target's byte for r3 stays zero because the new value is kept in the driver's block, where
  // Format finds it.
  EXPECT_EQ(sim_.Data(3, 1), Bytes{0x00});
  AgdiRegItem* r3 = Item("r3");
  Format(r3);
  EXPECT_STREQ(r3->text, "0x44");
  v = {};
  v.u16 = 0x0321;
  EXPECT_EQ(view()->set(Item("PC  $"), &v), 1);
  EXPECT_EQ(sim_.Pc(), 0x0321);
  // The unnamed last item cannot be written, so set answers 0 where a completed write gives 1.
  EXPECT_EQ(view()->set(Item(""), &v), 0);
}

}  // namespace
}  // namespace host
