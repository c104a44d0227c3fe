/*
 * Writes a file's bytes unchanged into a chip's flash from address 0 and reports each stage as log
 * text. ProgramRawFile refuses a missing chip, an oversized file and an empty or unreadable one,
 * in that order, before it looks for a programmer. ProgramSteps then opens and connects the tool,
 * erases either everything needed at once or one unit at a time, and writes unit by unit. Device
 * exceptions end up in the host's log, and the result is true only when the write loop reached the
 * end of the file.
 */
#include "engine/raw_file_program.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "engine/online_program.h"
#include "engine/program_file_io.h"
#include "platform/debug.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

constexpr std::uint8_t kEventStart = 1, kEventEnd = 2;
constexpr std::uint16_t kUpFrontFamily = 0x0800;

// This text is used as a format and needs its one %s; the other texts of this group are logged as
// they stand.
constexpr char kInvalidChip[] = "无效的芯片型号[%s]，请选择正确的芯片型号，单击“烧录”。";
constexpr char kOpenFailed[] = "打开下载器失败。";
constexpr char kConnectFailed[] = "连接目标芯片失败。";
constexpr char kConnected[] = "已连接至目标。\r\n";
constexpr char kErasing[] = "--> 正在擦除Flash...";
constexpr char kEraseFailed[] = "--> 擦除Flash失败。";
constexpr char kDone[] = "done.\r\n";

std::string Text(unsigned id) { return platform::WideToUtf8(platform::LoadResString(id)); }

// Output beyond 4095 bytes is cut off, not overrun. The arguments go straight to snprintf, so
// strings must be passed as c_str().
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[4096];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// The run after the file was read, from finding the programmer on. Device failures throw.
bool ProgramSteps(const MCU& chip, const std::vector<std::uint8_t>& data, zk::ZEMRIKTool& tool,
                  RawProgramHost& host) {
  if (!tool.Open()) {
    host.Log(kOpenFailed);
    return false;
  }
  if (!tool.Connect(ChipCodeOf(chip), chip.GetName(), chip.GetInternalName())) {
    host.Log(kConnectFailed);
    return false;
  }
  host.Log(kConnected);
  host.Log(Format("flash_size=%d\r\n", int(tool.flash_size)));
  // With a flash_size of 0 there is nothing to compare against, and the test below lets any size
  // through.
  const std::size_t size = data.size();
  // A file the chip cannot hold is refused before anything is erased: the chip keeps its program.
  if (tool.flash_size != 0 && size > tool.flash_size) {
    host.Log("--> " + Text(kTextTooLarge) + "\r\n");
    tool.Disconnect();
    host.Log(kDone);
    return false;
  }

  // Written only once the file is known to fit, so a refused file leaves no start event.
  tool.WriteEvent(kEventStart);
  // The unit's size is both the erase step and the write step below. It must not be 0, since it is
  // a divisor and the loop advances by it.
  const EraseUnit unit = EraseUnitOf(tool);
  tool.SetScreenState(kScreenWriting);
  host.SetProgress(0);
  platform::DebugOutput("flash_all_erase_en=0\r\n");

  bool erased = false;
  if (ErasesUpFront(chip)) {
    host.Log(kErasing);
    // Rounded up so that a partly filled last unit is erased too: 5000 bytes in units of 2048 give
    // 7047 / 2048 = 3.
    const std::size_t units = (size + unit.size - 1) / unit.size;
    if (!tool.EraseTargetFlash(unit.mode, 0, std::uint16_t(units))) {
      host.Log(kEraseFailed);
      host.Log(kDone);
      return false;
    }
    // Tells the loop to skip its own erase, which is otherwise done before each unit.
    erased = true;
  }

  host.Log("--> " + Text(kTextProgramming) + "\r\n");
  bool written = true;
  int lastPercent = 0;
  for (std::size_t offset = 0; offset < size;) {
    // The last piece may be short and is not padded: 5000 bytes go out as 2048, 2048 and 904.
    const std::size_t n = std::min<std::size_t>(unit.size, size - offset);
    const auto address = std::uint32_t(offset);
    const std::vector<std::uint8_t> block(data.begin() + std::ptrdiff_t(offset),
                                          data.begin() + std::ptrdiff_t(offset + n));
    // The order matters and the first failure stops the chain: erase if still needed, hand the
    // block to the tool's cache, then write flash. WriteTargetFlash gets only an address and a
    // length, so the data must already be in the cache.
    if ((!erased && !tool.EraseTargetFlash(unit.mode, address, 1)) || !tool.WriteCacheBlock(block) ||
        !tool.WriteTargetFlash(address, std::uint16_t(n))) {
      written = false;
      break;
    }
    offset += n;
    // Taken after offset has moved on, so the last unit gives 100; the 5000-byte file shows 40, 81
    // and 100. The host is called only when the whole number changes.
    const int percent = int(offset * 100 / size);
    if (percent != lastPercent) {
      host.SetProgress(percent);
      lastPercent = percent;
    }
  }
  // A unit that failed is said so: "done." alone would read as success.
  if (!written) host.Log(Text(kTextProgramFailed) + "\r\n");

  // A failed unit leaves the loop by break, not by return, so the end event and the disconnect
  // happen in that case too.
  tool.WriteEvent(kEventEnd);
  tool.Disconnect();
  host.Log(kDone);
  return written;
}

}  // namespace

// The limit is passed down to the reader. A refused file and an empty one both come back as an
// empty vector, so the caller cannot tell them apart.
std::vector<std::uint8_t> ReadBinaryFile(const std::string& path) {
  const std::optional<std::string> bytes = ReadWholeFile(path, kMaxRawFileSize);
  if (!bytes) return {};
  return {bytes->begin(), bytes->end()};
}

bool ErasesUpFront(const MCU& chip) {
  const unsigned nibble = (chip.model & 0xF0) >> 4;
  // The first byte is the high one: 0x08, 0x00 gives 0x0800, while 0x00, 0x08 would not match.
  const std::uint16_t family = std::uint16_t(chip.familyId[0] << 8 | chip.familyId[1]);
  return nibble == 0xA || nibble == 0xC || family == kUpFrontFamily;
}

bool ProgramRawFile(const std::string& targetName, const McuPtr& chip, const std::string& path,
                    RawProgramHost& host) {
  // Two handlers are nested: the inner one reports device failures in the host's log, the outer
  // one writes only to the debug output, because the exception may have come from the host itself.
  try {
    host.Log(Format("%s\r\n%s\r\n", targetName.c_str(), path.c_str()));
    if (!chip) {
      host.Log(Format(kInvalidChip, targetName.c_str()));
      return false;
    }
    // Asked for separately because ReadBinaryFile returns empty for an oversized file too, which
    // would then get the load message. Without a size the run goes on and lets the read decide.
    const std::optional<std::uint64_t> fileSize = RegularFileSize(path);
    if (fileSize && *fileSize > kMaxRawFileSize) {
      host.Log("--> " + Text(kTextTooLarge) + "\r\n");
      return false;
    }
    const std::vector<std::uint8_t> data = ReadBinaryFile(path);
    // Nothing to write: refused before the programmer is touched, so no run is reported as done.
    if (data.empty()) {
      host.Log("--> " + Text(kTextLoadFirmware) + "\r\n");
      return false;
    }
    // The shared pointer keeps the tool alive until the run is over.
    std::shared_ptr<zk::ZEMRIKTool> tool = host.FindProgrammer();
    if (!tool) {
      host.Log(Text(kTextNoTool));
      return false;
    }
    try {
      return ProgramSteps(*chip, data, *tool, host);
    } catch (const std::exception& e) {
      host.Log(Format(Text(kTextProgramError).c_str(), e.what()) + "\r\n");
      host.Log(kDone);
      return false;
    }
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("raw file program: ") + e.what() + "\n");
    return false;
  }
}
