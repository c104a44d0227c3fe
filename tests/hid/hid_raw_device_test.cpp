// Raw HID handles on the Writer or the programmer: plain reports, the report id put back in front of reads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "device/hid_raw_device.h"
#include "tests/hid/hid_test_support.h"

namespace {

// Each test starts with two devices on the simulated bus. The bus is one shared instance, so it is
// reset before and after, or devices and queued reports would leak into the next test. The mouse
// is plugged first, which puts it at index 0 of the listing and makes OpenWriter really search for
// its device.
class RawHid : public ::testing::Test {
 protected:
  void SetUp() override {
    bus().Reset();
    writer = std::make_shared<sim::PlainHidPeer>();
    writer->vendorId = 0xF5E7;
    writer->productId = 0x0123;
    writer->manufacturer = L"ZEMRIK";
    writer->product = L"Writer";
    mouse = std::make_shared<sim::PlainHidPeer>();
    mouse->vendorId = 0x046D;
    mouse->productId = 0xC077;
    bus().Plug(mouse);
    bus().Plug(writer);
  }
  void TearDown() override { bus().Reset(); }
  sim::HidBus& bus() { return sim::HidBus::Instance(); }
  // Lists the bus afresh and opens a new handle on each call, so two calls give two independent
  // devices on the same Writer. Product id alone is enough here because the mouse has a different
  // one. The result is null when no Writer is plugged in, so callers that may meet that case must
  // check it.
  std::shared_ptr<zk::RawHidDevice> OpenWriter() {
    for (const auto& info : zk::ListHidInterfaces()) {
      if (info.productId == 0x0123) return zk::RawHidDevice::Open(info);
    }
    return nullptr;
  }

  // The tests keep these pointers to inject reports and to read what arrived, and they stay valid
  // after an unplug or a bus reset.
  std::shared_ptr<sim::PlainHidPeer> writer, mouse;
};

TEST_F(RawHid, ListsEveryInterfaceWithItsIds) {
  auto list = zk::ListHidInterfaces();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].vendorId, 0x046D);
  // SetUp gives the mouse no strings at all, so this covers the missing string and not one that is
  // present but empty.
  EXPECT_EQ(list[0].manufacturer, "") << "an absent string is empty";
  EXPECT_EQ(list[1].productId, 0x0123);
  EXPECT_EQ(list[1].product, "Writer");
  EXPECT_EQ(list[1].path, writer->path);
}

TEST_F(RawHid, ReportsGoOutPlainAndComeBackWithTheReportId) {
  auto dev = OpenWriter();
  ASSERT_TRUE(dev);
  EXPECT_TRUE(dev->Is(0xF5E7, 0x0123));
  EXPECT_FALSE(dev->Is(0xF5E7, 0x0125));
  // 65 bytes are the report id 0 plus 64 payload bytes; the elements not listed are zero.
  std::uint8_t frame[65] = {0x00, 0x81, 0x01};
  EXPECT_EQ(dev->Write(frame, sizeof frame), 65);
  ASSERT_EQ(writer->Received().size(), 1u);
  // The peer sees all 65 bytes exactly as given, report id included and without any cipher.
  EXPECT_EQ(writer->Received()[0], sim::Report(frame, frame + 65));

  sim::Report reply(64, 0);
  reply[0] = 0x81;
  reply[63] = 0x7E;
  // The peer sends 64 bytes without an id and Read returns 65. The added id takes buffer[0], so
  // reply[0] moves to buffer[1] and reply[63] to buffer[64].
  writer->Inject(reply);
  std::uint8_t buffer[300];
  std::fill(std::begin(buffer), std::end(buffer), 0xCC);
  ASSERT_EQ(dev->Read(buffer, dev->inputReportLength, 100), 65);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0x81);
  EXPECT_EQ(buffer[64], 0x7E);
  // The array is larger than a report and filled with 0xCC, so a write past the 65 returned bytes
  // would show here.
  EXPECT_EQ(buffer[65], 0xCC);
}

TEST_F(RawHid, ReadNeverPassesItsCapacity) {
  auto dev = OpenWriter();
  writer->Inject(sim::Report(64, 0x11));
  std::uint8_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), 0xCC);
  // A capacity of 10 holds the report id and nine payload bytes, so buffer[9] is the last one
  // written. The array has 16 elements to leave room for spotting an overrun. The rest of the
  // report is dropped, which is why the next read finds nothing.
  EXPECT_EQ(dev->Read(buffer, 10, 100), 10);
  EXPECT_EQ(buffer[9], 0x11);
  EXPECT_EQ(buffer[10], 0xCC);
  EXPECT_EQ(dev->Read(buffer, 10, 0), 0) << "nothing more queued";
}

TEST_F(RawHid, CloseEndsAWaitingReadOnAnotherThread) {
  bus().UseRealTime(true);
  auto dev = OpenWriter();
  // The lambda copies the shared pointer, so the device object outlives the read even if the test
  // leaves early. A timeout of -1 waits without limit, so only Close can end this read.
  auto reader = std::async(std::launch::async, [dev] {
    std::uint8_t buffer[300];
    return dev->Read(buffer, sizeof buffer, -1);
  });
  // Leaves the reader time to get into its wait; closing before that would only test a read on a
  // closed device.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  dev->Close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reader.get(), -1);
  EXPECT_EQ(bus().OpenHandleCount(*writer), 0);
  std::uint8_t frame[65] = {};
  EXPECT_EQ(dev->Write(frame, sizeof frame), -1);
}

TEST_F(RawHid, TimedReadWaitsItsWholeTimeoutAndNoLonger) {
  struct Row {
    int delayMs;  // when the report becomes due
    int result;
  };
  // With a timeout of 100 ms, reports due after 0, 60 and 99 ms are returned, and one due after
  // 150 ms gives 0, the value for a timeout, not the -1 of a failure.
  for (const Row& r : {Row{0, 65}, Row{60, 65}, Row{99, 65}, Row{150, 0}}) {
    SCOPED_TRACE(r.delayMs);
    // Each row gets a clean bus, so a report left over from one row cannot satisfy the read of the
    // next.
    bus().Reset();
    bus().Plug(writer);
    auto dev = OpenWriter();
    writer->Inject(sim::Report(64, 0x22), r.delayMs);
    std::uint8_t buffer[65];
    EXPECT_EQ(dev->Read(buffer, sizeof buffer, 100), r.result);
  }
}

TEST_F(RawHid, CloseDoesNotWaitOutALongTimedRead) {
  bus().UseRealTime(true);
  auto dev = OpenWriter();
  auto reader = std::async(std::launch::async, [dev] {
    std::uint8_t buffer[65];
    return dev->Read(buffer, sizeof buffer, 5000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The clock starts after the sleep, so only Close is measured. The read still has close to five
  // seconds to go, far above the one second allowed, so a Close that waited for it would be
  // caught.
  const auto t0 = std::chrono::steady_clock::now();
  dev->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(reader.get(), -1);
}

// A reader waiting on one thread and a writer on another: every write gets through within a read slice or
// so, and every report reaches the reader.
TEST_F(RawHid, WritesGetThroughBesideAWaitingReader) {
  bus().UseRealTime(true);
  auto dev = OpenWriter();
  constexpr int kReports = 20;
  auto reader = std::async(std::launch::async, [dev] {
    int got = 0;
    std::uint8_t buffer[65];
    while (got < kReports) {
      const int n = dev->Read(buffer, sizeof buffer, -1);
      if (n < 0) break;
      // Only full reports with the reply marker count. A timeout or another report just loops
      // again, and an error ends the loop with a count that is too low.
      if (n == 65 && buffer[1] == 0x81) ++got;
    }
    return got;
  });
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < kReports; ++i) {
    std::uint8_t frame[65] = {0x00, 0x80, static_cast<std::uint8_t>(i)};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dev->Write(frame, sizeof frame), 65);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    sim::Report reply(64, 0);
    reply[0] = 0x81;
    writer->Inject(reply);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The reader leaves by itself after the twentieth report, so Close comes only afterwards. A lost
  // report would keep it waiting and fail this check.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reader.get(), kReports);
  EXPECT_EQ(writer->Received().size(), std::size_t(kReports));
  EXPECT_LT(slowest, std::chrono::seconds(1)) << "a write waited behind the reader";
  dev->Close();
}

TEST_F(RawHid, UnpluggedDeviceFails) {
  auto dev = OpenWriter();
  bus().Unplug(*writer);
  std::uint8_t buffer[65] = {};
  // An unplugged device gives -1 and not 0, so callers can tell it from a read that merely timed
  // out.
  EXPECT_EQ(dev->Read(buffer, sizeof buffer, 100), -1);
  EXPECT_EQ(dev->Write(buffer, sizeof buffer), -1);
  EXPECT_FALSE(dev->ErrorText().empty());
}

TEST_F(RawHid, SlotClosesWhatItLetsGo) {
  auto first = OpenWriter();
  auto second = OpenWriter();
  zk::HidDeviceSlot slot;
  slot.Set(first);
  slot.Set(second);
  // The test still holds its own pointer to first, so the slot must close the device explicitly;
  // dropping its reference would not do it.
  EXPECT_FALSE(first->IsOpen());
  EXPECT_TRUE(second->IsOpen());
  slot.Set(second);
  EXPECT_TRUE(second->IsOpen()) << "setting the same device again keeps it";
  slot.Reset();
  EXPECT_FALSE(second->IsOpen());
  EXPECT_FALSE(slot);
  EXPECT_EQ(bus().OpenHandleCount(*writer), 0);
}

}  // namespace
