// The Writer panel's text rules and the download's refusals, without a window.
#include <gtest/gtest.h>

#include <optional>

#include "engine/flash_image.h"
#include "engine/mcu_catalogue.h"
#include "engine/writer_panel_rules.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

struct KeyCase {
  std::wstring text;
  // The length is 0 for refused text, not the number of good characters before the bad one. Text
  // that is merely short keeps its real length, so "abc" gives 3.
  int length;
  std::string bytes;  // the key bytes expected (zero after them)
};

TEST(WriterPanelRules, KeyTextTakesPrintableAsciiOnly) {
  const KeyCase cases[] = {
      {L"", 0, ""},
      {L"abc", 3, "abc"},
      {L"K3y-0f_16_chars!", 16, "K3y-0f_16_chars!"},
      {L"with blank  1234", 16, "with blank  1234"},
      {L"K3y-0f_16_chars!X", 16, "K3y-0f_16_chars!"},  // never more than 16 bytes
      {L"K3y-0f_16_charsé", 0, ""},                     // outside ASCII: incomplete
      {L"key\t0f_16_chars!", 0, ""},                    // a control character: incomplete
      {L"中文", 0, ""},
  };
  for (const KeyCase& c : cases) {
    WriterSettings s;
    // Old key bytes and an old length are put in first, so a call that leaves either of them
    // untouched fails the comparison.
    s.m_key.fill(0x77);
    s.m_nKeyLength = 9;
    TakeKeyText(c.text, s);
    EXPECT_EQ(s.m_nKeyLength, c.length) << platform::WideToUtf8(c.text);
    // The buffer is compared whole: 16 key bytes and one more that stays 0. Refused text has to
    // leave all 17 bytes zero.
    std::array<std::uint8_t, 17> want{};
    std::copy(c.bytes.begin(), c.bytes.end(), want.begin());
    EXPECT_EQ(s.m_key, want) << platform::WideToUtf8(c.text);
  }
}

struct IdCase {
  std::wstring text;
  int length;
  // Only a full set of eight digits changes the number. Fewer digits set the length but leave the
  // old value.
  std::optional<std::uint32_t> value;  // write_id_num afterwards; nullopt: unchanged
};

TEST(WriterPanelRules, WriterIdTextTakesHexDigitsOnly) {
  const IdCase cases[] = {
      {L"A1b2C3d4", 8, 0xA1B2C3D4},
      {L"00000000", 8, 0},
      {L"FFFFFFFF", 8, 0xFFFFFFFF},
      {L"123", 3, std::nullopt},
      {L"", 0, std::nullopt},
      {L"A1B2C3DG", 0, std::nullopt},  // not a hex digit: incomplete
      {L"A1B2 3D4", 0, std::nullopt},
      {L"１２３４５６７８", 0, std::nullopt},  // full-width digits are no hex digits
  };
  for (const IdCase& c : cases) {
    WriterSettings s;
    // A recognisable value from before the call, which must survive incomplete or refused text. An
    // ID of 00000000 does replace it, so 0 is a valid number and not a sign of failure.
    s.write_id_num = 0x5555AAAA;
    std::wstring idText = L"old";
    TakeWriterIdText(c.text, s, idText);
    EXPECT_EQ(s.m_nWriterIdLength, c.length) << platform::WideToUtf8(c.text);
    EXPECT_EQ(s.write_id_num, c.value.value_or(0x5555AAAA)) << platform::WideToUtf8(c.text);
    // The stored text follows the length, so refused text also empties the old one.
    EXPECT_EQ(idText.size(), std::size_t(c.length));
  }
}

TEST(WriterPanelRules, RollingCodeStartRange) {
  // The highest start accepted is 4293967295, which is 2^32 - 1000000 - 1; the next number is
  // refused although it fits in 32 bits. Empty text counts as 0, and digits before other
  // characters are taken, so "12ab" gives 12.
  const std::pair<std::wstring, std::optional<std::uint32_t>> cases[] = {
      {L"0", 0u},
      {L"1", 1u},
      {L"4293967295", 4293967295u},
      {L"4293967296", std::nullopt},
      {L"4294967295", std::nullopt},
      {L"-1", std::nullopt},
      {L"99999999999999999999999", std::nullopt},  // beyond 64 bits
      {L"", 0u},
      {L"12ab", 12u},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseRollingCodeStart(text), want) << platform::WideToUtf8(text);
}

// Stricter than the rolling code start: "12x" gives 0 and not 12. The full 32-bit range is
// allowed, and a number beyond it gives 0 instead of wrapping.
TEST(WriterPanelRules, MaxTimesIsDecimalOrZero) {
  EXPECT_EQ(ParseMaxTimes(L"5000"), 5000u);
  EXPECT_EQ(ParseMaxTimes(L"4294967295"), 4294967295u);
  EXPECT_EQ(ParseMaxTimes(L"4294967296"), 0u);
  EXPECT_EQ(ParseMaxTimes(L""), 0u);
  EXPECT_EQ(ParseMaxTimes(L"12x"), 0u);
}

TEST(WriterPanelRules, DownloadRefusalsComeInOrder) {
  WriterSettings all;  // every option on and incomplete
  all.m_bKeyEnable = 1;
  all.m_nKeyLength = 15;
  all.write_limit_num_enable = 1;
  all.m_bRollingCodeEnable = 1;
  all.writer_ID_limit_enable = 1;
  all.m_nWriterIdLength = 7;
  // The text IDs in the order the refusals must appear, which is not numeric: the key comes first.
  const unsigned order[] = {235, 231, 232, 233, 234};
  WriterSettings s = all;
  for (unsigned want : order) {
    // Everything still incomplete is refused at once in principle, but only the first in order is
    // returned. The second argument stays false, which is what brings up 234 when the settings
    // themselves are complete.
    const std::optional<WriteRefusal> r = CheckWriterDownload(s, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textId, want);
    EXPECT_EQ(r->flags, platform::MB_ICONWARNING);
    // Mend the one refused, so that the next shows.
    if (want == 235) s.m_nKeyLength = 16;
    if (want == 231) s.write_num_max = 1;
    if (want == 232) s.m_nRollingCodeStart = 1;
    if (want == 233) s.m_nWriterIdLength = 8;
  }
  // With the four settings mended, passing true removes the last refusal.
  EXPECT_FALSE(CheckWriterDownload(s, true));
  EXPECT_FALSE(CheckWriterDownload(WriterSettings{}, true)) << "options off need nothing";
}

TEST(WriterPanelRules, InputsTakeTheTransferSizeOfTheFamily) {
  // The inputs are gathered from these globals, so they have to be set before the call. The image
  // is larger than the capacity and the file shorter, which makes the three possible sizes
  // distinguishable.
  g_flashImage.assign(8192 + 256, 0x00);
  for (std::size_t i = 0; i < 6000; ++i) g_flashImage[i] = std::uint8_t(i);
  g_fileLength = 6000;
  g_payloadLength = 6000;
  totalChecksum = 0x12345678;
  g_writerParamBlock = {'f', 'w'};
  WriterSettings s;
  s.write_num_max = 9;
  // Family 0x800: the file length.
  WriterDownloadInputs in = MakeWriterDownloadInputs(0x3800, 8192, true, s);
  EXPECT_EQ(in.transferSize, 6000u);
  ASSERT_EQ(in.image.size(), 6000u);
  // The last byte of the file, 5999 modulo 256 = 111, shows that the cut falls right at the file
  // length.
  EXPECT_EQ(in.image[5999], std::uint8_t(5999));
  EXPECT_EQ(in.totalChecksum, 0x12345678u);
  EXPECT_TRUE(in.encrypted);
  EXPECT_EQ(in.writer, s);
  EXPECT_EQ(in.paramBlock[1], 'w');
  // Other families: the capacity, even beyond what the image holds (0xFF there).
  g_flashImage.resize(4000);
  in = MakeWriterDownloadInputs(0x1105, 8192, false, s);
  EXPECT_EQ(in.transferSize, 8192u);
  ASSERT_EQ(in.image.size(), 8192u);
  EXPECT_EQ(in.image[3999], std::uint8_t(3999 & 0xFF));
  EXPECT_EQ(in.image[4000], 0xFF);
  // The payload length comes from its own global and does not follow the shortened image.
  EXPECT_EQ(in.payloadLength, 6000u);
}

}  // namespace
