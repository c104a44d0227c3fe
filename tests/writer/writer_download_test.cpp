// The download into the Writer against the simulated Writer: the frames to the byte as the Writer decodes
// them, plain and enciphered; the reply state machine with every answer and fault the Writer can give; the
// status reports between downloads; stop, unplug, ISP mode and the reuse of one link.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "engine/flash_image.h"
#include "engine/writer_download.h"
#include "platform/lang.h"
#include "platform/profile.h"
#include "tests/sim/writer/sim_writer.h"
#include "tests/support/answerer.h"
#include "tests/writer/writer_test_support.h"

namespace {

using sim::Report;
using writertest::PlainInputs8K;
using writertest::RecordingView;
using writertest::WaitUntil;

// A frame as the protocol lays it out: parts (offset, bytes), the rest 0, byte 64 the sum of bytes 1-63.
Report Frame(std::initializer_list<std::pair<std::size_t, Report>> parts) {
  // Byte 0 stays 0 and is left out of the sum, which starts at byte 1. For the plain start frame
  // the parts are 0x81 and 0x01, so byte 64 becomes 0x82.
  Report f(65, 0);
  // The copy has no bounds check, so a part must end within the 65 bytes; a later part overwrites
  // an earlier one where they overlap.
  for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
  unsigned sum = 0;
  for (std::size_t i = 1; i < 64; ++i) sum += f[i];
  // The sum is kept modulo 256: only its low byte goes into the frame.
  f[64] = std::uint8_t(sum);
  return f;
}

// High byte first: 5000 is 0x1388 and gives 00 00 13 88.
Report Be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
// Only the low 16 bits are kept, high byte first, so 0x2000 gives 20 00 and 65536 would give 00
// 00.
Report Be16(std::uint32_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Report Text(const std::string& s) { return Report(s.begin(), s.end()); }
// The caller must keep at + n within v, as nothing is checked here.
Report Slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
  return Report(v.begin() + long(at), v.begin() + long(at + n));
}

// The three blanks before each arrow are what RecordingView::lines() puts before a line that is
// not red. Tests compare the whole list, so an extra, missing, red or reordered line fails them.
const std::vector<std::string> kSuccessLines = {
    "   --> Upgrade begins.",          "   --> Send the mcu model.",
    "   --> Get flash id.",            "   --> Set the length.",
    "   --> Data is being sent.",      "   --> The data transmission has been completed.",
    "   --> Get the check code.",      "   --> Verification successful.",
    "   --> Programming successful.",
};

class WriterDownloadTest : public ::testing::Test {
 protected:
  // The language is set first because the tests compare English log texts. The stop flag and the
  // state are globals that outlive a test, so they are put back before the download object is
  // made.
  void SetUp() override {
    platform::WriteProfileInt("General", "LangID", platform::kLangEnglish);
    sim::HidBus::Instance().Reset();
    writer = std::make_shared<sim::SimWriter>();
    sim::HidBus::Instance().Plug(writer);
    link = OpenWriter();
    ASSERT_TRUE(link);
    g_writerDownloadStop = 0;
    g_writerDownloadState = WRITER_IDLE;
    download = std::make_unique<WriterDownload>(view, clock);
  }
  // The download goes first, while link and writer still exist, so that its reply thread is gone
  // before the link closes. The thread counter is read right after that, without waiting: the
  // destructor itself has to end the thread.
  void TearDown() override {
    download.reset();
    // The link is null when SetUp could not open the Writer; TearDown runs in that case too.
    if (link) link->Close();
    EXPECT_EQ(g_writerThreadStarted.load(), 0) << "the reply thread ended with its download object";
    if (expectCleanProtocol) {
      for (const std::string& e : writer->ProtocolErrors()) ADD_FAILURE() << "Writer: " << e;
    }
    sim::HidBus::Instance().Reset();
  }

  // Opens the first listed interface with the Writer's vendor and product numbers. The result is
  // null when none is listed, so callers assert it before use.
  static std::shared_ptr<zk::RawHidDevice> OpenWriter() {
    for (const zk::HidInterfaceInfo& info : zk::ListHidInterfaces())
      if (info.vendorId == 0xF5E7 && info.productId == 0x0123) return zk::RawHidDevice::Open(info);
    return nullptr;
  }

  // What the Download button does before Start.
  WriterDownload::StartResult StartDownload(WriterDownloadInputs in) {
    // The state has to be set before Start, since Start itself waits before sending and replies
    // can arrive during that wait. The inputs are taken by value and moved on, which leaves the
    // test its own copy to compare the frames with.
    g_writerDownloadState = WRITER_START_SENT;
    g_writerPacketIndex = 0;
    g_writerPacketCount = 0;
    return download->Start(std::move(in), link);
  }
  // Waits for one more end event than the test has already consumed. The counter goes up only when
  // the wait succeeds, so a second call waits for the end of the second download and is not
  // satisfied by the first one. False means the wait timed out.
  bool WaitForEnd() {
    return WaitUntil([&] { return view.count(RecordingView::Event::kEnded) > endsSeen; }) && (++endsSeen, true);
  }
  // Events and counter must be reset together. With the events gone but endsSeen still 1, the next
  // end would make the count 1, which is not above 1, and WaitForEnd would time out.
  void ClearView() {
    view.clear();
    endsSeen = 0;
  }
  // The state is polled about once a millisecond, so one that is passed quickly can be missed. It
  // suits states in which the download is made to stall.
  bool WaitForState(std::uint8_t state) {
    return WaitUntil([&] { return g_writerDownloadState == state; });
  }

  // The download holds on to view and clock, so both are declared before it and are destroyed
  // after it.
  test::TempHome home;
  RecordingView view;
  writertest::NoWaitClock clock;
  std::shared_ptr<sim::SimWriter> writer;
  std::shared_ptr<zk::RawHidDevice> link;
  std::unique_ptr<WriterDownload> download;
  int endsSeen = 0;
  // While this is true, TearDown turns each protocol error noted by the simulated Writer into a
  // test failure, even if the test's own checks passed.
  bool expectCleanProtocol = true;
};

// The image is 8192 bytes and a packet carries 60, so 136 full packets take 8160 bytes and 32
// remain for the last one.
TEST_F(WriterDownloadTest, PlainDownloadSendsEveryFrameToTheByte) {
  const WriterDownloadInputs in = PlainInputs8K();
  ASSERT_TRUE(StartDownload(in).ok);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(clock.slept, 100u) << "Start waits 100 ms before the start frame";

  const std::vector<Report> frames = writer->SessionFrames();
  // start, parameters, flash id, length, 136 full packets and a last one of 32 bytes, check code, finish
  ASSERT_EQ(frames.size(), 4u + 137u + 2u);
  // Byte 2 of the start frame is 1 for a plain download and 0 for an enciphered one.
  EXPECT_EQ(frames[0], Frame({{1, {0x81, 0x01}}}));
  // The chip name is padded with blanks to 15 characters and fills bytes 5-19. After it come
  // groups of a flag byte and a 32-bit value: count limit at 20, rolling code at 25, writer ID at
  // 30. At 35 a plain download has flag 0 and the checksum; at 40 the key is off.
  EXPECT_EQ(frames[1], Frame({{1, {0xBB, 9, 0x20, 0x80}},
                              {5, Text("PX11B008S8     ")},
                              {20, {1}}, {21, Be32(5000)},
                              {25, {1}}, {26, Be32(1234567)},
                              {30, {2}}, {31, Be32(0xA1B2C3D4)},
                              {35, {0}}, {36, Be32(in.totalChecksum)},
                              {40, {0}}}));
  EXPECT_EQ(frames[2], Frame({{1, {0x81, 3}}}));
  // This length frame has 16-bit fields for the transfer size (0x2000) and the payload length
  // (1000), then the checksum and the date stamp in 32 bits each.
  EXPECT_EQ(frames[3], Frame({{1, {0x8D, 5}}, {3, Be16(0x2000)}, {5, Be16(1000)}, {7, Be32(in.totalChecksum)},
                              {11, Be32(26121914)}}));
  for (std::uint32_t p = 0; p < 136; ++p) {
    // Byte 1 counts the packet number and the data, 2 + 60 = 62. Packets are numbered from 0 and
    // their data fills bytes 4-63, up to the sum.
    ASSERT_EQ(frames[4 + p], Frame({{1, {62}}, {2, Be16(p)}, {4, Slice(in.image, 60 * p, 60)}})) << "packet " << p;
  }
  // Packet 136 starts at image offset 136 * 60 = 8160 and has 2 + 32 = 34 in byte 1. The rest of
  // the frame is 0, not leftovers of the packet before it.
  EXPECT_EQ(frames[140], Frame({{1, {34}}, {2, Be16(136)}, {4, Slice(in.image, 8160, 32)}}));
  EXPECT_EQ(frames[141], Frame({{1, {0x81, 4}}}));
  Report block = {'a', 'p', 'p'};
  // The three letters are padded with zeros to 30 bytes. The last of them, which lands in frame
  // byte 3 + 29 = 32, is expected to be 1.
  block.resize(30, 0);
  block[29] = 1;
  EXPECT_EQ(frames[142], Frame({{1, {0x9F, 8}}, {3, block}}));
  EXPECT_EQ(writer->SessionWireFrames(), frames) << "a plain program goes out plain";

  EXPECT_EQ(writer->Program(), in.image);
  EXPECT_EQ(writer->FinishedDownloads(), 1);
  EXPECT_EQ(view.lines(), kSuccessLines);
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);
  // The progress bar: range the full packets, then the position after every data frame.
  std::vector<int> positions;
  // Starting at -1 makes the check fail if the range is never set.
  int range = -1;
  for (const auto& e : view.events()) {
    if (e.kind == RecordingView::Event::kRange) range = e.value;
    if (e.kind == RecordingView::Event::kPos) positions.push_back(e.value);
  }
  EXPECT_EQ(range, 136);
  // There is one position for each of the 137 data frames, but the range counts only the 136 full
  // packets. The last position therefore stays at 136 and does not run past the end of the bar.
  ASSERT_EQ(positions.size(), 137u);
  EXPECT_EQ(positions.front(), 1);
  EXPECT_EQ(positions.back(), 136);
}

TEST_F(WriterDownloadTest, EncryptedDownloadEnciphersEveryFrameButTheStart) {
  WriterDownloadInputs in = PlainInputs8K();
  in.encrypted = true;
  in.writer.encrypt_file_id = 0x0BADF00D;
  in.writer.m_bKeyEnable = 1;
  const std::string key = "K3y-0f_16_chars!";
  // The text is exactly 16 bytes long, matching m_nKeyLength; the parameters frame carries it in
  // bytes 41-56.
  std::copy(key.begin(), key.end(), in.writer.m_key.begin());
  in.writer.m_nKeyLength = 16;
  ASSERT_TRUE(StartDownload(in).ok);
  ASSERT_TRUE(WaitForEnd());

  EXPECT_TRUE(writer->SessionEncrypted());
  const std::vector<Report> frames = writer->SessionFrames();
  const std::vector<Report> wire = writer->SessionWireFrames();
  ASSERT_EQ(frames.size(), 143u);
  // With encrypted set, byte 2 is 0 where the plain download sends 1.
  EXPECT_EQ(frames[0], Frame({{1, {0x81, 0x00}}}));
  EXPECT_EQ(wire[0], frames[0]) << "the start frame is never enciphered";
  // Compared with the plain frame, the flags at 20 and 35 are 2, the file ID takes the place of
  // the checksum at 36, and the key flag at 40 is followed by the key.
  EXPECT_EQ(frames[1], Frame({{1, {0xBB, 9, 0x20, 0x80}},
                              {5, Text("PX11B008S8     ")},
                              {20, {2}}, {21, Be32(5000)},
                              {25, {1}}, {26, Be32(1234567)},
                              {30, {2}}, {31, Be32(0xA1B2C3D4)},
                              {35, {2}}, {36, Be32(0x0BADF00D)},
                              {40, {1}}, {41, Text(key)}}));
  EXPECT_EQ(frames[3], Frame({{1, {0x8D, 5}}, {3, Be16(0x2000)}, {5, Be16(1000)}, {7, Be32(in.totalChecksum)},
                              {11, Be32(26121914)}}));
  // Four frames precede the data, so frame 50 is packet 46.
  EXPECT_EQ(frames[50], Frame({{1, {62}}, {2, Be16(46)}, {4, Slice(in.image, 60 * 46, 60)}}));
  // The loop starts at 1 because the start frame goes out plain. The sum is computed over the
  // plain bytes first and then enciphered with them: the cipher covers bytes 1-64, and byte 0
  // stays as it is.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    Report enciphered = frames[i];
    sim::WriterTeaEncrypt(enciphered.data() + 1, 64);
    ASSERT_EQ(wire[i], enciphered) << "frame " << i << " went out enciphered, sum included";
  }
  EXPECT_EQ(writer->Program(), in.image);
  EXPECT_EQ(view.lines(), kSuccessLines);
}

// Family 0x800 sends its file length with 32-bit fields and is checked with the word XOR; family 0x500 has the
// long length frame too but the byte sum.
struct LongLengthCase {
  // It becomes part of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  std::uint16_t typeIndex;
  std::size_t size;
  sim::WriterCheck check;
  // The size split into packets of 60 bytes: 6002 gives 100 full ones and 2 bytes over. With
  // lastBytes 0 no short packet is sent.
  std::size_t fullPackets, lastBytes;
};

class LongLength : public WriterDownloadTest, public ::testing::WithParamInterface<LongLengthCase> {};

TEST_P(LongLength, SendsTheLongLengthFrameAndFinishes) {
  const LongLengthCase& c = GetParam();
  // The simulated Writer must compute the same kind of check as the inputs below, or its check
  // code would not match and the download would stall before the finish frame.
  writer->SetCheck(c.check);
  WriterDownloadInputs in = PlainInputs8K();
  in.typeIndex = c.typeIndex;
  // Pattern and image have the same size, so there is no 0xFF padding and the transfer size equals
  // the payload length. Both length fields of frame 3 therefore hold c.size.
  in.image = writertest::Pattern(c.size, c.size);
  in.transferSize = std::uint32_t(c.size);
  in.payloadLength = c.size;
  in.totalChecksum = c.check == sim::WriterCheck::kWordXor ? WordXorChecksum(in.image.data(), c.size, c.size)
                                                           : ByteSumChecksum(in.image.data(), c.size);
  ASSERT_TRUE(StartDownload(in).ok);
  ASSERT_TRUE(WaitForEnd());
  const std::vector<Report> frames = writer->SessionFrames();
  // The long form has 0x91 in byte 1 instead of 0x8D, and its wider length fields move the
  // checksum to byte 7 + 4 = 11 and the date stamp to 15.
  EXPECT_EQ(frames[3], Frame({{1, {0x91, 5}}, {3, Be32(std::uint32_t(c.size))}, {7, Be32(std::uint32_t(c.size))},
                              {11, Be32(in.totalChecksum)}, {15, Be32(26121914)}}));
  // Four frames before the data and two after it: 6000 bytes give 4 + 100 + 0 + 2 = 106 frames,
  // 6002 bytes give 107, 16384 bytes give 280.
  EXPECT_EQ(frames.size(), 4 + c.fullPackets + (c.lastBytes ? 1 : 0) + 2);
  EXPECT_EQ(frames[4 + c.fullPackets - 1][1], 62) << "the last full packet";
  if (c.lastBytes) {
    EXPECT_EQ(frames[4 + c.fullPackets][1], c.lastBytes + 2);
  }
  EXPECT_EQ(writer->Program(), in.image);
  EXPECT_TRUE(view.hasLine("--> Programming successful."));
}

// 6000 is a multiple of 60 and covers the case without a short packet; 6002 leaves 2 bytes, and
// 16384 leaves 16384 - 273 * 60 = 4.
INSTANTIATE_TEST_SUITE_P(
    Families, LongLength,
    ::testing::Values(LongLengthCase{"pz4_6000", 0x3800, 6000, sim::WriterCheck::kWordXor, 100, 0},
                      LongLengthCase{"pz4_6002", 0x3800, 6002, sim::WriterCheck::kWordXor, 100, 2},
                      LongLengthCase{"py33_16k", 0x1500, 16384, sim::WriterCheck::kByteSum, 273, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// For these two chips the flash ID request directly follows the start frame, and the log has no
// line about the mcu model. Both runs share one download object and link.
TEST_F(WriterDownloadTest, ChipsWithoutParametersAskTheFlashIdAtOnce) {
  for (std::uint16_t key : {std::uint16_t(0x2748), std::uint16_t(0x2749)}) {
    WriterDownloadInputs in = PlainInputs8K();
    in.typeIndex = key;
    ASSERT_TRUE(StartDownload(in).ok);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<Report> frames = writer->SessionFrames();
    EXPECT_EQ(frames[1], Frame({{1, {0x81, 3}}})) << std::hex << key;
    EXPECT_FALSE(writer->Parameters());
    const std::vector<std::string> lines = view.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "   --> Upgrade begins.");
    EXPECT_EQ(lines[1], "   --> Get flash id.");
    EXPECT_TRUE(view.hasLine("--> Programming successful."));
    // Without this the second run would find the first run's lines at index 0 and 1.
    ClearView();
  }
}

// Answers of the Writer that still lead to a finished download.
TEST_F(WriterDownloadTest, AcceptsTheOtherAnswersOfStartAndParameters) {
  sim::WriterFaults f;
  // The log must come out the same as with the usual answers, so neither variant may add or drop a
  // line.
  f.startAnsweredWithAck = true;  // 0x80 rather than 0x81
  f.paramsAnsweredWith89 = true;  // 0x89 with byte 3 = 1
  writer->SetFaults(f);
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(view.lines(), kSuccessLines);
}

// Faults after which the download stalls in its state: no success, and after Cancel the next download finishes.
struct StallCase {
  const char* name;
  sim::WriterFaults faults;
  std::uint8_t stalledIn;
  // The count includes the start frame: a refusal of the parameters stalls after 2 frames, a wrong
  // check code after 4 + 137 + 1 = 142.
  std::size_t framesBeforeStall;  // frames the Writer has received when it stalls
};

class Stall : public WriterDownloadTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, StaysInItsStateUntilCancelAndTheNextDownloadFinishes) {
  const StallCase& c = GetParam();
  writer->SetFaults(c.faults);
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  // The wait ends as soon as the expected count is reached; the pause after it gives a wrongly
  // sent further frame time to arrive, so that the exact comparison can catch it.
  ASSERT_TRUE(WaitUntil([&] { return writer->SessionFrames().size() >= c.framesBeforeStall; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(writer->SessionFrames().size(), c.framesBeforeStall) << "nothing goes out without an answer";
  EXPECT_EQ(g_writerDownloadState.load(), c.stalledIn);
  EXPECT_FALSE(view.hasLine("--> Programming successful."));
  EXPECT_EQ(view.count(RecordingView::Event::kEnded), 0);

  // Cancel has to bring the state back to idle without ending the thread, and the next Start has
  // to work with that same thread and link.
  download->Cancel();
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);
  EXPECT_TRUE(download->ThreadRunning()) << "Cancel leaves the reply thread running";
  // The fault has to go before the restart, or the second download would stall as well.
  writer->SetFaults({});
  ClearView();
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(view.lines(), kSuccessLines);
  EXPECT_EQ(writer->Program(), PlainInputs8K().image);
}

sim::WriterFaults Refused() {
  sim::WriterFaults f;
  f.refuseParameters = true;
  return f;
}
sim::WriterFaults WrongCode() {
  sim::WriterFaults f;
  // The delta makes the code the Writer reports differ from the one in the inputs although the
  // data arrived intact.
  f.checkCodeDelta = 1;
  return f;
}
// Frames are counted from 0, the start frame. Dropped(3) loses the answer to the length frame, so
// the Writer has received 4 frames when the download stalls.
sim::WriterFaults Dropped(int frame) {
  sim::WriterFaults f;
  f.dropReplyToFrame = frame;
  return f;
}

// The cases stall the download in six different states. Frame 20 is data packet 16, in the middle
// of the image; frame 142 is the finish frame of an 8 KB download.
INSTANTIATE_TEST_SUITE_P(
    Faults, Stall,
    ::testing::Values(StallCase{"parameters_refused", Refused(), WRITER_PARAMETERS_SENT, 2},
                      StallCase{"wrong_check_code", WrongCode(), WRITER_CHECK_CODE_REQUESTED, 142},
                      StallCase{"start_reply_dropped", Dropped(0), WRITER_START_SENT, 1},
                      StallCase{"length_reply_dropped", Dropped(3), WRITER_LENGTH_SENT, 4},
                      StallCase{"data_reply_dropped", Dropped(20), WRITER_SENDING_DATA, 21},
                      StallCase{"finish_reply_dropped", Dropped(142), WRITER_FINISH_SENT, 143}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriterDownloadTest, OneWrongDataByteShowsInTheCheckCode) {
  // The image the download sends differs from the verify code it was given in one byte: the Writer's own check
  // code then differs and the download does not finish.
  WriterDownloadInputs in = PlainInputs8K();
  // PlainInputs8K has already computed the checksum, so changing the image afterwards makes the
  // two disagree. Byte 4321 lies in the 0xFF padding and becomes 0xFE, which lowers the byte sum
  // by 1.
  in.image[4321] ^= 0x01;
  ASSERT_TRUE(StartDownload(in).ok);
  ASSERT_TRUE(WaitForState(WRITER_CHECK_CODE_REQUESTED));
  // Gives the Writer's check code time to arrive and be handled; only then does an unchanged state
  // show that it was turned down.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_CHECK_CODE_REQUESTED);
  EXPECT_NE(writer->CheckCode(), in.totalChecksum);
  EXPECT_FALSE(view.hasLine("--> Verification successful."));
  EXPECT_EQ(writer->FinishedDownloads(), 0);
  download->Cancel();
}

// A wrong check code is not final: the download stays in its state without logging anything, and a
// later reply with the right code lets it go on to the finish frame.
TEST_F(WriterDownloadTest, ALaterMatchingCheckCodeStillFinishes) {
  writer->SetFaults(WrongCode());
  const WriterDownloadInputs in = PlainInputs8K();
  ASSERT_TRUE(StartDownload(in).ok);
  ASSERT_TRUE(WaitUntil([&] { return writer->SessionFrames().size() >= 142; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_CHECK_CODE_REQUESTED);
  // A reply has no leading report number as the frames do: the kind is byte 0 and the check code,
  // high byte first, starts at byte 2.
  Report again(64, 0);
  again[0] = 0x84;
  const Report code = Be32(in.totalChecksum);
  std::copy(code.begin(), code.end(), again.begin() + 2);
  writer->SendReply(again);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(view.lines(), kSuccessLines);
}

struct StatusCase {
  std::uint8_t code;
  // The lines in the form RecordingView::lines() gives them; an empty list means the code is
  // ignored.
  std::vector<std::string> lines;
};

TEST_F(WriterDownloadTest, StatusReportsBetweenDownloadsAreLogged) {
  // A download runs first because the reply thread that reads the reports is started by it and
  // stays on afterwards.
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  const StatusCase cases[] = {
      {0x10, {"R: --> Chip 1: error!"}},
      {0x11, {"   --> Chip 1: writing flash"}},
      {0x14, {"   --> Chip 1: erasing flash"}},
      {0x12, {"   --> Chip 1: checking the internal oscillator"}},
      {0x13, {"   --> Chip 1: programming completed"}},
      {0x20, {"R: --> Chip 2: error"}},
      {0x21, {"   --> Chip 2: writing flash"}},
      {0x24, {"   --> Chip 2: erasing flash"}},
      {0x22, {"   --> Chip 2: checking the internal oscillator"}},
      {0x23, {"   --> Chip 2: programming completed"}},
      {0x30, {"<clear>", "   --> Chip 1: synchronising", "   --> Chip 2: synchronising"}},
      {0x15, {}},
      {0x31, {}},
  };
  for (const StatusCase& c : cases) {
    ClearView();
    writer->SendStatus(c.code);
    writer->SendStatus(0x13);  // a known report after it: the one before has been handled
    // The size is checked as well as the text. When the tested code is 0x13 itself, its own line
    // would satisfy the text check before the marker report arrives; requiring more than one line
    // waits for both.
    ASSERT_TRUE(WaitUntil([&] { return view.hasLine("--> Chip 1: programming completed") && view.lines().size() > c.lines.size(); }));
    std::vector<std::string> got = view.lines();
    // Drops the line of the marker report, leaving only what the tested code produced.
    got.pop_back();
    EXPECT_EQ(got, c.lines) << "status " << std::hex << int(c.code);
  }
}

TEST_F(WriterDownloadTest, StatusReportsAfterAnEncryptedDownloadAreDeciphered) {
  WriterDownloadInputs in = PlainInputs8K();
  // The key option and the file ID stay at their defaults; this flag alone makes the session an
  // enciphered one, and the reply thread has to go on deciphering once the download is over.
  in.encrypted = true;
  ASSERT_TRUE(StartDownload(in).ok);
  ASSERT_TRUE(WaitForEnd());
  ClearView();
  writer->SendStatus(0x21);
  ASSERT_TRUE(WaitUntil([&] { return !view.lines().empty(); }));
  EXPECT_EQ(view.lines(), std::vector<std::string>{"   --> Chip 2: writing flash"});
}

TEST_F(WriterDownloadTest, AReplyBeforeTheStartFrameIsNotTakenForItsAnswer) {
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  ClearView();
  // A late answer reaches the running reply thread while Start waits before its start frame (the Download button
  // has already set the state).
  clock.onSleep = [&] {
    writer->SendReply({0x80});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(view.lines(), kSuccessLines);
  // One from the first download and one from the second, so the early reply did not cost the
  // second its finish.
  EXPECT_EQ(writer->FinishedDownloads(), 2);
}

TEST_F(WriterDownloadTest, RepliesThatDoNotMatchTheStateAreIgnored) {
  // A status report while data is being sent, and an answer of the wrong kind, change nothing.
  sim::WriterFaults f;
  // Frame 10 is data packet 6. Its missing answer holds the download in the data state with 11
  // frames received, so the replies below meet a state that cannot move on by itself.
  f.dropReplyToFrame = 10;
  writer->SetFaults(f);
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForState(WRITER_SENDING_DATA));
  ASSERT_TRUE(WaitUntil([&] { return writer->SessionFrames().size() >= 11; }));
  const std::size_t lines = view.lines().size();
  // Between downloads this code logs a red line; while data is being sent it must not.
  writer->SendStatus(0x10);
  writer->SendReply({0x88});
  writer->SendReply({0x84});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(view.lines().size(), lines);
  EXPECT_EQ(writer->SessionFrames().size(), 11u);
  // The next acknowledgement goes on with the data.
  writer->SendReply({0x80});
  ASSERT_TRUE(WaitForEnd());
  // A complete program shows that the ignored replies made the download neither skip nor misplace
  // a packet.
  EXPECT_EQ(writer->Program(), PlainInputs8K().image);
}

TEST_F(WriterDownloadTest, AnOversizedReportIsReadWithinTheReplyBuffer) {
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  ClearView();
  // Much longer than a normal reply. Only the start matters: 0x00 in byte 0 marks a status report
  // and byte 1 is its code, so it must be handled like a report of normal length.
  Report huge(1000, 0xEE);
  huge[0] = 0x00;
  huge[1] = 0x23;
  writer->SendReply(huge);
  ASSERT_TRUE(WaitUntil([&] { return !view.lines().empty(); }));
  EXPECT_EQ(view.lines(), std::vector<std::string>{"   --> Chip 2: programming completed"});
}

TEST_F(WriterDownloadTest, UnplugMidDownloadEndsItAsFailedAndTheNextOneStartsAThread) {
  sim::WriterFaults f;
  // The Writer disappears after 30 of the 137 data frames, well before the check code.
  f.unplugAfterDataFrames = 30;
  writer->SetFaults(f);
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  // The end event is sent for a failed download too. The end of the thread is waited for
  // separately, as it need not coincide with the event.
  ASSERT_TRUE(WaitForEnd());
  ASSERT_TRUE(WaitUntil([&] { return !download->ThreadRunning(); }));
  EXPECT_EQ(view.lines().back(), "R: --> The download into the Writer did not complete.");
  EXPECT_FALSE(view.hasLine("--> Programming successful."));
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);
  EXPECT_EQ(writer->FinishedDownloads(), 0);

  // Plugged in again: a new link and a new reply thread.
  sim::HidBus::Instance().Plug(writer);
  writer->SetFaults({});
  // The old link belongs to the unplugged device, so a new one is opened once the Writer is back
  // on the bus.
  link = OpenWriter();
  ASSERT_TRUE(link);
  ClearView();
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(view.lines(), kSuccessLines);
}

TEST_F(WriterDownloadTest, TheStopFlagEndsTheThreadAndAnUnfinishedDownload) {
  sim::WriterFaults f;
  f.dropReplyToFrame = 40;
  writer->SetFaults(f);
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  // The dropped answer to frame 40 holds the download open, so the stop is certain to hit an
  // unfinished one.
  ASSERT_TRUE(WaitUntil([&] { return writer->SessionFrames().size() >= 41; }));
  g_writerDownloadStop = 1;  // as the removal of the Writer or the programmer sets it
  ASSERT_TRUE(WaitForEnd());
  ASSERT_TRUE(WaitUntil([&] { return !download->ThreadRunning(); }));
  // Read only after the thread has ended, since the flag is cleared by the thread and not by
  // whoever sets it.
  EXPECT_EQ(g_writerDownloadStop.load(), 0) << "the ending thread clears the flag";
  EXPECT_EQ(view.lines().back(), "R: --> The download into the Writer did not complete.");
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);
}

TEST_F(WriterDownloadTest, StopWhileIdleEndsTheThreadSilently) {
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  ClearView();
  // With no download under way there is nothing to report as failed: the thread ends without the
  // red line and without an end event.
  g_writerDownloadStop = 1;
  ASSERT_TRUE(WaitUntil([&] { return !download->ThreadRunning(); }));
  EXPECT_TRUE(view.lines().empty());
  EXPECT_EQ(view.count(RecordingView::Event::kEnded), 0);
}

TEST_F(WriterDownloadTest, DownloadsReuseOneLinkAndOneThread) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
    ASSERT_TRUE(WaitForEnd());
    // Exactly one open handle after every run: no Start opens a further one, and none closes the
    // link.
    EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*writer), 1);
    EXPECT_TRUE(download->ThreadRunning());
  }
  EXPECT_EQ(writer->FinishedDownloads(), 3);
}

TEST_F(WriterDownloadTest, NothingIsReadInIspMode) {
  ASSERT_TRUE(StartDownload(PlainInputs8K()).ok);
  ASSERT_TRUE(WaitForEnd());
  ClearView();
  download->SetIspMode(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a read under way ends
  // Idle reads that time out are recorded by the bus. The snapshot is taken after the pause, so
  // that a read begun before the switch is not counted as a new one.
  const std::vector<int> before = sim::HidBus::Instance().TimedOutReads();
  writer->SendStatus(0x11);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(view.lines().empty());
  EXPECT_EQ(sim::HidBus::Instance().TimedOutReads().size(), before.size()) << "no read at all, not even idle ones";
  download->SetIspMode(false);
  // The report sent in ISP mode was not lost: it waits on the device and is logged once reading
  // resumes.
  ASSERT_TRUE(WaitUntil([&] { return !view.lines().empty(); }));
  EXPECT_EQ(view.lines(), std::vector<std::string>{"   --> Chip 1: writing flash"});
}

TEST_F(WriterDownloadTest, StartFailsWithoutTheWriterOrWhenTheWriteFails) {
  // No link, or a link to another device: no frame, back to idle.
  g_writerDownloadState = WRITER_START_SENT;
  // Start is called directly because StartDownload would pass the open link; the state is
  // therefore set by hand above.
  WriterDownload::StartResult r = download->Start(PlainInputs8K(), nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorCode, ENODEV);
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);

  // One write is made to fail, which hits the start frame. The failed Start must leave no thread
  // behind, and the same link must work for the Start after it.
  sim::HidBus::Instance().FailWrites(*writer, 1);
  r = StartDownload(PlainInputs8K());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.errorCode, 0);
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);
  EXPECT_FALSE(download->ThreadRunning());
  EXPECT_TRUE(writer->SessionFrames().empty());

  r = StartDownload(PlainInputs8K());
  EXPECT_TRUE(r.ok);
  ASSERT_TRUE(WaitForEnd());
  // The view was not cleared in between, so this also shows that the two failed starts logged
  // nothing.
  EXPECT_EQ(view.lines(), kSuccessLines);
}

// 65536 is 0x10000, and its low 16 bits are 0. The size and payload fields therefore both read 0,
// and the frame stays in the 0x8D form rather than changing to the long one.
TEST(WriterFrames, LengthOfA64KChipHoldsZeroInItsSixteenBitField) {
  WriterDownloadInputs in = PlainInputs8K();
  in.image.assign(65536, 0xFF);
  in.transferSize = 65536;
  in.payloadLength = 65536;
  const WriterFrame f = WriterDownloadFrames::Length(in);
  EXPECT_EQ(f[1], 0x8D);
  EXPECT_EQ(f[3], 0);
  EXPECT_EQ(f[4], 0);
  EXPECT_EQ(f[5], 0);
  EXPECT_EQ(f[6], 0);
}

TEST(WriterFrames, TransferSizeAndDateStamp) {
  // The arguments are type index, file length and capacity. Only family 0x800 transfers the file
  // length; family 0x500 shares its long length frame but still sends the full capacity.
  EXPECT_EQ(WriterTransferSize(0x3800, 6000, 16384), 6000u);
  EXPECT_EQ(WriterTransferSize(0x1500, 6000, 16384), 16384u);
  EXPECT_EQ(WriterTransferSize(0x1105, 1000, 8192), 8192u);
  // The stamp packs two decimal digits each for year, month, day and hour: 26 * 1000000 + 12 *
  // 10000 + 19 * 100 + 14 = 26121914.
  EXPECT_EQ(WriterDownload::DateStamp(2026, 12, 19, 14), 26121914u);
  EXPECT_EQ(WriterDownload::DateStamp(2030, 1, 2, 0), 30010200u);
}

}  // namespace
