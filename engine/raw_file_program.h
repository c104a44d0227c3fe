#pragma once
// Programming a raw file into one chip through the USB programmer, as the command-line programming dialog
// does it: the file's bytes from target address 0, unit by unit, with no decoding, padding or verify. The run
// reaches its window only through RawProgramHost (log text and progress); it runs on any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/zemrik_tool.h"
#include "engine/mcu.h"

// The largest raw file read, far beyond any chip's flash: a longer file is refused as too large.
inline constexpr std::size_t kMaxRawFileSize = std::size_t{16} << 20;

// The bytes of the regular file at path; empty when it cannot be opened or read, is no regular file (a FIFO
// or a device is never opened) or is longer than kMaxRawFileSize.
std::vector<std::uint8_t> ReadBinaryFile(const std::string& path);

class RawProgramHost {
 public:
  virtual ~RawProgramHost() = default;
  // Log text (UTF-8), appended as it stands: lines carry their own "\r\n", some run on into the next.
  virtual void Log(const std::string& text) = 0;
  // The progress bar, 0 to 100.
  virtual void SetProgress(int percent) = 0;
  virtual std::shared_ptr<zk::ZEMRIKTool> FindProgrammer() { return zk::FindFirstZemrikTool(); }
};

// The up-front erase rule of this run: the high nibble of the model's low byte is 0xA or 0xC, or the two
// family-id bytes read big-endian are 0x0800. Other chips are erased one unit before each write.
bool ErasesUpFront(const MCU& chip);

// One press of the Program button. targetName: the name given on the command line (logged); chip: the chip
// to program, null when there is none. True only when every byte of the file was written and the run ended
// cleanly. Never throws.
bool ProgramRawFile(const std::string& targetName, const McuPtr& chip, const std::string& path,
                    RawProgramHost& host);
