/*
 * Checks the chip catalogue from XML text to lookups: parsing gives a list of shared records,
 * which are then found by type index, model or name and grouped by family. A type index packs the
 * flash class into bits 12-15, the family code into bits 8-11 and the low byte of the list
 * position into bits 0-7, and many expected values are built that way. One fixture text feeds
 * several tests, while the last two use the shipped catalogue. The UI language and the main list
 * are shared by the whole process, so the test class sets or resets them around each test.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/mcu_catalogue.h"
#include "platform/debug.h"
#include "platform/lang.h"
#include "tests/support/debug_capture.h"

namespace {

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetThreadUILanguage(platform::kLangEnglish); }
  // The main list is registered by address and may point to a list local to the test body, which
  // is gone by now, so it must be unset here.
  void TearDown() override {
    SetMainMcuList(nullptr);
    platform::SetThreadUILanguage(platform::kLangChinese);
  }
};

// Every inheritance rule: sizes and type carry on within a family, the family id override is one chip's,
// the next family starts from its own attributes.
const char kFixture[] = R"(<?xml version="1.0" encoding="utf-8"?>
<mcuList>
  <!-- ignored -->
  <other name="x"/>
  <mcu name="stray" model="1"/>
  <mcuFamily name="Alpha" id="F0" mcuType="PX10" flashSize=" 16" eepromSize="0x200">
    <mcu name="A1" model="12B2" internalName="ABCDEFGHIJKL"/>
    <mcu name="A2" model="1FFFF" flashSize="0x20" familyId="0x0800"/>
    <mcu name="A3" model="3" mcuType="PY33"/>
    <mcu name="A4" model="4" eepromSize="0"><mcu name="nested" model="9"/></mcu>
    <mcu name="A5" model="5" flashSize="8" familyId="ZZZ"/>
    <mcu name="A6" model="6" flashSize="010"/>
  </mcuFamily>
  <mcuFamily name="Beta" id="0X5a32" mcuType="PZ4">
    <mcu name="B1" model="00FF" flashSize="4" eepromSize="512"/>
    <mcu name="B2" model="0100" eepromSize="511"/>
    <mcu name="B3" model="0101"/>
  </mcuFamily>
  <mcuFamily name="Alpha" id="F0" mcuType="PX11" flashSize="8" eepromSize="512">
    <mcu name="A9" model="9"/>
  </mcuFamily>
</mcuList>
)";

// One expected record. The key is class | type | position: A1 has 16 KB, type 0x000 and position
// 0, giving 0x1000; B1 has 4 KB with 512 bytes of EEPROM, type 0x800 and position 6, giving
// 0x9806.
struct Expected {
  const char* name;
  std::uint16_t model;
  const char* family;
  std::array<std::uint8_t, 2> id;
  std::uint16_t type;
  const char* internalName;
  std::uint32_t flash, eeprom;
  std::uint16_t key;
};

// Chips outside a family, nested chips and other elements yield no record. A3 takes 32 KB from A2,
// not the family's 16, and A5 and A6 keep the zero EEPROM of A4. The family id does not carry on:
// A6 is back to F0 after the ZZ of A5. Model 1FFFF keeps its low 16 bits, and an EEPROM of 511
// bytes does not count as an image, so B2 falls in class 0x6000.
TEST_F(Catalogue, FixtureInheritanceAndOverrides) {
  const McuList list = ParseMcuCatalogue(kFixture);
  const Expected rows[] = {
      {"A1", 0x12B2, "Alpha Series", {'F', '0'}, 0x000, "ABCDEFGHIJKL", 16384, 512, 0x1000},
      {"A2", 0xFFFF, "Alpha Series", {0x08, 0x00}, 0x000, "", 32768, 512, 0x2001},
      {"A3", 0x0003, "Alpha Series", {'F', '0'}, 0x500, "", 32768, 512, 0x2502},
      {"A4", 0x0004, "Alpha Series", {'F', '0'}, 0x500, "", 32768, 0, 0x2503},
      {"A5", 0x0005, "Alpha Series", {'Z', 'Z'}, 0x500, "", 8192, 0, 0x0504},
      {"A6", 0x0006, "Alpha Series", {'F', '0'}, 0x500, "", 10240, 0, 0x8505},  // "010" is decimal
      {"B1", 0x00FF, "Beta Series", {0x5A, 0x32}, 0x800, "", 4096, 512, 0x9806},
      {"B2", 0x0100, "Beta Series", {0x5A, 0x32}, 0x800, "", 4096, 511, 0x6807},
      {"B3", 0x0101, "Beta Series", {0x5A, 0x32}, 0x800, "", 4096, 511, 0x6808},
      {"A9", 0x0009, "Alpha Series", {'F', '0'}, 0x100, "", 8192, 512, 0xA109},
  };
  // Must be fatal, since the loop below indexes rows by the length of list.
  ASSERT_EQ(std::size(rows), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const MCU& m = *list[i];
    const Expected& e = rows[i];
    // The position counts through the whole list and does not restart with a family: A9, the only
    // chip of its family element, has 9.
    EXPECT_EQ(static_cast<std::int32_t>(i), m.index);
    EXPECT_EQ(e.name, m.GetName());
    EXPECT_EQ(e.model, m.model) << e.name;
    EXPECT_EQ(e.family, m.GetFamilyName()) << e.name;
    EXPECT_EQ(e.id, m.familyId) << e.name;
    EXPECT_EQ(e.type, m.mcuType) << e.name;
    EXPECT_EQ(e.internalName, m.GetInternalName()) << e.name;
    EXPECT_EQ(e.flash, m.flashSize) << e.name;
    EXPECT_EQ(e.eeprom, m.eepromSize) << e.name;
    EXPECT_EQ(e.key, m.GetTypeIndex()) << e.name;
  }
}

TEST_F(Catalogue, FamilyNameTakesTheParseLanguage) {
  // Set before the parse, because the word for "Series" becomes part of the stored family name at
  // that point.
  platform::SetThreadUILanguage(platform::kLangChinese);
  const McuList list = ParseMcuCatalogue(kFixture);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ("Alpha 系列", list[0]->familyName);
}

// Wraps the pieces in one family without checking them, so a case can leave an attribute out or
// spell it wrongly.
std::string Catalog(const std::string& familyAttrs, const std::string& chips) {
  return "<mcuList><mcuFamily name=\"F\" " + familyAttrs + ">" + chips + "</mcuFamily></mcuList>";
}

// Three kinds of failure are kept apart: a bad family id or type throws runtime_error with a fixed
// text, text that is no number throws invalid_argument, and a number out of range throws
// out_of_range. The last two are logic_error types, so a handler for runtime_error alone would
// miss them.
TEST_F(Catalogue, ErrorTexts) {
  const std::string ok = R"(id="F0" mcuType="PX10")";
  struct Case {
    std::string text;
    const char* message;
  };
  // Family attributes are checked even when the family has no chips. An id needs at least two
  // characters, and type names are case-sensitive. A chip's own override is held to the same
  // rules.
  const Case cases[] = {
      {Catalog(R"(id="F" mcuType="PX10")", R"(<mcu name="a" model="1"/>)"), "Invalid family id."},
      {Catalog(R"(mcuType="PX10")", ""), "Invalid family id."},
      {Catalog(ok, R"(<mcu name="a" model="1" familyId="X"/>)"), "Invalid family id."},
      {Catalog(R"(id="F0" mcuType="px10")", ""), "Invalid mcu type."},
      {Catalog(R"(id="F0")", ""), "Invalid mcu type."},
      {Catalog(R"(id="F0" mcuType="PY34")", ""), "Invalid mcu type."},
      {Catalog(ok, R"(<mcu name="a" model="1" mcuType="PZ5"/>)"), "Invalid mcu type."},
  };
  for (const Case& c : cases) {
    try {
      ParseMcuCatalogue(c.text);
      // Reached only if the parse did not throw.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(c.message, e.what()) << c.text;
    }
  }
  // A missing model counts as a bad number rather than 0, and so does a bare "0x" without digits.
  const std::string badNumbers[] = {
      Catalog(ok, R"(<mcu name="a" model="xyz"/>)"),
      Catalog(ok, R"(<mcu name="a"/>)"),
      Catalog(R"(id="0xZZ" mcuType="PX10")", ""),
      Catalog(R"(id="0x" mcuType="PX10")", ""),
      Catalog(R"(id="F0" mcuType="PX10" flashSize="abc")", ""),
      Catalog(ok, R"(<mcu name="a" model="1" eepromSize="0x"/>)"),
  };
  for (const std::string& text : badNumbers) EXPECT_THROW(ParseMcuCatalogue(text), std::invalid_argument) << text;
  // The limit is 32 bits, even for a model: FFFFFFFFF needs 36 bits and throws, while the 1FFFF of
  // the fixture is merely cut to 16. 4194304 KB * 1024 is 2^32, one more than fits.
  const std::string outOfRange[] = {
      Catalog(ok, R"(<mcu name="a" model="FFFFFFFFF"/>)"),
      Catalog(R"(id="0x1FFFFFFFF" mcuType="PX10")", ""),
      Catalog(R"(id="F0" mcuType="PX10" flashSize="-1")", ""),
      Catalog(R"(id="F0" mcuType="PX10" flashSize="4194304")", ""),  // KB that overflow 32-bit bytes
  };
  for (const std::string& text : outOfRange) EXPECT_THROW(ParseMcuCatalogue(text), std::out_of_range) << text;
}

// Broken XML does not throw, unlike bad values. The second text has a valid family start but no
// closing tags, and nothing of it is used.
TEST_F(Catalogue, SyntaxErrorOrEmptyTextGivesEmptyList) {
  EXPECT_TRUE(ParseMcuCatalogue("").empty());
  EXPECT_TRUE(ParseMcuCatalogue("<mcuList><mcuFamily name=\"F\" id=\"F0\" mcuType=\"PX10\">").empty());
  EXPECT_TRUE(ParseMcuCatalogue("not xml at all <").empty());
  EXPECT_TRUE(ParseMcuCatalogue("<!-- only a comment -->").empty());
}

// Only the low byte of the position enters the key, so chip 256 gets the key of chip 0: 0x1000 for
// 16 KB, 0x300 for PY31 and 0 make 0x1300. A lookup returns the first match, which leaves chips
// 256 and 257 out of reach by key.
TEST_F(Catalogue, IndexByteWrapsAfter256Chips) {
  std::string chips;
  for (int i = 0; i < 258; ++i) chips += "<mcu name=\"C" + std::to_string(i) + "\" model=\"" + std::to_string(i) + "\"/>";
  const McuList list = ParseMcuCatalogue(Catalog(R"(id="F0" mcuType="PY31" flashSize="16")", chips));
  ASSERT_EQ(258u, list.size());
  EXPECT_EQ(256, list[256]->index);
  EXPECT_EQ(0x1300, list[0]->GetTypeIndex());
  EXPECT_EQ(list[0]->GetTypeIndex(), list[256]->GetTypeIndex());
  EXPECT_EQ(list[1]->GetTypeIndex(), list[257]->GetTypeIndex());
  EXPECT_EQ(list[0], FindMcuByTypeIndex(list, 0x1300));
  EXPECT_EQ(list[1], FindMcuByTypeIndex(list, 0x1301));
  EXPECT_EQ(list[255], FindMcuByTypeIndex(list, 0x13FF));
  // Same family and position as 0x1300 but another flash class: the whole key has to match.
  EXPECT_EQ(nullptr, FindMcuByTypeIndex(list, 0x2300));
}

// A group ends where the family name changes. The two Alpha families are split by Beta and stay
// two groups, so a name can occur more than once.
TEST_F(Catalogue, GroupingIsByRunsOfEqualNames) {
  EXPECT_TRUE(GroupMcusByFamily({}).empty());
  const McuList list = ParseMcuCatalogue(kFixture);
  const std::vector<McuFamilyGroup> groups = GroupMcusByFamily(list);
  ASSERT_EQ(3u, groups.size());
  EXPECT_EQ("Alpha Series", groups[0].familyName);
  EXPECT_EQ(6u, groups[0].mcus.size());
  EXPECT_EQ("Beta Series", groups[1].familyName);
  EXPECT_EQ(3u, groups[1].mcus.size());
  EXPECT_EQ("Alpha Series", groups[2].familyName);
  ASSERT_EQ(1u, groups[2].mcus.size());
  EXPECT_EQ(list[9], groups[2].mcus[0]);  // shares the record
  EXPECT_EQ("Beta Series", GetMcuFamilyName(list[6]));
  EXPECT_EQ("", GetMcuFamilyName(nullptr));
}

TEST_F(Catalogue, MainListLookupsAndTraces) {
  const McuList list = ParseMcuCatalogue(kFixture);
  // Declared before the capture, whose callback writes into it.
  std::vector<std::string> traces;
  test::ScopedDebugCapture previous([&](const std::string& t) { traces.push_back(t); });

  EXPECT_EQ(0xFFFF, get_mcu_type(0x1000));  // no main list yet
  SetMainMcuList(&list);
  EXPECT_EQ(0x12B2, get_mcu_type(0x1000));
  EXPECT_EQ(0xFFFF, get_mcu_type(0x1001));
  g_currentMcuName = L"before";
  // An unknown index returns 0 and leaves the current name alone; a hit also sets the name.
  EXPECT_EQ(0, get_mcu_type_partameter(0, 0x7777));
  EXPECT_EQ(L"before", g_currentMcuName);
  // Mode 0 gives the high byte of model 0x12B2 and mode 1 the low one. Mode 7 acts like 1: for
  // model 0x0100 it gives 0x00, where the high byte would be 0x01.
  EXPECT_EQ(0x12, get_mcu_type_partameter(0, 0x1000));
  EXPECT_EQ(L"A1", g_currentMcuName);
  EXPECT_EQ(0xB2, get_mcu_type_partameter(1, 0x1000));
  EXPECT_EQ(0x00, get_mcu_type_partameter(7, 0x6807));  // model 0x0100
  EXPECT_EQ(L"B2", g_currentMcuName);
  previous.Restore();

  // One trace for each call, in call order, including the calls that find nothing.
  const std::vector<std::string> expected = {
      "get_mcu_type(1000)\n",
      "get_mcu_type(1000)\n",
      "get_mcu_type(1001)\n",
      "get_mcu_type_partameter(MCU_type_index=7777, mode=0)\n",
      "get_mcu_type_partameter(MCU_type_index=1000, mode=0)\n",
      "get_mcu_type_partameter(MCU_type_index=1000, mode=1)\n",
      "get_mcu_type_partameter(MCU_type_index=6807, mode=7)\n",
  };
  EXPECT_EQ(expected, traces);
  EXPECT_EQ(list[7], FindMcuByModelCode(list, 0x0100));
  EXPECT_EQ(nullptr, FindMcuByModelCode(list, 0x4242));
}

TEST_F(Catalogue, FlashClassesAndTheCapacityDecoder) {
  struct Row {
    std::uint32_t flash, eeprom;
    std::uint16_t cls;
    std::optional<std::uint32_t> capacity;
  };
  // EEPROM matters only for 4 KB and 8 KB chips, and only at exactly 512 bytes: 4096 with 1024 is
  // the same class as 4096 with none. 0x8000 takes the sizes without a class of their own. 2048
  // does have one, 0x7000, yet the decoder gives no capacity for it.
  const Row rows[] = {
      {2048, 0, 0x7000, std::nullopt},  {4096, 512, 0x9000, 4096},   {4096, 0, 0x6000, 4096},
      {4096, 1024, 0x6000, 4096},       {8192, 512, 0xA000, 8192},   {8192, 0, 0x0000, 8192},
      {16384, 512, 0x1000, 16384},      {18432, 0, 0x5000, 18432},   {32768, 0, 0x2000, 32768},
      {65536, 0, 0x3000, 65536},        {131072, 0, 0x4000, 131072}, {10240, 0, 0x8000, std::nullopt},
      {0, 0, 0x8000, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.cls, FlashClassFor(r.flash, r.eeprom)) << r.flash << "/" << r.eeprom;
    EXPECT_EQ(r.capacity, FlashCapacityFromClass(r.cls)) << std::hex << r.cls;
    // The decoder reads only bits 12-15 of a whole key.
    EXPECT_EQ(r.capacity, FlashCapacityFromClass(static_cast<std::uint16_t>(r.cls | 0x05A7))) << std::hex << r.cls;
  }
  for (std::uint16_t cls : {0xB000, 0xC000, 0xD000, 0xE000, 0xF000}) EXPECT_EQ(std::nullopt, FlashCapacityFromClass(cls));
  EXPECT_TRUE(FlashClassHasEepromImage(0x9812));
  EXPECT_TRUE(FlashClassHasEepromImage(0xA000));
  EXPECT_FALSE(FlashClassHasEepromImage(0x6000));
  // The three masks split a key without overlap: 0xA5C3 is 0xA000 | 0x0500 | 0x00C3.
  EXPECT_EQ(0xA000, TypeIndexFlashClass(0xA5C3));
  EXPECT_EQ(0x0500, TypeIndexFamily(0xA5C3));
  EXPECT_EQ(0x00C3, TypeIndexByte(0xA5C3));
}

// Names must match exactly: lower case, a trailing space or an empty text give 0xFFFF, the mark
// for an unknown type.
TEST_F(Catalogue, FamilyCodes) {
  const std::pair<const char*, std::uint16_t> rows[] = {
      {"PX10", 0x000}, {"PX11", 0x100}, {"PY30", 0x200}, {"PY31", 0x300}, {"PY32", 0x400},
      {"PY33", 0x500}, {"PZ4", 0x800},  {"pz4", 0xFFFF}, {"PZ4 ", 0xFFFF}, {"", 0xFFFF}, {"PY36", 0xFFFF},
  };
  for (const auto& [text, code] : rows) EXPECT_EQ(code, ParseMcuType(text)) << text;
}

// The 16 key bytes are the two family id bytes, the model with its high byte first (0x12B2 as 12
// B2), and the 12 characters of the internal name.
TEST_F(Catalogue, ChipKeyFromRecord) {
  const McuList list = ParseMcuCatalogue(kFixture);
  const TeaKey key = MakeMcuTeaKey(*list[0]);
  const TeaKey expected = {'F', '0', 0x12, 0xB2, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  EXPECT_EQ(expected, key);
}

TEST_F(Catalogue, ShippedCatalogue) {
  McuList list;
  // An empty text means success; otherwise its content is shown in the failure.
  ASSERT_EQ("", TryLoadMcuCatalogue(list));
  ASSERT_EQ(168u, list.size());
  EXPECT_EQ(20u, GroupMcusByFamily(list).size());
  // The sets drop duplicates, so a size of 168 at the end proves that each chip's value is unique.
  // For the keys this works as long as the list stays within 256 chips.
  std::set<std::uint16_t> keys, models;
  std::set<std::string> names, internalNames, familyNames;
  std::set<std::uint32_t> flashKb;
  for (const McuPtr& m : list) {
    keys.insert(m->GetTypeIndex());
    models.insert(m->model);
    names.insert(m->name);
    internalNames.insert(m->internalName);
    familyNames.insert(m->familyName);
    flashKb.insert(m->flashSize / 1024);
    EXPECT_EQ(12u, m->internalName.size()) << m->name;
    // A class without a capacity counts as 0 here, so such a chip fails the comparison.
    EXPECT_EQ(m->flashSize, FlashCapacityFromClass(m->GetTypeIndex()).value_or(0)) << m->name;
    EXPECT_TRUE(m->eepromSize == 0 || m->eepromSize == 512) << m->name;
    // Only these two sizes have a flash class that includes the EEPROM image.
    if (m->eepromSize) {
      EXPECT_TRUE(m->flashSize == 4096 || m->flashSize == 8192) << m->name;
    }
    if (m->flashSize >= 65536) {
      EXPECT_TRUE(m->mcuType == 0x500 || m->mcuType == 0x800) << m->name;
    }
  }
  EXPECT_EQ(168u, keys.size());
  EXPECT_EQ(168u, models.size());
  EXPECT_EQ(168u, names.size());
  EXPECT_EQ(168u, internalNames.size());
  // Equal to the number of groups above, so the chips of a family stand together in one run.
  EXPECT_EQ(20u, familyNames.size());
  EXPECT_EQ((std::set<std::uint32_t>{4, 8, 16, 18, 32, 64, 128}), flashKb);
  for (const McuPtr& m : list) EXPECT_EQ(m, FindMcuByTypeIndex(list, m->GetTypeIndex()));
}

TEST_F(Catalogue, ProgramWideList) {
  const McuList& all = GetMcuCatalogue();
  ASSERT_EQ(168u, all.size());
  // Each call returns the same list object, not a fresh copy.
  EXPECT_EQ(&all, &GetMcuCatalogue());
  const McuPtr byName = FindMcuByName(all[5]->name);
  EXPECT_EQ(all[5], byName);
  // Names are compared whole; a trailing space is enough to miss.
  EXPECT_EQ(nullptr, FindMcuByName(all[5]->name + " "));
  EXPECT_EQ(nullptr, FindMcuByName(""));
  EXPECT_EQ(all[100], FindMcuByModel(all[100]->model));
  EXPECT_EQ(nullptr, FindMcuByModel(0x0000));
}

}  // namespace
