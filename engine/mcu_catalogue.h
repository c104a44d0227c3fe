#pragma once
// The chip catalogue (embedded res/data/catalogue/mcu_catalogue.xml), its parser, grouping and lookups.
// Used on the UI thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mcu.h"

// Embedded path of the catalogue below res/.
inline constexpr char kMcuCatalogueResource[] = "data/catalogue/mcu_catalogue.xml";

// The bytes as narrow text (narrow strings are UTF-8 here, so the bytes as they are).
std::string Utf8ToAnsi(const std::uint8_t* bytes, std::size_t count);
// The catalogue text; "" when the resource is missing.
std::string LoadMcuCatalogueText();

// Parses a catalogue text. Empty text or an XML syntax error: empty list. Faulty content throws
// std::runtime_error "Invalid family id." / "Invalid mcu type.", or std::invalid_argument / std::out_of_range
// for numbers that do not convert. Family display names take string 140 in the calling thread's language.
McuList ParseMcuCatalogue(std::string_view text);
// ParseMcuCatalogue(LoadMcuCatalogueText()).
McuList LoadMcuCatalogue();
// For the start-up: the parsed catalogue into list (empty on failure) and "" on success, else the reason
// (the exception's text, or a fixed text for a missing or unreadable catalogue). Never throws. The start-up
// shows string kTextCatalogueError with the reason (%s) and goes on with the empty list.
std::string TryLoadMcuCatalogue(McuList& list);

// Program-wide list, parsed on first use (again on the next call while it is empty; errors leave it empty).
extern McuList g_mcuCatalogue;
McuList& GetMcuCatalogue();
// First chip of g_mcuCatalogue with exactly this name / model, or empty.
McuPtr FindMcuByName(const std::string& name);
McuPtr FindMcuByModel(std::uint16_t model);

// First chip of list whose key equals key / whose model equals model, or empty.
McuPtr FindMcuByTypeIndex(const McuList& list, std::uint16_t key);
McuPtr FindMcuByModelCode(const McuList& list, std::uint16_t model);

struct McuFamilyGroup {
  std::string familyName;
  McuList mcus;
};
// Runs of consecutive chips with equal family display names, in list order.
std::vector<McuFamilyGroup> GroupMcusByFamily(const McuList& list);
// Family display name of the chip, "" for an empty pointer.
std::string GetMcuFamilyName(const McuPtr& mcu);

// The main dialog's list, which get_mcu_type and get_mcu_type_partameter search. The main dialog sets it
// when it has parsed its catalogue and clears it (nullptr) before the list goes away.
void SetMainMcuList(const McuList* list);
const McuList* GetMainMcuList();

// Name of the current chip; set by get_mcu_type_partameter when it finds the chip, and by the main dialog.
extern std::wstring g_currentMcuName;

// Model of the main list's chip with this key, or 0xFFFF. Traces "get_mcu_type(%04X)\n".
std::uint16_t get_mcu_type(std::uint16_t key);
// Mode 0: high byte of that chip's model, other modes: low byte; 0 when there is no such chip.
// Traces "get_mcu_type_partameter(MCU_type_index=%04X, mode=%d)\n"; sets g_currentMcuName when found.
std::uint8_t get_mcu_type_partameter(int mode, std::uint16_t key);
