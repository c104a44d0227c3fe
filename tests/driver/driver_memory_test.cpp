// Memory access through AG_MemAcc: every space, chunking and cuts, the shadow's caching rules, attributes and
// the failure codes.
#include <numeric>

#include "tests/driver/driver_fixture.h"

namespace host {
namespace {

// Byte i is seed plus 7 times i, modulo 256, so Pattern(3, 1) gives 1, 8, 15. The sequence repeats
// only after 256 bytes: a smaller shift shows in a comparison, but two swapped 256-byte chunks
// would compare equal, which is why the chunking test checks the request payloads too.
Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TEST_F(DriverTest, ReadsEverySpaceInChunks) {
  Connect();
  sim_.SetCode(0x0300, Pattern(300, 1));
  sim_.SetXData(0x0100, Pattern(600, 2));
  sim_.SetData(0x00, Pattern(0x80, 3));
  sim_.SetData(0x80, Pattern(0x80, 4));
  sim_.SetSfr(0xE0, 0x5A);
  sim_.SetSfr(0xE1, 0xA5);

  Bytes code(300);
  // The top address byte picks the space: 0xFF is code here, 0x01 XDATA, 0xF3 IDATA, and 0xF0 is
  // DATA below offset 0x80 and SFR from there on.
  EXPECT_EQ(h_.Read(0xFF000300, code), AG_MEM_OK);
  EXPECT_EQ(code, Pattern(300, 1));
  // Code requests carry 16-bit counts: 256 + 44.
  const auto codeReqs = sim_.RequestsWithCode(0x14);
  ASSERT_EQ(codeReqs.size(), 2u);
  // Address and count both go high byte first: 0x0100 bytes from 0x0300, then 0x002C (44) from
  // 0x0400.
  EXPECT_EQ(codeReqs[0].payload, (Bytes{0x03, 0x00, 0x01, 0x00}));
  EXPECT_EQ(codeReqs[1].payload, (Bytes{0x04, 0x00, 0x00, 0x2C}));

  Bytes x(600);
  EXPECT_EQ(h_.Read(0x01000100, x), AG_MEM_OK);
  EXPECT_EQ(x, Pattern(600, 2));
  // One-byte counts: each 256-byte chunk goes as two requests of 128.
  std::vector<Bytes> xp;
  for (const auto& r : sim_.RequestsWithCode(0x0C)) xp.push_back(r.payload);
  // 600 bytes split into 256 + 256 + 88. The last chunk fits one request, so five go out, ending
  // with 0x58 (88) from 0x0300.
  EXPECT_EQ(xp, (std::vector<Bytes>{{0x01, 0x00, 0x80}, {0x01, 0x80, 0x80}, {0x02, 0x00, 0x80},
                                    {0x02, 0x80, 0x80}, {0x03, 0x00, 0x58}}));

  Bytes d(0x80);
  EXPECT_EQ(h_.Read(0xF0000000, d), AG_MEM_OK);
  EXPECT_EQ(d, Pattern(0x80, 3));
  Bytes i(0x80);
  EXPECT_EQ(h_.Read(0xF3000080, i), AG_MEM_OK);
  EXPECT_EQ(i, Pattern(0x80, 4));
  Bytes s(2);
  EXPECT_EQ(h_.Read(0xF00000E0, s), AG_MEM_OK);
  EXPECT_EQ(s, (Bytes{0x5A, 0xA5}));
  EXPECT_EQ(CountCode(0x0A), 1u);
}

TEST_F(DriverTest, ByteSpaceReadsStopAtOffset0xFFAndKeepTheRestOfTheBuffer) {
  Connect("-O1793");
  sim_.SetData(0x00, Pattern(8, 0x30));
  sim_.SetData(0xF8, Pattern(8, 0x60));
  Bytes low(8);
  ASSERT_EQ(h_.Read(0xF0000000, low), AG_MEM_OK);  // now valid in the shadow
  sim_.ClearRequests();

  // The 0xEE filler marks bytes the driver must leave alone: of the 16 requested from 0xF8 only 8
  // exist below offset 0x100, and the read still reports success.
  Bytes buf(16, 0xEE);
  EXPECT_EQ(h_.Read(0xF30000F8, buf), AG_MEM_OK);
  Bytes expect = Pattern(8, 0x60);
  expect.insert(expect.end(), 8, 0xEE);
  EXPECT_EQ(buf, expect);
  const auto reqs = sim_.RequestsWithCode(0x0B);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].payload, (Bytes{0xF8, 0x08}));

  // DATA and IDATA share one page that wraps at 0xFF: the untransferred tail must not land on DATA 00-07.
  Bytes again(8);
  // Offsets 00-07 became valid in the shadow above, so this read is served from there and would
  // expose any 0xEE bytes that had wrapped into it.
  EXPECT_EQ(h_.Read(0xF0000000, again), AG_MEM_OK);
  EXPECT_EQ(again, Pattern(8, 0x30));
}

TEST_F(DriverTest, WritesEverySpace) {
  Connect();
  EXPECT_EQ(h_.Write(0x00000400, Pattern(260, 5)), AG_MEM_OK);
  EXPECT_EQ(sim_.Code(0x0400, 260), Pattern(260, 5));
  EXPECT_EQ(h_.Write(0x01001000, Pattern(300, 6)), AG_MEM_OK);
  EXPECT_EQ(sim_.XData(0x1000, 300), Pattern(300, 6));
  EXPECT_EQ(h_.Write(0xF0000040, Pattern(16, 7)), AG_MEM_OK);
  EXPECT_EQ(sim_.Data(0x40, 16), Pattern(16, 7));
  EXPECT_EQ(h_.Write(0xF30000F0, Pattern(16, 8)), AG_MEM_OK);  // cut at 0xFF
  EXPECT_EQ(sim_.Data(0xF0, 16), Pattern(16, 8));
  EXPECT_EQ(h_.Write(0xF00000B0, {0x12}), AG_MEM_OK);
  EXPECT_EQ(sim_.Sfr(0xB0), 0x12);
  // Write code (3) forces the code space whatever the address's space byte says.
  EXPECT_EQ(h_.Write(0x01000500, {0xC3}, AG_MEM_WRITE_CODE), AG_MEM_OK);
  EXPECT_EQ(sim_.Code(0x0500, 1), Bytes{0xC3});
  // XDATA at the same offset must still hold zero, which shows that the byte was redirected and
  // not written to both spaces.
  EXPECT_EQ(sim_.XData(0x0500, 1), Bytes{0x00});
}

TEST_F(DriverTest, ShadowServesCachedSpacesPerOptionBits) {
  struct Row {
    const char* options;
    uint32_t address;
    bool cached;
  };
  // The option number is decimal: 1792 is 0x700 with its three low bits clear, so 1793, 1794 and
  // 1796 set bits 0x1, 0x2 and 0x4 one at a time, and 1799 (0x707) sets all three.
  const Row rows[] = {
      {"-O1792", 0x01000020, false},  // XDATA needs option 0x2
      {"-O1794", 0x01000020, true},
      {"-O1792", 0xF0000020, true},   // DATA always
      {"-O1792", 0xF00000A0, false},  // SFR never
      {"-O1799", 0xF00000A0, false},
      {"-O1792", 0xF30000A0, false},  // IDATA needs option 0x1
      {"-O1793", 0xF30000A0, true},
      {"-O1792", 0xFF000020, false},  // code (tagged) needs option 0x4
      {"-O1796", 0xFF000020, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.options) + " " + std::to_string(r.address));
    // Each row gets its own simulated target and driver host, because a shadow filled by an
    // earlier row could make an uncached space look cached.
    TempHome home;
    sim::SimTarget target;
    home.MapPort(7, target.SlavePath());
    DriverHost h;
    ASSERT_EQ(h.Connect(std::string("-S7 ") + r.options), 0);
    Bytes first(4), second(4);
    ASSERT_EQ(h.Read(r.address, first), AG_MEM_OK);
    target.ClearRequests();
    ASSERT_EQ(h.Read(r.address, second), AG_MEM_OK);
    EXPECT_EQ(target.Requests().empty(), r.cached);
    EXPECT_EQ(first, second);
  }
}

TEST_F(DriverTest, RunInvalidatesDataAndXDataButNotCode) {
  Connect("-O1799");
  Bytes d(4), x(4), c(4);
  ASSERT_EQ(h_.Read(0xF0000010, d), AG_MEM_OK);
  ASSERT_EQ(h_.Read(0x01000010, x), AG_MEM_OK);
  ASSERT_EQ(h_.Read(0xFF000010, c), AG_MEM_OK);
  // The target's memory changes without the driver knowing, so stale shadow bytes would differ
  // from the 9s and 8s expected below.
  sim_.SetData(0x10, {9, 9, 9, 9});
  sim_.SetXData(0x10, {8, 8, 8, 8});
  h_.x.AG_GoStep(AG_GOSTEP_STEP, 1, nullptr);
  sim_.ClearRequests();
  ASSERT_EQ(h_.Read(0xF0000010, d), AG_MEM_OK);
  ASSERT_EQ(h_.Read(0x01000010, x), AG_MEM_OK);
  ASSERT_EQ(h_.Read(0xFF000010, c), AG_MEM_OK);
  EXPECT_EQ(d, (Bytes{9, 9, 9, 9}));
  EXPECT_EQ(x, (Bytes{8, 8, 8, 8}));
  EXPECT_EQ(Codes(), (std::vector<uint8_t>{0x0B, 0x0C}));  // no code read
}

TEST_F(DriverTest, WrittenBytesAreServedFromTheShadow) {
  Connect("-O1794");
  // Nothing was read at this address before, so the shadow can only have got these bytes from the
  // write itself.
  ASSERT_EQ(h_.Write(0x01000200, {1, 2, 3}), AG_MEM_OK);
  sim_.ClearRequests();
  Bytes x(3);
  ASSERT_EQ(h_.Read(0x01000200, x), AG_MEM_OK);
  EXPECT_EQ(x, (Bytes{1, 2, 3}));
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(DriverTest, FailedWriteInvalidatesTheShadowAndReportsFive) {
  Connect("-O1794");
  Bytes x(4);
  ASSERT_EQ(h_.Read(0x01000300, x), AG_MEM_OK);
  sim_.Inject({sim::Fault::kNak, 0x10});
  uint32_t access = 0;
  EXPECT_EQ(h_.Write(0x01000300, {7, 7, 7, 7}, AG_MEM_WRITE, &access), AG_MEM_WRITE_FAILED);
  // The address handed back keeps the offset 0x0300 but carries the 0xFF tag, not XDATA's 0x01.
  EXPECT_EQ(access, 0xFF000300u);
  sim_.ClearRequests();
  ASSERT_EQ(h_.Read(0x01000300, x), AG_MEM_OK);
  EXPECT_EQ(CountCode(0x0C), 1u) << "the range was invalidated";
}

TEST_F(DriverTest, RegisterBankWritesInvalidateTheRegisters) {
  Connect();
  AgdiRegValue v{};
  ASSERT_EQ(h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v), 0u);
  h_.x.AG_AllReg(AG_ALLREG_WRITE, nullptr);  // marks the registers valid
  sim_.ClearRequests();
  h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v);
  EXPECT_EQ(CountCode(0x09), 0u);
  ASSERT_EQ(h_.Write(0xF0000020, {1}), AG_MEM_OK);  // not a register bank
  h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v);
  EXPECT_EQ(CountCode(0x09), 0u);
  // The four register banks fill DATA 00-1F. Offset 0x20 lies just past them, while 0x05 is R5 of
  // bank 0, so only this second write makes the driver's register copy stale.
  ASSERT_EQ(h_.Write(0xF0000005, {1}), AG_MEM_OK);
  h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v);
  EXPECT_EQ(CountCode(0x09), 1u);
}

TEST_F(DriverTest, ResultCodesWithoutTraffic) {
  Connect();
  Bytes buf(4);
  AgdiAddr a = Addr(0x01000000);
  EXPECT_EQ(h_.x.AG_MemAcc(7, buf.data(), &a, 4), static_cast<uint32_t>(AG_MEM_UNKNOWN));
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(DriverTest, MemoryAccessWithoutTheHostWindowFails) {
  ASSERT_EQ(h_.Connect("-S7", /*registerWindow=*/false), 0);
  sim_.ClearRequests();
  Bytes buf(4);
  EXPECT_NE(h_.Read(0x01000000, buf), AG_MEM_OK);
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(DriverTest, MemoryAttributes) {
  Connect();
  // Mapping keeps the valid bit and access bits and ORs the new attribute in; 0 counts as 7.
  AgdiAddr r = Addr(0x00002000);
  r.count = 4;
  EXPECT_EQ(h_.x.AG_MemAtt(AG_MEMATT_MAP, 0x20, &r), 0u);
  AgdiAddr p = Addr(0x00002001);
  EXPECT_EQ(h_.x.AG_MemAtt(AG_MEMATT_ATTR_PTR, 0, &p), 0u);
  ASSERT_NE(p.attribute, nullptr);
  // 0x03 | 0x20 = 0x23, read one byte past the start of the mapping to show that the whole range
  // is covered and not just its first address.
  EXPECT_EQ(*p.attribute, 0x23);  // code bank 0 was mapped with 3 at initialisation
  AgdiAddr z = Addr(0x00050000);  // code bank 5: a new page
  z.count = 2;
  h_.x.AG_MemAtt(AG_MEMATT_MAP, 0, &z);
  AgdiAddr zp = Addr(0x00050001);
  h_.x.AG_MemAtt(AG_MEMATT_ATTR_PTR, 0, &zp);
  ASSERT_NE(zp.attribute, nullptr);
  EXPECT_EQ(*zp.attribute, 7);
  AgdiAddr none = Addr(0x00090000);
  h_.x.AG_MemAtt(AG_MEMATT_ATTR_PTR, 0, &none);
  EXPECT_EQ(none.attribute, nullptr);
}

}  // namespace
}  // namespace host
