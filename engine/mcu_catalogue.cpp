/*
 * Reads the embedded chip catalogue XML into a list of shared MCU objects and answers lookups on
 * it. The text goes from the resource through Parse, which walks families and their chips and
 * throws on faulty content; TryLoadMcuCatalogue and GetMcuCatalogue turn those exceptions into a
 * reason text or a trace. Two lists are in play: the program-wide one, parsed on first use, and
 * the one registered with SetMainMcuList, which get_mcu_type and get_mcu_type_partameter search.
 * Until a list is registered, those two report that no chip was found.
 */
#include "engine/mcu_catalogue.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "device/common_helpers.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

McuList g_mcuCatalogue;
std::wstring g_currentMcuName;

namespace {

// Not owned: the registered list has to outlive its registration, and nullptr means none.
const McuList* g_mainList = nullptr;

bool HasHexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// A size attribute: decimal, or hexadecimal after "0x"/"0X", after optional blanks; never octal.
// Absent: 0. Not a number or out of range: std::invalid_argument / std::out_of_range.
std::uint32_t SizeAttribute(const tinyxml2::XMLElement& e, const char* name, std::uint32_t max) {
  const char* value = e.Attribute(name);
  if (!value) return 0;
  std::string_view text(value);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // The base is passed explicitly, so "010" reads as 10, while "0x10" reads as 16.
  long long v;
  if (HasHexPrefix(text)) {
    v = std::stoll(std::string(text.substr(2)), nullptr, 16);
  } else {
    v = std::stoll(std::string(text), nullptr, 10);
  }
  // The range is checked in 64 bits before narrowing: with a max of 0xFFFFFFFF, 4294967296 throws
  // instead of wrapping to 0.
  if (v < 0 || static_cast<unsigned long long>(v) > max) throw std::out_of_range(std::string("catalogue ") + name);
  return static_cast<std::uint32_t>(v);
}

// Family id: "0x" + hex digits (bits 8-15 first byte, bits 0-7 second byte), else the first two characters.
std::array<std::uint8_t, 2> ParseFamilyId(const char* value) {
  const std::string text = value ? value : "";
  // Both forms below need two characters, so a missing attribute, turned into "" above, ends here
  // too.
  if (text.size() < 2) throw std::runtime_error("Invalid family id.");
  if (HasHexPrefix(text)) {
    // "0x4631" gives the bytes 0x46 and 0x31, the same as the two-character form "F1".
    const int v = std::stoi(text.substr(2), nullptr, 16);
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1])};
}

// A missing attribute is refused like an unknown code. This keeps 0xFFFF out of MCU::mcuType,
// where it would set every bit of the selection key.
std::uint16_t ParseTypeAttribute(const char* value) {
  const std::uint16_t type = value ? ParseMcuType(value) : kMcuTypeInvalid;
  if (type == kMcuTypeInvalid) throw std::runtime_error("Invalid mcu type.");
  return type;
}

// Largest KB count whose byte size still fits in 32 bits: 4194303 * 1024 = 4294966272.
constexpr std::uint32_t kMaxFlashKb = std::numeric_limits<std::uint32_t>::max() / 1024;

// Parses text; syntaxError is set (and the list empty) when the XML does not parse.
McuList Parse(std::string_view text, std::string* syntaxError) {
  McuList list;
  // Empty text returns before tinyxml2 sees it, which would report it as an error; here it is an
  // empty catalogue.
  if (text.empty()) return list;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    // With a null syntaxError the caller cannot tell a syntax error from a catalogue without
    // chips.
    if (syntaxError) *syntaxError = doc.ErrorStr() ? doc.ErrorStr() : "XML error";
    return list;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (!root) return list;
  const std::string series = platform::WideToUtf8(platform::LoadResString(kTextSeries));
  std::int32_t counter = 0;
  for (const tinyxml2::XMLElement* family = root->FirstChildElement("mcuFamily"); family;
       family = family->NextSiblingElement("mcuFamily")) {
    const char* familyNameAttr = family->Attribute("name");
    const std::string familyName = std::string(familyNameAttr ? familyNameAttr : "") + " " + series;
    const std::array<std::uint8_t, 2> familyId = ParseFamilyId(family->Attribute("id"));
    std::uint16_t type = ParseTypeAttribute(family->Attribute("mcuType"));
    // Example of the carry-over: with flashSize 32 on the family and chips giving nothing, 64 and
    // nothing, the chips get 32768, 65536 and 65536 bytes. The next family starts afresh from its
    // own attributes.
    std::uint32_t flashKb = SizeAttribute(*family, "flashSize", kMaxFlashKb);
    std::uint32_t eeprom = SizeAttribute(*family, "eepromSize", std::numeric_limits<std::uint32_t>::max());
    for (const tinyxml2::XMLElement* chip = family->FirstChildElement("mcu"); chip;
         chip = chip->NextSiblingElement("mcu")) {
      const char* name = chip->Attribute("name");
      const char* modelText = chip->Attribute("model");
      // The model is hexadecimal with or without "0x". A missing attribute becomes "", for which
      // std::stoi throws std::invalid_argument, so one such chip ends the whole parse.
      const std::uint16_t model = static_cast<std::uint16_t>(std::stoi(modelText ? modelText : "", nullptr, 16));
      const char* internalName = chip->Attribute("internalName");
      // Sizes and type carry on to the family's later chips; the family id override is this chip's only.
      if (chip->Attribute("flashSize")) flashKb = SizeAttribute(*chip, "flashSize", kMaxFlashKb);
      if (chip->Attribute("eepromSize")) {
        eeprom = SizeAttribute(*chip, "eepromSize", std::numeric_limits<std::uint32_t>::max());
      }
      const std::array<std::uint8_t, 2> id =
          chip->Attribute("familyId") ? ParseFamilyId(chip->Attribute("familyId")) : familyId;
      if (chip->Attribute("mcuType")) type = ParseTypeAttribute(chip->Attribute("mcuType"));

      // The counter runs on across families. Its low byte is part of GetTypeIndex, so inserting or
      // moving a chip in the XML changes the keys of the chips after it.
      auto mcu = std::make_shared<MCU>(counter++, name ? name : "", model, familyName);
      mcu->familyId = id;
      mcu->mcuType = type;
      mcu->internalName = internalName ? internalName : "";
      // Cannot overflow, as flashKb was held to kMaxFlashKb when it was read.
      mcu->flashSize = flashKb * 1024;
      mcu->eepromSize = eeprom;
      list.push_back(std::move(mcu));
    }
  }
  return list;
}

}  // namespace

std::string Utf8ToAnsi(const std::uint8_t* bytes, std::size_t count) {
  // Narrow strings are UTF-8 throughout, so the conversion to the ANSI code page is the identity.
  return count ? std::string(reinterpret_cast<const char*>(bytes), count) : std::string();
}

std::string LoadMcuCatalogueText() {
  const std::optional<std::string_view> data = platform::ResourceData(kMcuCatalogueResource);
  return data ? Utf8ToAnsi(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()) : std::string();
}

McuList ParseMcuCatalogue(std::string_view text) { return Parse(text, nullptr); }

McuList LoadMcuCatalogue() { return ParseMcuCatalogue(LoadMcuCatalogueText()); }

std::string TryLoadMcuCatalogue(McuList& list) {
  // Cleared first and filled only after the whole text has parsed, so each failure path leaves the
  // caller an empty list, not a partial one.
  list.clear();
  const std::string text = LoadMcuCatalogueText();
  if (text.empty()) return "the chip catalogue is missing";
  try {
    std::string syntaxError;
    McuList parsed = Parse(text, &syntaxError);
    if (!syntaxError.empty()) return syntaxError;
    list = std::move(parsed);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

McuList& GetMcuCatalogue() {
  if (g_mcuCatalogue.empty()) {
    try {
      g_mcuCatalogue = LoadMcuCatalogue();
    } catch (const std::exception& e) {
      // The exception stops here, so lookups on a faulty catalogue find nothing instead of
      // throwing.
      DebugPrintf("chip catalogue: %s\n", e.what());
      g_mcuCatalogue.clear();
    }
  }
  return g_mcuCatalogue;
}

McuPtr FindMcuByName(const std::string& name) {
  // The copy holds the same MCU objects through shared pointers, so the result is the catalogue's
  // own chip and stays alive while the caller keeps it.
  const McuList list = GetMcuCatalogue();
  for (const McuPtr& mcu : list) {
    if (mcu->name == name) return mcu;
  }
  return nullptr;
}

McuPtr FindMcuByModel(std::uint16_t model) {
  const McuList list = GetMcuCatalogue();
  return FindMcuByModelCode(list, model);
}

// A key holds just the low 8 bits of the index, so chips 256 places apart with equal class and
// type share one; the first in list order wins.
McuPtr FindMcuByTypeIndex(const McuList& list, std::uint16_t key) {
  for (const McuPtr& mcu : list) {
    if (mcu->GetTypeIndex() == key) return mcu;
  }
  return nullptr;
}

McuPtr FindMcuByModelCode(const McuList& list, std::uint16_t model) {
  for (const McuPtr& mcu : list) {
    if (mcu->model == model) return mcu;
  }
  return nullptr;
}

std::vector<McuFamilyGroup> GroupMcusByFamily(const McuList& list) {
  std::vector<McuFamilyGroup> groups;
  McuFamilyGroup current;
  for (const McuPtr& mcu : list) {
    // Compares with the run being collected, not with earlier groups: families A, A, B, A give
    // three groups. Chips with an empty family name end up in no group.
    if (mcu->familyName != current.familyName) {
      if (!current.familyName.empty() && !current.mcus.empty()) groups.push_back(current);
      current.mcus.clear();
      current.familyName = mcu->familyName;
    }
    current.mcus.push_back(mcu);
  }
  // The loop stores a group when the next one begins, so the last has to be added here.
  if (!current.familyName.empty() && !current.mcus.empty()) groups.push_back(std::move(current));
  return groups;
}

std::string GetMcuFamilyName(const McuPtr& mcu) { return mcu ? mcu->familyName : std::string(); }

void SetMainMcuList(const McuList* list) { g_mainList = list; }

const McuList* GetMainMcuList() { return g_mainList; }

std::uint16_t get_mcu_type(std::uint16_t key) {
  DebugPrintf("get_mcu_type(%04X)\n", static_cast<unsigned>(key));
  const McuPtr mcu = g_mainList ? FindMcuByTypeIndex(*g_mainList, key) : nullptr;
  return mcu ? mcu->model : 0xFFFF;
}

std::uint8_t get_mcu_type_partameter(int mode, std::uint16_t key) {
  DebugPrintf("get_mcu_type_partameter(MCU_type_index=%04X, mode=%d)\n", static_cast<unsigned>(key), mode);
  const McuPtr mcu = g_mainList ? FindMcuByTypeIndex(*g_mainList, key) : nullptr;
  if (!mcu) return 0;
  g_currentMcuName = platform::Utf8ToWide(mcu->name);
  // Model 0x1234 gives 0x12 in mode 0 and 0x34 in other modes. A result of 0 can be a real byte as
  // well as "not found".
  return mode == 0 ? static_cast<std::uint8_t>(mcu->model >> 8) : static_cast<std::uint8_t>(mcu->model);
}
