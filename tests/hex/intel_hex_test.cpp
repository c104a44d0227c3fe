// The three Intel HEX readers over small fixtures built here.
#include "engine/intel_hex.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "tests/hex/hex_records.h"
#include "tests/support/debug_capture.h"

namespace {

using namespace hexfix;

// Expected image: size bytes of fill, with runs placed.
Bytes Image(std::size_t size, std::uint8_t fill, std::initializer_list<std::pair<std::size_t, Bytes>> runs) {
  Bytes b(size, fill);
  for (const auto& [at, data] : runs)
    for (std::size_t i = 0; i < data.size(); ++i) b[at + i] = data[i];
  return b;
}

// --- HexPairToByte ---

TEST(HexPairToByte, BothCasesAndNibbleOrder) {
  EXPECT_EQ(HexPairToByte('A', '5'), 0xA5);
  EXPECT_EQ(HexPairToByte('f', 'e'), 0xFE);
  EXPECT_EQ(HexPairToByte('0', '9'), 0x09);
  EXPECT_EQ(HexPairToByte('c', 'D'), 0xCD);
}

// --- 16-bit reader ---

struct Hex16Case {
  const char* name;
  std::string text;
  Hex16Status status;
  std::size_t used;
  Bytes image;  // over capacity 64, when status is kOk
};

class Hex16Table : public ::testing::TestWithParam<Hex16Case> {};

TEST_P(Hex16Table, ScanAndImage) {
  const Hex16Case& c = GetParam();
  const Hex16Layout layout = ScanIntelHex16(c.text);
  ASSERT_EQ(layout.status, c.status);
  if (c.status != Hex16Status::kOk) {
    EXPECT_TRUE(BuildIntelHex16Image(c.text, layout, 64).empty());
    return;
  }
  EXPECT_EQ(layout.usedLength, c.used);
  EXPECT_EQ(BuildIntelHex16Image(c.text, layout, 64), c.image);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Hex16Table,
    ::testing::Values(
        Hex16Case{"Contiguous", Lines({Rec(0, 0, Seq(4)), Rec(4, 0, Seq(4, 5)), kEnd}), Hex16Status::kOk, 8,
                  Image(64, 0xFF, {{0, Seq(8)}})},
        // The gap below the end of the data is 0x00, above it 0xFF.
        Hex16Case{"Gap", Lines({Rec(0, 0, Seq(2)), Rec(8, 0, Seq(2, 9)), kEnd}), Hex16Status::kOk, 10,
                  Image(64, 0xFF, {{0, Bytes(10, 0)}, {0, Seq(2)}, {8, Seq(2, 9)}})},
        // Overlapping records: the later one wins; the used length is the larger of total count and end.
        Hex16Case{"Overlap", Lines({Rec(0, 0, Seq(4)), Rec(2, 0, Bytes(4, 0xAA)), kEnd}), Hex16Status::kOk, 8,
                  Image(64, 0xFF, {{0, Bytes(8, 0)}, {0, Seq(2)}, {2, Bytes(4, 0xAA)}})},
        // The image ends at the highest end of any record, not at the record with the highest address.
        Hex16Case{"HighestEndNotHighestAddress",
                  Lines({Rec(0x10, 0, Seq(32)), Rec(0x18, 0, Bytes{0x77}), kEnd}), Hex16Status::kOk, 48,
                  Image(64, 0xFF, {{0, Bytes(48, 0)}, {0x10, Seq(32)}, {0x18, Bytes{0x77}}})},
        Hex16Case{"DataAfterEndIgnored", Lines({Rec(0, 0, Seq(2)), kEnd, Rec(2, 0, Seq(2, 3))}), Hex16Status::kOk,
                  2, Image(64, 0xFF, {{0, Seq(2)}})},
        Hex16Case{"ExtendedAddressZeroIgnored",
                  Lines({Rec(0, 4, Bytes{0x00, 0x00}), Rec(0, 2, Bytes{0x00, 0x00}), Rec(3, 0, Seq(1)), kEnd}),
                  Hex16Status::kOk, 4, Image(64, 0xFF, {{0, Bytes(4, 0)}, {3, Seq(1)}})},
        // A base above 0 would fold its data onto the first 64 KB.
        Hex16Case{"LinearBaseAbove64KRefused", Lines({Rec(0, 4, Bytes{0x00, 0x01}), Rec(3, 0, Seq(1)), kEnd}),
                  Hex16Status::kAddressAbove64K, 0, {}},
        Hex16Case{"SegmentBaseRefused", Lines({Rec(3, 0, Seq(1)), Rec(0, 2, Bytes{0x10, 0x00}), kEnd}),
                  Hex16Status::kAddressAbove64K, 0, {}},
        Hex16Case{"BaseAfterEndRecordNotRead", Lines({Rec(3, 0, Seq(1)), kEnd, Rec(0, 4, Bytes{0x00, 0x01})}),
                  Hex16Status::kOk, 4, Image(64, 0xFF, {{0, Bytes(4, 0)}, {3, Seq(1)}})},
        // A damaged record refuses the whole file, wherever it is and whatever its type.
        Hex16Case{"BadCheckByteRefused", Lines({Rec(0, 0, Seq(2), 5), kEnd}), Hex16Status::kBadCheck, 0, {}},
        Hex16Case{"BadCheckByteInLastRecordRefused", Lines({Rec(0, 0, Seq(2)), Rec(2, 0, Seq(2), -1), kEnd}),
                  Hex16Status::kBadCheck, 0, {}},
        Hex16Case{"BadCheckByteOfBaseRecordRefused", Lines({Rec(0, 4, Bytes{0x00, 0x00}, 1), Rec(0, 0, Seq(2)), kEnd}),
                  Hex16Status::kBadCheck, 0, {}},
        Hex16Case{"FlippedDataDigitRefused", Lines({"" + [] { std::string r = Rec(0, 0, Seq(4)); r[10] ^= 1; return r; }(), kEnd}),
                  Hex16Status::kBadCheck, 0, {}},
        Hex16Case{"NonHexDigitRefused", Lines({"" + [] { std::string r = Rec(0, 0, Seq(4)); r[9] = 'G'; return r; }(), kEnd}),
                  Hex16Status::kBadCheck, 0, {}},
        Hex16Case{"CrLfLowerCaseBlankLines",
                  Lines({Rec(0, 0, Bytes{0xAB, 0xCD}, 0, true), "", Rec(2, 0, Bytes{0xEF}, 0, true), kEnd}, "\r\n"),
                  Hex16Status::kOk, 3, Image(64, 0xFF, {{0, Bytes{0xAB, 0xCD, 0xEF}}})},
        Hex16Case{"NoEndRecord", Lines({Rec(0, 0, Seq(2))}), Hex16Status::kNoEndRecord, 0, {}},
        Hex16Case{"TruncatedBeforeNextRecord",
                  Lines({Rec(0, 0, Seq(8)).substr(0, 12), Rec(8, 0, Seq(2)), kEnd}), Hex16Status::kBadRecord, 0, {}},
        Hex16Case{"TruncatedBeforeEnd", Rec(0, 0, Seq(8)).substr(0, 15) + kEnd, Hex16Status::kBadRecord, 0, {}},
        Hex16Case{"OnlyEndRecord", Lines({kEnd}), Hex16Status::kOk, 0, Image(64, 0xFF, {})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ReadIntelHexText ---

struct CheckedCase {
  const char* name;
  std::string text;
  bool throws;
  Bytes image;
};

class CheckedTable : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(CheckedTable, Reads) {
  const CheckedCase& c = GetParam();
  if (c.throws) {
    EXPECT_ANY_THROW(ReadIntelHexText(c.text));
  } else {
    EXPECT_EQ(ReadIntelHexText(c.text), c.image);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, CheckedTable,
    ::testing::Values(
        CheckedCase{"Contiguous", Lines({Rec(0, 0, Seq(4)), Rec(4, 0, Seq(2, 5)), kEnd}), false, Seq(6)},
        CheckedCase{"GapPadsZero", Lines({Rec(0, 0, Seq(2)), Rec(5, 0, Bytes{9}), kEnd}), false,
                    Bytes{1, 2, 0, 0, 0, 9}},
        // A lower address is appended at the end, not placed.
        CheckedCase{"LowerAddressAppended", Lines({Rec(0, 0, Seq(4)), Rec(1, 0, Bytes{0xAA}), kEnd}), false,
                    Bytes{1, 2, 3, 4, 0xAA}},
        CheckedCase{"DataAfterEndRecordTaken", Lines({Rec(0, 0, Seq(2)), kEnd, Rec(2, 0, Seq(1, 7))}), false,
                    Bytes{1, 2, 7}},
        CheckedCase{"NoFinalLineBreak", Rec(0, 0, Seq(2)) + "\n" + kEnd, false, Seq(2)},
        CheckedCase{"CrLfLowerCase", Lines({Rec(0, 0, Bytes{0xAB, 0xCD}, 0, true), kEnd}, "\r\n"), false,
                    Bytes{0xAB, 0xCD}},
        CheckedCase{"ExtendedAndOtherTypesSkipped",
                    Lines({Rec(0, 4, Bytes{0, 0}), Rec(0, 5, Bytes{0, 0, 1, 0}), Rec(0, 3, Seq(4)),
                           Rec(0, 0, Seq(1)), kEnd}),
                    false, Seq(1)},
        // A base moves a record above the end to its full address (sparse files above 64 KB) ...
        CheckedCase{"LinearBasePadsToFullAddress",
                    Lines({Rec(0, 0, Seq(2)), Rec(0, 4, Bytes{0, 1}), Rec(0, 0, Bytes{9}), kEnd}), false,
                    Image(0x10001, 0, {{0, Seq(2)}, {0x10000, Bytes{9}}})},
        CheckedCase{"SegmentBasePadsToFullAddress",
                    Lines({Rec(0, 2, Bytes{0x00, 0x10}), Rec(2, 0, Bytes{9}), kEnd}), false,
                    Image(0x103, 0, {{0x102, Bytes{9}}})},
        // ... while a record below the end is still appended.
        CheckedCase{"FullAddressBelowEndAppended",
                    Lines({Rec(0, 4, Bytes{0, 1}), Rec(0, 0, Seq(2)), Rec(0, 4, Bytes{0, 0}), Rec(0, 0, Bytes{9}),
                           kEnd}),
                    false, Image(0x10003, 0, {{0x10000, Seq(2)}, {0x10002, Bytes{9}}})},
        CheckedCase{"EmptyText", "", false, {}},
        // The sum of all record bytes is 0 mod 256, even when the bytes before the check byte sum to 0x80
        // and the check byte is 0x80.
        CheckedCase{"CheckByteWrapsToZero", Lines({":01000000" "7F" "80"}), false, Bytes{0x7F}},
        CheckedCase{"BadCheckByte", Lines({Rec(0, 0, Seq(2), 1), kEnd}), true, {}},
        CheckedCase{"BlankLineInMiddle", Lines({Rec(0, 0, Seq(2)), "", kEnd}), true, {}},
        CheckedCase{"TwoFinalLineBreaks", Lines({Rec(0, 0, Seq(2)), kEnd}) + "\n", true, {}},
        CheckedCase{"LineWithoutColon", Lines({Rec(0, 0, Seq(2)).substr(1), kEnd}), true, {}},
        CheckedCase{"OddLength", Lines({Rec(0, 0, Seq(2)) + "0", kEnd}), true, {}},
        CheckedCase{"NonHexPair", Lines({":0100000G00", kEnd}), true, {}},
        CheckedCase{"PairWithoutDigits", Lines({":01000000ZZ00", kEnd}), true, {}},
        // Count 1 but two data bytes, check byte making the sum zero: the count must match.
        CheckedCase{"CountMismatch", Lines({":01000000" "0102FC", kEnd}), true, {}},
        CheckedCase{"TruncatedRecord", Lines({Rec(0, 0, Seq(8)).substr(0, 13), kEnd}), true, {}},
        CheckedCase{"ShorterThanHeader", Lines({":00", kEnd}), true, {}},
        CheckedCase{"ColonOnly", Lines({":"}), true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadIntelHexText, ImageLimit) {
  const std::string text = Lines({Rec(0, 4, Bytes{0xFF, 0xFF}), Rec(0xFFF0, 0, Seq(16)), kEnd});
  EXPECT_THROW(ReadIntelHexText(text), HexImageTooLarge) << "a few bytes of text never claim 4 GB";
  const std::string small = Lines({Rec(0, 0, Seq(16)), Rec(0x10, 0, Seq(16)), kEnd});
  EXPECT_EQ(ReadIntelHexText(small, 32).size(), 32u);
  EXPECT_THROW(ReadIntelHexText(small, 31), HexImageTooLarge);
}

TEST(ParseHexRecordText, StandardConversionRules) {
  EXPECT_EQ(ParseHexRecordText("0aFf"), (Bytes{0x0A, 0xFF}));
  // Leading blank and sign are taken by the standard conversion.
  EXPECT_EQ(ParseHexRecordText(" F+1"), (Bytes{0x0F, 0x01}));
  EXPECT_EQ(ParseHexRecordText("-1"), (Bytes{0xFF}));
  EXPECT_THROW(ParseHexRecordText("ABC"), InvalidHexFile);
  EXPECT_THROW(ParseHexRecordText("0x"), InvalidHexFile);
  EXPECT_THROW(ParseHexRecordText("A?"), InvalidHexFile);
  EXPECT_THROW(ParseHexRecordText("??"), std::invalid_argument);
  EXPECT_THROW(ParseHexRecordText("  "), std::invalid_argument);
  try {
    ParseHexRecordText("1");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid hex file.");
  }
}

TEST(ReadIntelHexText, TracesRecordsAndAddresses) {
  std::string trace;
  test::ScopedDebugCapture previous([&](const std::string& s) { trace += s; });
  ReadIntelHexText(Lines({Rec(0, 4, Bytes{0x12, 0x34}), Rec(0, 5, Bytes{0xDE, 0xAD, 0xBE, 0xEF}),
                          Rec(0, 7, Bytes{}), kEnd}));
  previous.Restore();
  EXPECT_EQ(trace, Rec(0, 4, Bytes{0x12, 0x34}).substr(1) + "\nbase_address = 0x1234\n" +
                       Rec(0, 5, Bytes{0xDE, 0xAD, 0xBE, 0xEF}).substr(1) + "\nstart_address = 0xDEADBEEF\n" +
                       Rec(0, 7, Bytes{}).substr(1) + "\nrecord_type = 0x07\n" + kEnd.substr(1) + "\n");
}

TEST(ReadIntelHexFile, ReadsFileAndRefusesMissing) {
  const std::string path = ::testing::TempDir() + "/hex_reader_case.hex";
  {
    std::ofstream f(path, std::ios::binary);
    f << Lines({Rec(0, 0, Seq(3)), kEnd}, "\r\n");
  }
  EXPECT_EQ(ReadIntelHexFile(path), Seq(3));
  std::remove(path.c_str());
  EXPECT_THROW(ReadIntelHexFile(path), InvalidHexFile);
  EXPECT_THROW(ReadIntelHexFile(::testing::TempDir()), InvalidHexFile);  // a folder
}

TEST(ReadIntelHexFile, RefusesTextAboveTheLimitAndFilesThatAreNoRegularFile) {
  const std::string path = ::testing::TempDir() + "/hex_reader_limit.hex";
  const std::string text = Lines({Rec(0, 0, Seq(3)), kEnd});
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(ReadIntelHexFile(path, text.size()), Seq(3));
  EXPECT_THROW(ReadIntelHexFile(path, text.size() - 1), InvalidHexFile);
  std::remove(path.c_str());

  // A FIFO without a writer: the read must fail at once instead of waiting for one.
  const std::string fifo = ::testing::TempDir() + "/hex_reader_fifo.hex";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] {
    try {
      ReadIntelHexFile(fifo);
    } catch (const InvalidHexFile&) {
      return true;
    }
    return false;
  });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer of the FIFO";
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open return
    if (w >= 0) ::close(w);
  }
  EXPECT_TRUE(read.get());
  std::remove(fifo.c_str());
}

// --- stream reader ---

struct StreamCase {
  const char* name;
  std::string text;
  Bytes image;
};

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTable, Reads) {
  std::istringstream in(GetParam().text);
  EXPECT_EQ(IntelHexStreamReader(in), GetParam().image);
}

Bytes CarryImage() {
  Bytes b(0x10002, 0);
  for (unsigned i = 0; i < 16; ++i) b[0xFFF0 + i] = static_cast<std::uint8_t>(1 + i);
  b[0x10000] = 0xAA;
  b[0x10001] = 0xBB;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, StreamTable,
    ::testing::Values(
        StreamCase{"Contiguous", Lines({Rec(0, 0, Seq(4)), Rec(4, 0, Seq(2, 5)), kEnd}), Seq(6)},
        StreamCase{"GapPadsZero", Lines({Rec(2, 0, Seq(2)), kEnd}), Bytes{0, 0, 1, 2}},
        // A lower address is placed at its address (overwrites).
        StreamCase{"LowerAddressPlaced", Lines({Rec(0, 0, Seq(4)), Rec(1, 0, Bytes{0xAA}), kEnd}),
                   Bytes{1, 0xAA, 3, 4}},
        // Data ending at 0xFFFF carries the upper bits: the next record at 0x0000 lands at 0x10000.
        StreamCase{"UpperBitsCarry",
                   Lines({Rec(0xFFF0, 0, Seq(16)), Rec(0x0000, 0, Bytes{0xAA, 0xBB}), kEnd}), CarryImage()},
        StreamCase{"EndRecordStops", Lines({Rec(0, 0, Seq(2)), kEnd, Rec(2, 0, Seq(2))}), Seq(2)},
        StreamCase{"BadCheckByteGivesEmpty", Lines({Rec(0, 0, Seq(2)), Rec(2, 0, Seq(2), 1), kEnd}), Bytes{}},
        StreamCase{"CrLfLowerCaseBlankLines",
                   Lines({Rec(0, 0, Bytes{0xAB, 0xCD}, 0, true), "", Rec(2, 0, Bytes{0xEF}, 0, true), kEnd}, "\r\n"),
                   Bytes{0xAB, 0xCD, 0xEF}},
        StreamCase{"OtherTypesIgnored", Lines({Rec(0, 4, Bytes{0, 1}), Rec(0, 0, Seq(1)), kEnd}), Seq(1)},
        // Records longer than 32 data bytes are read whole.
        StreamCase{"LongRecord", Lines({Rec(0, 0, Seq(200)), kEnd}), Seq(200)},
        // Input after a complete record, up to the next ':', is ignored (it never reaches the record buffer).
        StreamCase{"JunkAfterRecordIgnored",
                   Rec(0, 0, Seq(2)) + std::string(300, '7') + "\n" + Rec(2, 0, Seq(1, 3)) + "\n" + kEnd,
                   Seq(3)},
        StreamCase{"JunkBeforeFirstColonIgnored", "0123456789\n" + Lines({Rec(0, 0, Seq(2)), kEnd}), Seq(2)},
        // A ':' abandons an incomplete record; the end of the stream returns what was read.
        StreamCase{"TruncatedRecordDropped", Lines({Rec(0, 0, Seq(4)).substr(0, 12), Rec(0, 0, Seq(2)), kEnd}),
                   Seq(2)},
        StreamCase{"EndOfStreamWithoutEndRecord", Lines({Rec(0, 0, Seq(2))}), Seq(2)},
        StreamCase{"EmptyStream", "", Bytes{}}),
    [](const auto& info) { return std::string(info.param.name); });

// Full records just below 0xFFFF each move the carried upper bits by 64 KB: a few lines of text must not
// grow the image without bound.
TEST(IntelHexStreamReader, DataBeyondTheLimitGivesEmpty) {
  std::string text;
  for (int i = 0; i < 3; ++i) text += Rec(0xFF01, 0, Bytes(255, 0x5A)) + "\n";
  std::istringstream in(text + kEnd + "\n");
  EXPECT_TRUE(IntelHexStreamReader(in).empty()) << "the third record would end at 0x30000";

  std::istringstream exact(Lines({Rec(0xFFF0, 0, Seq(16)), Rec(0x0000, 0, Bytes{0xAA, 0xBB}), kEnd}));
  EXPECT_EQ(IntelHexStreamReader(exact, 0x10002), CarryImage()) << "data ending at the limit is taken";
  std::istringstream over(Lines({Rec(0xFFF0, 0, Seq(16)), Rec(0x0000, 0, Bytes{0xAA, 0xBB}), kEnd}));
  EXPECT_TRUE(IntelHexStreamReader(over, 0x10001).empty());
}

TEST(IntelHexStreamReader, DefaultLimitTakesTheLargestFlashAndItsEeprom) {
  Bytes data(0x20000 + 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  std::istringstream in(HexOf(data));
  EXPECT_EQ(IntelHexStreamReader(in), data);
}

}  // namespace
