#pragma once
// Writing and reading the two program-file kinds of our own: the encrypted program file (.zkb, body
// enciphered with the 16-byte body key) and the production project file (.zkp, body plain). Both are the
// 256-byte ProgramFileHeader (engine/program_file_header.h) followed by data_length body bytes.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/program_file_header.h"
#include "engine/program_file_loader.h"

// --- reading (firmware store) ----------------------------------------------------------------------------

struct ProgramFileInfo {
  std::uint32_t write_num_max = 0;
  std::uint32_t write_id_num = 0;
  std::uint32_t checksum = 0;
  std::uint32_t data_length = 0;
  std::uint32_t roll_code_start = 0;
  std::uint32_t file_id = 0;
  bool limitEnabled = false;     // count-limit flag 0x55
  bool writerIdEnabled = false;  // writer-ID flag 0x55
  bool rollingEnabled = false;   // rolling-code flag 0x55 and a non-zero start
  std::uint16_t ic_type = 0;
  std::uint16_t model1 = 0;
  std::array<std::uint8_t, 16> key{};
  std::vector<std::uint8_t> body;  // data_length bytes, deciphered for a .zkb
};

// True when path is a valid .zkb or .zkp whose header names a chip of the main list (get_mcu_type) with the
// header's model. The body is read only when the file holds it (no allocation beyond the file's size).
bool ReadEncryptedProgramFile(const std::string& path, ProgramFileInfo& info);
// The same with the chip lookup given (get_mcu_type semantics: model of a key, 0xFFFF for none; a key whose
// lookup gives 0xFFFF names no chip, whatever the header's model).
bool ReadEncryptedProgramFile(const std::string& path, ProgramFileInfo& info,
                              const std::function<std::uint16_t(std::uint16_t)>& modelOfKey);

// --- writing ---------------------------------------------------------------------------------------------

// 192 bytes from a generator seeded by std::random_device, so files written in the same second differ.
std::array<std::uint8_t, header_layout::kRandomSize> RandomHeaderBytes();

struct ProgramFileContent {
  ProgramFileKind kind = ProgramFileKind::kZkb;  // kZkb or kZkp
  WriterSettings writer;
  std::uint32_t checksum = 0;      // totalChecksum
  std::uint16_t typeIndex = 0;     // MCU_type_index
  std::uint16_t model = 0;         // the chip's model
  std::wstring mcuName;            // g_currentMcuName
  const std::uint8_t* image = nullptr;
  std::size_t payloadLength = 0;   // g_payloadLength: body length
  std::array<std::uint8_t, header_layout::kRandomSize> random{};
};

// The deciphered header of a file with this content.
ProgramFileHeader MakeProgramFileHeader(const ProgramFileContent& c);
// The file's bytes: the enciphered header, then the body (a .zkb's enciphered with the header's key; a tail of
// 1 to 7 bytes stays plain). The image is not changed.
std::vector<std::uint8_t> BuildProgramFileBytes(const ProgramFileContent& c);

struct WriteRefusal {
  unsigned textId = 0;
  unsigned flags = 0;  // MB_* of the box (caption text 102)
  bool operator==(const WriteRefusal&) const = default;
};
// The first refusal of a writer, in the order: no file (170), .zkp from a .zkb (245), short key (235),
// count 0 (231), rolling start 0 (232), writer ID shorter than 8 (233).
std::optional<WriteRefusal> CheckProgramFileWrite(ProgramFileKind kind, bool fileChosen, bool chosenIsZkb,
                                                  const WriterSettings& s);

// CDeviceProgramDlg::WriteEncryptedProgramFile (kZkb) and WriteProductionProjectFile (kZkp): refusals,
// the save dialog (platform::FileDialog), the file, the log line. True when a file was written.
bool WriteProgramFile(ProgramFileHost& host, ProgramFileKind kind);
