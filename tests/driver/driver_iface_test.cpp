// The rest of the boundary: core queries, feature bits, reset, the serial pass-through and the flash-download
// steps (progress and texts without target traffic).
#include "tests/driver/driver_fixture.h"

namespace host {
namespace {

// Codes outside the known set answer 0 instead of failing, and the setup code is called with a
// null block.
TEST_F(DriverTest, CoreQueries) {
  AgdiDriverBlock block{};
  EXPECT_EQ(h_.x.DllUv3Daz(DLL_CODE_CORE, &block), 8051);
  EXPECT_EQ(h_.x.DllUv3Daz(DLL_CODE_VERSION, &block), 1);
  EXPECT_EQ(h_.x.DllUv3Daz(DLL_CODE_SETUP, nullptr), 0);
  EXPECT_EQ(h_.x.DllUv3Daz(77, &block), 0);
  EXPECT_EQ(h_.x.EnumUv351(&block, ENUM_CODE_OPTIONS), 8051);
  EXPECT_EQ(h_.x.EnumUv351(&block, 3), 0);
  for (int n = 0; n <= 8; ++n) EXPECT_EQ(h_.x.AG_Init(static_cast<uint16_t>(AG_INIT_FEATURE + n), 0), 0);
}

TEST_F(DriverTest, OptionTextChoosesThePort) {
  home_.MapPort(3, sim_.SlavePath());
  EXPECT_EQ(h_.Connect("-X5 -S3"), 0);  // unknown letters are skipped
  // 0xDD is the handshake request, so one of them shows that the connect reached the target
  // through the chosen port.
  EXPECT_EQ(sim_.RequestsWithCode(0xDD).size(), 1u);
}

TEST_F(DriverTest, ResetSendsTheCommandAndAsksForTheCodeView) {
  Connect();
  // A PC other than 0 makes the return to 0x0000 visible as the effect of the reset.
  sim_.SetPc(0x0777);
  EXPECT_EQ(h_.x.AG_Init(AG_INIT_RESET, 0), 0);
  EXPECT_EQ(CountCode(0x06), 1u);
  EXPECT_EQ(sim_.Pc(), 0x0000);
  // Connecting issues this command too, but the fixture's Connect clears the records, so this one
  // comes from the reset.
  EXPECT_EQ(h_.Commands(), (std::vector<std::string>{"U $\n"}));
}

TEST_F(DriverTest, SerialArgumentsGoToTheHost) {
  Connect();
  EXPECT_EQ(h_.x.AG_Serial(1, 0x11, 0x22, 0x33), 0u);
  // Code 2 also returns 0 but sends nothing, which is why one message is expected from two calls.
  EXPECT_EQ(h_.x.AG_Serial(2, 0x44, 0x55, 0x66), 0u);
  const auto sent = h_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg, kUserMessage);
  EXPECT_EQ(sent[0].code, static_cast<uintptr_t>(AGDI_MSG_SERIAL));
  EXPECT_EQ(sent[0].serial.first, 0x11u);
  EXPECT_EQ(sent[0].serial.second, 0x22u);
  EXPECT_EQ(sent[0].serial.third, 0x33u);
}

struct FlashCase {
  const char* options;
  std::vector<std::string> texts;
  std::vector<std::pair<int, int>> progress;  // (job, position)
};

// Positions are percentages of the 3000-byte total, rounded down: 1000 * 100 / 3000 = 33, then 66,
// then 100. The empty last chunk leaves the position at 100. With verify selected the whole
// sequence runs a second time, which works because the host starts its chunk list over whenever it
// is given null.
TEST_F(DriverTest, FlashDownloadReportsWithoutTargetTraffic) {
  const std::vector<uint8_t> image(3000, 0x5A);
  const FlashCase cases[] = {
      {"-O768",  // 0x300: erase and program, no verify
       {"Flash Erase Done.\n", "Flash Write Done: 3000 bytes programmed.\n"},
       {{1, 0}, {3, 33}, {3, 66}, {3, 100}, {3, 100}, {2, 100}, {2, 100}}},
      {"-O1792",  // 0x700
       {"Flash Erase Done.\n", "Flash Write Done: 3000 bytes programmed.\n", "Flash Verify Done: 3000 bytes verified.\n"},
       {{1, 0}, {3, 33}, {3, 66}, {3, 100}, {3, 100}, {2, 100}, {1, 0}, {3, 33}, {3, 66}, {3, 100}, {3, 100},
        {2, 100}}},
  };
  for (const FlashCase& c : cases) {
    SCOPED_TRACE(c.options);
    // Each row gets its own home, target and host. The home must precede the connect, and the
    // host, declared last, is destroyed first, so it closes its port while the target still
    // exists.
    TempHome home;
    sim::SimTarget target;
    home.MapPort(7, target.SlavePath());
    DriverHost h;
    ASSERT_EQ(h.Connect(std::string("-S7 ") + c.options), 0);
    target.ClearRequests();
    h.ClearRecords();
    h.chunks = {{0x0000, 1000, image.data(), 3000}, {0x1000, 1000, image.data(), 3000},
                {0x2000, 1000, image.data(), 3000}, {0, 0, nullptr, 3000}};
    EXPECT_EQ(h.x.AG_Init(AG_INIT_FLASH_PREPARE, 0), 0);
    EXPECT_EQ(h.x.AG_Init(AG_INIT_FLASH_LOAD, 0), 0);
    EXPECT_EQ(h.Texts(), c.texts);
    // While the download runs, texts carry their own message code; the check at the end of the
    // loop expects the ordinary one.
    for (const Message& m : h.Sent()) EXPECT_EQ(m.code, static_cast<uintptr_t>(AGDI_MSG_FLASH_TEXT));
    std::vector<std::pair<int, int>> progress;
    std::vector<std::string> labels;
    for (const AgdiProgress& p : h.Progress()) {
      progress.emplace_back(p.job, p.position);
      EXPECT_EQ(p.minimum, 0);
      EXPECT_EQ(p.maximum, 100);
      if (p.job == AGDI_PROGRESS_START) labels.push_back(p.label);
    }
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(labels.front(), "Loading...");
    // Erase, write and verify are reported to the host alone; no request frame may reach the
    // target.
    EXPECT_TRUE(target.Requests().empty());
    // After the download, texts go as ordinary texts again.
    h.ClearRecords();
    // A conditional breakpoint in the list makes the driver send one text on a go, which is all
    // that is needed to see the message code. The execution breakpoint gives the run a place to
    // stop.
    AgdiBreakpoint cond{}, stop{};
    cond.flags = AGDI_BP_COND | AGDI_BP_ENABLED;
    stop.flags = AGDI_BP_EXEC | AGDI_BP_ENABLED;
    stop.address = 0xFF000001;
    stop.count = 1;
    cond.next = &stop;
    h.bpList = &cond;
    h.x.AG_GoStep(AG_GOSTEP_GO, 0, nullptr);
    const auto sent = h.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, static_cast<uintptr_t>(AGDI_MSG_TEXT));
  }
}

// The total in the chunk records is 0 here, yet the text still counts 10 bytes, so the count comes
// from the chunk length. Option 512 (0x200) selects programming alone, hence no erase or verify
// text.
TEST_F(DriverTest, FlashChunksWithoutATotalDoNotDivideByZero) {
  Connect("-O512");
  const std::vector<uint8_t> image(10, 1);
  h_.chunks = {{0x0000, 10, image.data(), 0}, {0, 0, nullptr, 0}};
  EXPECT_EQ(h_.x.AG_Init(AG_INIT_FLASH_PREPARE, 0), 0);
  EXPECT_EQ(h_.x.AG_Init(AG_INIT_FLASH_LOAD, 0), 0);
  EXPECT_EQ(h_.Texts(), (std::vector<std::string>{"Flash Write Done: 10 bytes programmed.\n"}));
}

}  // namespace
}  // namespace host
