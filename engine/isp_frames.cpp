/*
 * Turns commands and their fields into the byte frames sent to the chip, the downloader or the
 * programmer box. Each frame begins with a header, an empty length field and the command, then
 * gets its data, and is closed by a finishing step that fills in the length and adds the check
 * byte. That order matters because the check byte covers the length. The set-up and box-verify
 * builders can also record where key bytes land, so traces can mask them without a second
 * description of the layout.
 */
#include "engine/isp_frames.h"

#include "engine/isp_constants.h"

// The header at index 0 stays out of the sum, so frames that differ only in their header share a
// check byte: the end command closes with 01 07 06 after 55 and after FF alike.
std::uint8_t XorCheckByte(std::uint8_t* buffer, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) x ^= buffer[i];
  buffer[n - 1] = x;
  return x;
}

namespace isp_frames {
namespace {

// Writes the lowest given number of bytes, high byte first, and silently drops anything above
// them: 0x12345 in two bytes becomes 23 45. Callers must choose a width that holds the value.
void PutBE(IspFrame& f, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Append(IspFrame& f, std::span<const std::uint8_t> data) { f.insert(f.end(), data.begin(), data.end()); }

// Starts a short frame: header, LEN placeholder, command.
IspFrame BeginShort(std::uint8_t header, std::uint8_t cmd, std::size_t reserve) {
  IspFrame f;
  f.reserve(reserve);
  f.push_back(header);
  f.push_back(0);
  f.push_back(cmd);
  return f;
}

IspFrame FinishShort(IspFrame f) {
  // Taken before the check byte is added, so that byte is not counted: a baud select has four
  // bytes at this point and gets LEN 2. One length byte leaves room for at most 254 data bytes;
  // beyond that the cast would cut the length.
  f[1] = static_cast<std::uint8_t>(f.size() - 2);  // CMD + data
  f.push_back(0);
  XorCheckByte(f.data(), f.size());
  return f;
}

IspFrame BeginLong(std::uint8_t cmd, std::size_t reserve) {
  IspFrame f;
  f.reserve(reserve);
  f.push_back(kHeader);
  // Two length bytes are held free here, which puts the command at index 3 instead of 2.
  f.push_back(0);
  f.push_back(0);
  f.push_back(cmd);
  return f;
}

IspFrame FinishLong(IspFrame f) {
  // A 512-byte write counts 1 command, 3 address, 2 length and 512 data bytes: 518, or 0x0206,
  // stored as 02 06.
  const std::size_t len = f.size() - 3;  // CMD + data
  f[1] = static_cast<std::uint8_t>(len >> 8);
  f[2] = static_cast<std::uint8_t>(len);
  f.push_back(0);
  XorCheckByte(f.data(), f.size());
  return f;
}

}  // namespace

IspFrame ShortFrame(std::uint8_t header, std::uint8_t cmd, std::span<const std::uint8_t> data) {
  // The 4 covers header, LEN, command and check byte. Without data the result is a four-byte frame
  // with LEN 1.
  IspFrame f = BeginShort(header, cmd, data.size() + 4);
  Append(f, data);
  return FinishShort(std::move(f));
}

IspFrame LongFrame(std::uint8_t cmd, std::span<const std::uint8_t> data) {
  IspFrame f = BeginLong(cmd, data.size() + 5);
  Append(f, data);
  return FinishLong(std::move(f));
}

IspFrame BaudSelect(std::uint8_t header, std::uint8_t index) {
  const std::uint8_t d[] = {index};
  return ShortFrame(header, kCmdBaudSelect, d);
}

IspFrame BaudTestRequest() { return ShortFrame(kHeader, kCmdBaudTest); }

IspFrame JumpToSram(bool afterXdataRead) {
  // After an XDATA read the frame is 55 04 03 00 80 0B 8C; otherwise it ends in 08 8F.
  const std::uint8_t d[] = {0x00, 0x80, static_cast<std::uint8_t>(afterXdataRead ? 0x0B : 0x08)};
  return ShortFrame(kHeader, kCmdJump, d);
}

IspFrame End(std::uint8_t header) { return ShortFrame(header, kCmdEnd); }

IspFrame RegionErase(std::uint8_t region, bool wholeChip, std::uint16_t blocks) {
  // Regions other than FLASH send just their code, and wholeChip and blocks are ignored for them.
  if (region != kRegionFlash) {
    const std::uint8_t d[] = {region};
    return ShortFrame(kHeader, kCmdErase, d);
  }
  const std::uint8_t d[] = {kRegionFlash, isp_proto::kEraseMarker, static_cast<std::uint8_t>(wholeChip ? 1 : 0),
                            static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks)};
  return ShortFrame(kHeader, kCmdErase, d);
}

IspFrame XdataErase(bool headerFF) {
  const std::uint8_t d[] = {static_cast<std::uint8_t>(headerFF ? 0x01 : kRegionXdata)};
  return ShortFrame(headerFF ? kHeaderFF : kHeader, kCmdErase, d);
}

IspFrame WriteBlock(std::uint8_t header, AddressWidth width, std::uint8_t cmd, std::uint8_t region,
                    std::uint32_t address, std::span<const std::uint8_t, kBlockSize> data) {
  IspFrame f = BeginShort(header, cmd, kBlockSize + 12);
  f.push_back(region);
  // The enum value is itself the number of address bytes, so LEN is 133, 134 or 135 for widths 2,
  // 3 and 4. Address bits above the width are dropped.
  PutBE(f, address, static_cast<int>(width));
  f.push_back(static_cast<std::uint8_t>(kBlockSize));
  Append(f, data);
  return FinishShort(std::move(f));
}

IspFrame ReadBlock128(std::uint8_t region, std::uint8_t a2, std::uint8_t a1, std::uint8_t a0) {
  const std::uint8_t d[] = {region, a2, a1, a0, static_cast<std::uint8_t>(kBlockSize)};
  return ShortFrame(kHeader, kCmdRead, d);
}

IspFrame ReadBlockFF(std::uint8_t cmd, std::uint8_t region, std::uint16_t address) {
  // Two address bytes reach up to 0xFFFF, and the region and command come from the caller, unlike
  // in ReadBlock128, which fixes the command.
  const std::uint8_t d[] = {region, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                            static_cast<std::uint8_t>(kBlockSize)};
  return ShortFrame(kHeaderFF, cmd, d);
}

IspFrame ChecksumRead(std::uint8_t capacityKbLow) {
  const std::uint8_t d[] = {kRegionChecksum, 0x00, 0x00, 0x00, capacityKbLow};
  return ShortFrame(kHeader, kCmdRead, d);
}

IspFrame ReadEnable(std::uint8_t header, std::uint8_t x) {
  const std::uint8_t d[] = {x};
  return ShortFrame(header, kCmdReadEnable, d);
}

IspFrame ErasePage(bool headerFF, std::uint8_t region, unsigned page) {
  // Page 5 starts at 5120, or 0x1400, and its middle byte 0x14 is 5 * 4. Pages 0 to 63 fit; page
  // 64 would wrap round to 0.
  const auto p = static_cast<std::uint8_t>(page * 4);  // middle byte of the address page * 1024
  if (headerFF) {
    const std::uint8_t d[] = {p, 0x00};
    return ShortFrame(kHeaderFF, kCmdErasePage, d);
  }
  const std::uint8_t d[] = {region, 0x00, p, 0x00};
  return ShortFrame(kHeader, kCmdErasePage, d);
}

IspFrame BoxCancel() { return ShortFrame(kHeader, kCmdBoxCancel); }

IspFrame LinkProbe() { return ShortFrame(kHeader, kCmdLinkProbe); }

namespace {

// Field layout of the set-up frame; the key positions follow from the same walk.
IspFrame BuildSetup(const SetupFields& f, std::vector<std::size_t>* keyPositions) {
  IspFrame out = BeginShort(kHeader, kCmdSetup, 56);
  out.push_back(f.modelHigh);
  out.push_back(f.modelLow);
  out.push_back(f.calibrate ? 1 : 0);
  // The wider length moves every later field by two bytes, so key positions must come from this
  // walk and not from constants.
  PutBE(out, f.length, f.fourByteLength ? 4 : 2);
  if (f.encrypted) {
    // A limit that is off still sends its marker and number as zeros, so the fields after it keep
    // their places.
    out.push_back(f.limitOn ? 0x55 : 0x00);
    PutBE(out, f.limitOn ? f.writeNumMax : 0, 4);
    PutBE(out, f.writerIdOn ? f.writeIdNum : 0, 4);
    PutBE(out, f.encryptFileId, 4);
    for (std::size_t i = 0; i < f.fileKey.size(); ++i) {
      // The size before the push is the index the byte will take. With a two-byte length the file
      // key fills positions 21 to 36 and the chip key 37 to 48; without encryption the chip key
      // starts at 8.
      if (keyPositions) keyPositions->push_back(out.size());
      out.push_back(f.fileKey[i]);
    }
  }
  for (std::size_t i = 0; i < f.chipKey.size(); ++i) {
    if (keyPositions) keyPositions->push_back(out.size());
    out.push_back(f.chipKey[i]);
  }
  return FinishShort(std::move(out));
}

IspFrame BuildBoxVerify(const BoxVerifyFields& f, std::vector<std::size_t>* keyPositions) {
  IspFrame out = BeginShort(kHeader, kCmdBoxVerify, 34);
  out.push_back(f.modelHigh);
  out.push_back(f.modelLow);
  PutBE(out, f.checksum, 4);
  PutBE(out, f.length, f.fourByteLength ? 4 : 2);
  PutBE(out, f.payloadChecksum, 4);
  // This fixed byte sits directly before the chip key. With a two-byte length it is at position 15
  // and the key at 16 to 27; a four-byte length moves both up by two.
  out.push_back(0x56);
  for (std::size_t i = 0; i < f.chipKey.size(); ++i) {
    if (keyPositions) keyPositions->push_back(out.size());
    out.push_back(f.chipKey[i]);
  }
  return FinishShort(std::move(out));
}

}  // namespace

IspFrame Setup(const SetupFields& f) { return BuildSetup(f, nullptr); }

std::vector<std::size_t> SetupKeyPositions(const SetupFields& f) {
  std::vector<std::size_t> pos;
  // The frame is built just for its positions and then thrown away. The fields must be the same
  // ones given to Setup, since the encrypted and fourByteLength flags both shift the keys.
  BuildSetup(f, &pos);
  return pos;
}

IspFrame BoxVerify(const BoxVerifyFields& f) { return BuildBoxVerify(f, nullptr); }

std::vector<std::size_t> BoxVerifyKeyPositions(const BoxVerifyFields& f) {
  std::vector<std::size_t> pos;
  BuildBoxVerify(f, &pos);
  return pos;
}

IspFrame Command(std::uint8_t cmd) { return LongFrame(cmd); }

IspFrame WriteBlock512(std::uint32_t address, std::span<const std::uint8_t, kBlockSize512> data) {
  IspFrame f = BeginLong(kDlWrite, kBlockSize512 + 12);
  // Address 0x1200 goes out as 00 12 00, followed by the block length as 02 00.
  PutBE(f, address, 3);
  PutBE(f, kBlockSize512, 2);
  Append(f, data);
  return FinishLong(std::move(f));
}

IspFrame ReadBlock512(std::uint32_t address) {
  IspFrame f = BeginLong(kDlRead, 12);
  PutBE(f, address, 3);
  PutBE(f, kBlockSize512, 2);
  return FinishLong(std::move(f));
}

IspFrame Verify(std::uint32_t start, std::uint32_t end) {
  IspFrame f = BeginLong(kDlVerify, 12);
  // Both addresses must fit in 24 bits. Verify(0x1000, 0x20000) gives the data bytes 00 10 00 02
  // 00 00 and the check byte 12.
  PutBE(f, start, 3);
  PutBE(f, end, 3);
  return FinishLong(std::move(f));
}

IspFrame InitIc(std::span<const std::uint8_t, 16> block) { return LongFrame(kDlInitIc, block); }

}  // namespace isp_frames
