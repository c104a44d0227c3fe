#pragma once
// Loading a program file (Intel HEX, BIN, .zkb, .zkp) into the flash image.
//
// LoadProgramFileCore is the pure rule set: file, chip, mode -> image, lengths, block counts, verify codes,
// Writer settings taken from a header, and the ordered notices (message boxes, log lines, reset of the file
// choice) with their texts in the calling thread's UI language. LoadProgramFile applies an outcome to the
// program-wide image (engine/flash_image.h) and to its host, the main dialog, through ProgramFileHost.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/flash_image.h"
#include "engine/mcu.h"
#include "engine/program_file_header.h"

inline constexpr int kLoaderIspMode = 0;  // g_currentMode MODE_ISP

enum class ProgramFileKind { kPlain, kHex, kZkb, kZkp };

// Kind by the extension of the file name (case-insensitive): ".hex", ".zkb", ".zkp", anything else plain.
ProgramFileKind ProgramFileKindOf(std::string_view path);
ProgramFileKind ProgramFileKindOf(std::wstring_view path);

// The main-dialog members that describe the loaded image.
struct FlashImageMembers {
  std::uint64_t m_MaxFileLength = 0;    // flash capacity in bytes (flash + 512 with an EEPROM image)
  std::uint64_t m_nProgramLength = 0;   // length to program; 0 = nothing loaded
  std::uint32_t m_nProgramBlocks = 0;
  std::uint32_t m_nChecksum = 0;
  std::uint32_t m_nPayloadChecksum = 0;
  int m_bEncryptedFile = 0;
  int m_bZkbFile = 0;
  int m_bZkpFile = 0;
  int m_bImageToolEnciphered = 0;       // g_flashImage holds an encrypted program under kToolTeaKey (ISP mode)
};

// Sets g_isHexFile and the two flags from the chosen file's name.
void NoteChosenFileKind(std::string_view path, FlashImageMembers& members);
// The kind the flags name.
ProgramFileKind ChosenFileKind(const FlashImageMembers& members);

struct LoadNotice {
  enum class Kind {
    kBox,               // message box: text, caption string captionId, flags
    kProgramBox,        // message box with the program's caption: text, flags
    kLog,               // log line: text, red
    kResetFileChoice,   // text 169 into the file path and its edit; write-buffer page to 0xFF
  };
  Kind kind = Kind::kLog;
  std::wstring text;
  unsigned captionId = 0;
  unsigned flags = 0;
  bool red = false;
  bool operator==(const LoadNotice&) const = default;
};

enum class ImageView { kFlashImage, kRawFile };

// A loaded image, ready to become the program-wide one.
struct LoadedImage {
  std::vector<std::uint8_t> flashImage, payloadImage, rawFileData;
  std::optional<ProgramFileHeaderBytes> fileHeader;  // deciphered, for .zkb / .zkp
  std::string hexText;                               // the 16-bit HEX reader's text
  std::uint64_t fileLength = 0, payloadLength = 0;
  std::uint32_t totalChecksum = 0, bootSkipChecksum = 0, payloadChecksum = 0;
  std::uint64_t capacity = 0;                        // m_MaxFileLength
  std::uint64_t programLength = 0;
  std::uint32_t programBlocks = 0;
  ImageView view = ImageView::kFlashImage;           // shown in the write-buffer page, capacity bytes
  bool toolEnciphered = false;                       // flashImage enciphered under kToolTeaKey over capacity
};

struct ProgramLoadRequest {
  std::string path;  // UTF-8, opened as it is
  ProgramFileKind kind = ProgramFileKind::kPlain;
  int mode = kLoaderIspMode;
  std::uint16_t typeIndex = 0;          // MCU_type_index
  std::uint64_t previousCapacity = 0;   // kept for chips whose class decodes no capacity and no chip size
  WriterSettings writer;
  std::function<McuPtr(std::uint16_t)> findChip;            // the main list's chip of a key
  std::function<std::uint16_t(std::uint16_t)> modelOfKey;   // get_mcu_type
};

struct ProgramLoadOutcome {
  bool ok = false;
  std::vector<LoadNotice> notices;        // in the order they happen
  WriterSettings writer;                   // after the load (a header's settings stay even when it fails)
  bool writerFromHeader = false;           // writer holds the settings of a header with a valid magic
  std::optional<std::uint16_t> newTypeIndex;  // the chip a .zkb / .zkp header named
  bool encrypted = false;                  // m_bEncryptedFile
  bool disableGenerate = false;
  bool startToolQuery = false;
  std::optional<LoadedImage> image;        // on success
};

ProgramLoadOutcome LoadProgramFileCore(const ProgramLoadRequest& request);

// Whether the deciphered body of a .zkb for the chip of key has the checksum its header carries, as the
// writer computed it (see LoadProgramFile); chip is the list's chip of key, or null.
bool ProgramBodyMatchesChecksum(std::uint16_t key, const McuPtr& chip, const std::vector<std::uint8_t>& body,
                                std::uint32_t checksum);

// Capacity of a chip key: the class's capacity, else the chip's flash size, else previous.
std::uint64_t CapacityForKey(std::uint16_t typeIndex, const McuPtr& chip, std::uint64_t previous);

// The main dialog as the loader and the program-file writers see it.
class ProgramFileHost {
 public:
  virtual ~ProgramFileHost() = default;
  virtual int Mode() const = 0;                       // g_currentMode
  virtual std::uint16_t TypeIndex() const = 0;        // MCU_type_index
  // MCU_type_index = key, and the chip-name statics 1056 (ISP panel) and 1057 (Writer panel) show
  // g_currentMcuName.
  virtual void SetTypeIndex(std::uint16_t key) = 0;
  virtual FlashImageMembers& ImageMembers() = 0;
  virtual WriterSettings& Writer() = 0;
  virtual std::wstring FilePath() const = 0;          // m_strFilePath
  virtual std::wstring FileTitle() const = 0;         // m_strFileTitle
  virtual void ShowBox(const std::wstring& text, const std::wstring& caption, unsigned flags) = 0;
  virtual void ShowProgramBox(const std::wstring& text, unsigned flags) = 0;
  virtual void Log(const std::wstring& line, bool red) = 0;
  virtual void ResetFileChoice() = 0;
  virtual void ResetReadBuffer() = 0;                 // read-back page to 0xFF
  virtual void ShowWriteBuffer(const std::uint8_t* data, std::size_t size) = 0;
  // Static 1026 (checksum text) and static 1031 (size text).
  virtual void ShowFileTexts(const std::wstring& checksum, const std::wstring& size) = 0;
  virtual void SetGenerateEnabled(bool enabled) = 0;  // Writer panel button 1089
  virtual void StartToolQuery() = 0;                  // version query of the programmer box after a .zkb
  // Told first by every load: whether the Writer settings now come from a .zkb / .zkp header (so also after
  // a header whose chip did not match, whose settings stay until the next load).
  virtual void NoteWriterSettingsFromHeader(bool /*fromHeader*/) {}
  // Lookups; by default the main list (engine/mcu_catalogue.h).
  virtual McuPtr FindChip(std::uint16_t key) const;
  virtual std::uint16_t ModelOfKey(std::uint16_t key) const;
};

// CFlashdeskDlg::LoadProgramFile: the kind comes from the flags NoteChosenFileKind set.
bool LoadProgramFile(ProgramFileHost& host, const std::string& path);
// CFlashdeskDlg::ReloadProgramFile: text 170 when no file is chosen, else LoadProgramFile of the chosen path.
bool ReloadProgramFile(ProgramFileHost& host);
// Shows notices through host, in their order.
void ShowLoadNotices(ProgramFileHost& host, const std::vector<LoadNotice>& notices);
// Applies an outcome (what LoadProgramFile does after the core).
void ApplyProgramLoad(ProgramFileHost& host, ProgramLoadOutcome&& outcome);
