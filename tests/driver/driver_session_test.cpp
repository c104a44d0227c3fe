// Sessions ended or broken while the target runs, a host that shows boxes on its own GUI thread, stale replies
// on the line, and register writes that the target refuses.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "tests/driver/driver_fixture.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// A call that never returns would hang the whole test binary: report it and end the process instead.
template <class T>
void ExpectReturns(std::future<T>& f, const char* what) {
  if (f.wait_for(10s) == std::future_status::ready) return;
  std::fprintf(stderr, "FATAL: %s never returned\n", what);
  std::fflush(stderr);
  std::_Exit(3);
}

class SessionTest : public DriverTest {
 protected:
  void SetUpLoop() {  // 0x0100 .. 0x0110 -> 0x0100: runs until stopped
    sim_.SetJump(0x0110, 0x0100);
    sim_.SetPc(0x0100);
  }
  std::future<int> GoAsync() {
    return std::async(std::launch::async, [this] { return h_.x.AG_GoStep(AG_GOSTEP_GO, 0, nullptr); });
  }
  void WaitForRequests(std::uint8_t code, std::size_t n) {
    const auto t0 = std::chrono::steady_clock::now();
    while (CountCode(code) < n && std::chrono::steady_clock::now() - t0 < 10s) std::this_thread::sleep_for(1ms);
    ASSERT_GE(CountCode(code), n);
  }
  std::size_t PostedEnds() {
    std::size_t n = 0;
    for (const Message& m : h_.Posted()) n += m.code == static_cast<uintptr_t>(AGDI_MSG_END);
    return n;
  }
};

// Uninitialising from another thread ends the session: nothing can stop the target afterwards, so every run
// loop must end by itself.
TEST_F(SessionTest, UninitialiseDuringAGoEndsIt) {
  Connect();
  SetUpLoop();
  auto go = GoAsync();
  WaitForRequests(0x11, 3);
  EXPECT_EQ(h_.x.AG_Init(AG_INIT_UNINIT, 0), 0);
  ExpectReturns(go, "a go after uninitialise");
  EXPECT_EQ(go.get(), 0);
  EXPECT_GE(PostedEnds(), 1u);
}

TEST_F(SessionTest, UninitialiseDuringConditionalSteppingEndsIt) {
  Connect();
  SetUpLoop();
  AgdiBreakpoint cond{};
  cond.flags = AGDI_BP_COND | AGDI_BP_ENABLED;  // never hit: the driver steps until the session ends
  cond.address = 0xFF000200;
  cond.count = 1;
  h_.bpList = &cond;
  auto go = GoAsync();
  WaitForRequests(0x03, 3);
  h_.x.AG_Init(AG_INIT_UNINIT, 0);
  ExpectReturns(go, "conditional stepping after uninitialise");
  EXPECT_GE(PostedEnds(), 1u);
}

TEST_F(SessionTest, UninitialiseDuringALongStepSeriesEndsIt) {
  Connect();
  auto steps = std::async(std::launch::async, [this] { return h_.x.AG_GoStep(AG_GOSTEP_STEP, 100000000u, nullptr); });
  WaitForRequests(0x03, 3);
  h_.x.AG_Init(AG_INIT_UNINIT, 0);
  ExpectReturns(steps, "a step series after uninitialise");
  EXPECT_LT(sim_.StepsExecuted(), 100000);
}

// A target that runs the program answers only polls and the stop request. Ending the session during a go
// stops the target first, so that the exit is answered: the end is prompt, shows no failure box, and the
// next connect of the same library works.
TEST_F(SessionTest, UninitialiseDuringAGoStopsTheTargetAndTheNextConnectWorks) {
  Connect();
  SetUpLoop();
  sim_.SetOnlyPollAndStopWhileRunning(true);
  auto go = GoAsync();
  WaitForRequests(0x11, 3);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h_.x.AG_Init(AG_INIT_UNINIT, 0), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  ExpectReturns(go, "a go after uninitialise");
  EXPECT_LT(took, 1s) << "the session end waited for a reply that could not come";
  EXPECT_FALSE(sim_.Running());
  EXPECT_EQ(CountCode(0x05), 1u);
  EXPECT_TRUE(h_.Boxes().empty());
  EXPECT_EQ(PostedEnds(), 1u);

  sim_.SetXData(0x0020, {9, 8});
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_EQ(h_.Connect("-S7 -O1792"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
  Bytes buf(2);
  EXPECT_EQ(h_.Read(0x01000020, buf), AG_MEM_OK);
  EXPECT_EQ(buf, (Bytes{9, 8}));
}

// A target that stops answering during the session end costs at most the exit's short wait, and no box.
TEST_F(SessionTest, UnansweredExitEndsTheSessionQuicklyWithoutABox) {
  Connect();
  sim_.Inject({sim::Fault::kSilence, 0xBB});
  const auto t0 = std::chrono::steady_clock::now();
  h_.Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_TRUE(h_.Boxes().empty());
  EXPECT_EQ(PostedEnds(), 1u);
}

// A communication failure belongs to its session: a new connect, with or without the session end between,
// starts afresh (the library stays loaded in a host, so nothing else would ever clear it).
TEST_F(SessionTest, ConnectAfterACommunicationFailureStartsAfresh) {
  for (const bool endFirst : {false, true}) {
    SCOPED_TRACE(endFirst ? "after the session end" : "straight after the failure");
    Connect();
    h_.ClearRecords();
    sim_.Inject({sim::Fault::kStray, 0x0C, 21});
    Bytes buf(2);
    EXPECT_EQ(h_.Read(0x01000000, buf), AG_MEM_READ_FAILED);
    ASSERT_EQ(h_.Boxes(), (std::vector<std::string>{"*** AGDI-Error: Communication Fail!!! ***"}));
    if (endFirst) h_.Disconnect();
    sim_.ClearFaults();
    sim_.SetXData(0x0030, {0x31, 0x32});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(h_.Connect("-S7 -O1792"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(h_.Read(0x01000030, buf), AG_MEM_OK);
    EXPECT_EQ(buf, (Bytes{0x31, 0x32}));
    EXPECT_EQ(h_.Boxes().size(), 1u) << "the new session reports no failure";
    h_.Disconnect();
  }
}

// A GUI thread: tasks run in order; Call waits for its task at most a while (a deadlock shows as a timeout).
class GuiThread {
 public:
  GuiThread() : thread_([this] { Loop(); }) {}
  ~GuiThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  bool Call(std::function<void()> task, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    Post([task = std::move(task), done] {
      task();
      done->set_value();
    });
    return f.wait_for(limit) == std::future_status::ready;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::thread thread_;
};

// The host shows boxes on its GUI thread and waits for them; that thread is meanwhile in a stop request,
// waiting for the link. The failure box must come after the link is free, or neither thread goes on.
TEST_F(SessionTest, FailureBoxComesAfterTheLinkIsReleased) {
  Connect();
  SetUpLoop();
  GuiThread gui;
  std::atomic<int> boxTimeouts{0};
  h_.onBox = [&](const std::string&) {
    if (!gui.Call([] {}, 3s)) ++boxTimeouts;
  };
  // The third poll's reply is held back, then spoiled by 21 stray bytes: a communication failure.
  sim_.Inject({sim::Fault::kStray, 0x11, 21, /*skip=*/2, /*times=*/1, /*delayMs=*/600});
  auto go = GoAsync();
  std::promise<int> stopped;
  gui.Post([&] {
    WaitForRequests(0x11, 3);  // the go now holds the link, waiting for that reply
    stopped.set_value(h_.x.AG_GoStep(AG_GOSTEP_STOP, 0, nullptr));
  });
  auto stop = stopped.get_future();
  ExpectReturns(stop, "the stop request");
  ExpectReturns(go, "the go");
  EXPECT_EQ(boxTimeouts.load(), 0) << "the box was shown while the link was held";
  EXPECT_EQ(h_.Boxes(), (std::vector<std::string>{"*** AGDI-Error: Communication Fail!!! ***"}));
  EXPECT_EQ(stop.get(), 1);
  EXPECT_GE(PostedEnds(), 1u) << "a failure during a go ends the session";
}

// A reply sent twice must not be taken for the next request's reply (nor shift every later one).
TEST_F(SessionTest, DuplicatedReplyIsNotTakenForTheNextOne) {
  Connect();
  sim_.SetXData(0x0040, {1, 2, 3, 4});
  sim_.Inject({sim::Fault::kDuplicate, 0x0C});
  Bytes buf(4);
  ASSERT_EQ(h_.Read(0x01000040, buf), AG_MEM_OK);
  std::this_thread::sleep_for(100ms);  // the copy is queued by now
  EXPECT_EQ(h_.Write(0x01000050, {0xAB}), AG_MEM_OK);
  EXPECT_EQ(sim_.XData(0x0050, 1), Bytes{0xAB});
  Bytes again(4);
  EXPECT_EQ(h_.Read(0x01000040, again), AG_MEM_OK);
  EXPECT_EQ(again, (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(h_.Boxes().empty());
}

// A register write that the target refuses is reported as not done, and the driver's block is read again
// afterwards instead of being taken as current.
TEST_F(SessionTest, RefusedRegisterWritesFailAndAreReadAgain) {
  Connect();
  struct Row {
    const char* what;
    std::uint8_t refused;  // request code that gets a NAK
    std::function<int()> write;
    int failure;
  };
  AgdiRegValue v{};
  const std::vector<Row> rows = {
      {"AG_AllReg write, PC refused", 0x0D, [&] { return int(h_.x.AG_AllReg(AG_ALLREG_WRITE, nullptr)); }, 1},
      {"AG_AllReg write, SFR refused", 0x0E, [&] { return int(h_.x.AG_AllReg(AG_ALLREG_WRITE, nullptr)); }, 1},
      {"AG_RegAcc ACC", 0x0E,
       [&] {
         v.u8 = 0x77;
         return int(h_.x.AG_RegAcc(AG_REG_WRITE, AG_REGID_ACC, &v));
       },
       1},
      {"AG_RegAcc DPTR", 0x0E,
       [&] {
         v.bytes[0] = 0x34;
         v.bytes[1] = 0x12;
         return int(h_.x.AG_RegAcc(AG_REG_WRITE, AG_REGID_DPTR, &v));
       },
       1},
      {"AG_RegAcc PC", 0x0D,
       [&] {
         v.u32 = 0xFF000456;
         return int(h_.x.AG_RegAcc(AG_REG_WRITE, AG_REGID_PC, &v));
       },
       1},
      {"register view ACC", 0x0E,
       [&] {
         AgdiRegView* view = h_.regView;
         view->get(nullptr, 0x80000000u);
         AgdiRegValue x{};
         x.u8 = 0x66;
         return view->set(&view->items[8], &x);  // "a"
       },
       0},
  };
  ASSERT_NE(h_.regView, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The block is taken as current after a write the target accepted.
    ASSERT_EQ(h_.x.AG_AllReg(AG_ALLREG_WRITE, nullptr), 0u);
    sim_.ClearRequests();
    h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v);
    ASSERT_EQ(CountCode(0x0A), 0u) << "served from the block";
    sim_.SetSfr(0xE0, 0x5A);
    sim_.Inject({sim::Fault::kNak, r.refused});
    EXPECT_EQ(r.write(), r.failure);
    sim_.ClearFaults();
    sim_.SetSfr(0xE0, 0x5A);  // what the target holds
    sim_.ClearRequests();
    v = {};
    EXPECT_EQ(h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v), 0u);
    EXPECT_GT(CountCode(0x0A), 0u) << "the registers are read from the target again";
    EXPECT_EQ(v.u8, 0x5A);
  }
}

}  // namespace
}  // namespace host
