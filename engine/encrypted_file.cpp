/*
 * Turns a flash image and the writer's settings into a program file, and turns such a file back
 * into settings and a body. Reading deciphers the header, matches its chip against a lookup, then
 * loads the body and, for a .zkb, deciphers and checks it. Writing runs the refusals, asks for a
 * target, collects a ProgramFileContent from the host and the global image, and builds all bytes
 * in memory before one write. The header is enciphered in both kinds, so neither can be recognised
 * before deciphering.
 */
#include "engine/encrypted_file.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "device/tea.h"
#include "engine/mcu_catalogue.h"
#include "engine/program_file_io.h"
#include "platform/debug.h"
#include "platform/services.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

// --- reading ---------------------------------------------------------------------------------------------

bool ReadEncryptedProgramFile(const std::string& path, ProgramFileInfo& info,
                              const std::function<std::uint16_t(std::uint16_t)>& modelOfKey) {
  // The size is taken before the header is read, so that data_length can be checked against it
  // before the body is loaded.
  const std::optional<std::uint64_t> size = RegularFileSize(path);
  if (!size) return false;
  const std::optional<std::string> head = ReadFilePrefix(path, kProgramFileHeaderSize);
  if (!head || head->size() != kProgramFileHeaderSize) return false;
  ProgramFileHeaderBytes plain;
  std::copy_n(head->begin(), kProgramFileHeaderSize, plain.begin());
  DecipherProgramFileHeader(plain);
  const bool zkb = ProgramFileHeader::HasMagic(plain, kMagicZkb0);
  if (!zkb && !ProgramFileHeader::HasMagic(plain, kMagicZkp0)) return false;
  const ProgramFileHeader h = DecodeProgramFileHeader(plain);
  // These fields are filled before the chip and the body are checked, so after a false return info
  // may be partly set and must not be used.
  info.write_num_max = h.write_num_max;
  info.write_id_num = h.write_id_num;
  info.checksum = h.checksum;
  info.data_length = h.data_length;
  info.roll_code_start = h.roll_code_start;
  info.file_id = h.file_id();
  info.limitEnabled = h.limitFlag == kFlagOn;
  info.writerIdEnabled = h.writerIdFlag == kFlagOn;
  // A set flag with a start of 0 counts as off, so a reader never replaces the user code with 0
  // because of it.
  info.rollingEnabled = h.rollingFlag == kFlagOn && h.roll_code_start != 0;
  info.ic_type = h.ic_type;
  info.model1 = h.model1;
  char trace[64];
  std::snprintf(trace, sizeof trace, "ic_type=%04X,model1=%04X\n", h.ic_type, h.model1);
  platform::DebugOutput(trace);
  // 0xFFFF is the lookup's answer for a key of no chip; a header that carries it as its model names no chip.
  const std::uint16_t model = modelOfKey ? modelOfKey(h.ic_type) : kMcuTypeInvalid;
  if (model == kMcuTypeInvalid || model != h.model1) return false;
  info.key = h.key;
  // The body must be in the file; nothing is allocated for a length the file does not hold.
  if (h.data_length > *size - kProgramFileHeaderSize) return false;
  const std::optional<std::string> file = ReadFilePrefix(path, kProgramFileHeaderSize + std::size_t{h.data_length});
  // Catches a file that became shorter between the size check and this read.
  if (!file || file->size() != kProgramFileHeaderSize + std::size_t{h.data_length}) return false;
  info.body.assign(file->begin() + kProgramFileHeaderSize, file->end());
  if (zkb) {
    // The key comes from the deciphered header, so the body can only be deciphered after the
    // header. It is done in place, and the checksum below is taken over the result.
    TeaDecrypt(info.body.data(), info.body.size(), TeaKeyFromBytes(info.key.data()));
    // A damaged body or key deciphers to another program than the one the file was written from.
    const McuList* list = GetMainMcuList();
    const McuPtr chip = list ? FindMcuByTypeIndex(*list, h.ic_type) : nullptr;
    if (!ProgramBodyMatchesChecksum(h.ic_type, chip, info.body, h.checksum)) return false;
  }
  return true;
}

bool ReadEncryptedProgramFile(const std::string& path, ProgramFileInfo& info) {
  // The live catalogue lookup; the other overload takes any function with the same meaning.
  return ReadEncryptedProgramFile(path, info, [](std::uint16_t key) { return get_mcu_type(key); });
}

// --- writing ---------------------------------------------------------------------------------------------

std::array<std::uint8_t, header_layout::kRandomSize> RandomHeaderBytes() {
  std::random_device rd;
  // Eight draws seed the generator, which then supplies all the bytes; the device is not asked
  // again.
  std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
  std::mt19937 gen(seq);
  // Drawn as int and narrowed, because the standard does not allow the distribution a byte-sized
  // type.
  std::uniform_int_distribution<int> byte(0, 255);
  std::array<std::uint8_t, header_layout::kRandomSize> out{};
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(gen));
  return out;
}

ProgramFileHeader MakeProgramFileHeader(const ProgramFileContent& c) {
  ProgramFileHeader h;
  // Any kind other than kZkp gets the .zkb magic.
  h.magic0 = c.kind == ProgramFileKind::kZkp ? kMagicZkp0 : kMagicZkb0;
  h.write_num_max = c.writer.write_num_max;
  h.write_id_num = c.writer.write_id_num;
  h.checksum = c.checksum;
  h.data_length = static_cast<std::uint32_t>(c.payloadLength);
  h.roll_code_start = c.writer.m_nRollingCodeStart;
  h.limitFlag = c.writer.write_limit_num_enable ? kFlagOn : 0;
  h.writerIdFlag = c.writer.writer_ID_limit_enable ? kFlagOn : 0;
  // The flag follows the setting alone; a start of 0 is refused earlier, in CheckProgramFileWrite.
  h.rollingFlag = c.writer.m_bRollingCodeEnable ? kFlagOn : 0;
  h.model1 = c.model;
  h.ic_type = c.typeIndex;
  h.mcu_name = McuNameBytes(c.mcuName);
  // m_key must hold at least as many elements as the header's key, since the count comes from the
  // destination.
  std::copy_n(c.writer.m_key.begin(), h.key.size(), h.key.begin());
  h.random = c.random;
  return h;
}

std::vector<std::uint8_t> BuildProgramFileBytes(const ProgramFileContent& c) {
  const ProgramFileHeader h = MakeProgramFileHeader(c);
  ProgramFileHeaderBytes header = EncodeProgramFileHeader(h);
  EncipherProgramFileHeader(header);
  const std::size_t payload = c.image ? c.payloadLength : 0;
  std::vector<std::uint8_t> out(header.size() + payload);
  std::copy(header.begin(), header.end(), out.begin());
  if (payload) std::copy(c.image, c.image + payload, out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  // Runs on the copy in out and skips the header, which is already enciphered. The key is taken
  // from h, the plain header, because the enciphered bytes in header no longer show it.
  if (c.kind == ProgramFileKind::kZkb)
    TeaEncrypt(out.data() + kProgramFileHeaderSize, c.payloadLength, TeaKeyFromBytes(h.key.data()));
  return out;
}

std::optional<WriteRefusal> CheckProgramFileWrite(ProgramFileKind kind, bool fileChosen, bool chosenIsZkb,
                                                  const WriterSettings& s) {
  const bool zkb = kind == ProgramFileKind::kZkb;
  // In the .zkb writer every box after the first has the warning icon; in the .zkp writer only the writer-ID box.
  const unsigned later = zkb ? platform::MB_ICONWARNING : platform::MB_OK;
  // The first match wins, so the user sees one box at a time. The key is checked for a .zkb only:
  // a .zkp with the key enabled and a length of 5 passes, while a .zkb is refused.
  if (!fileChosen) return WriteRefusal{kTextSelectFile, platform::MB_OK};
  if (!zkb && chosenIsZkb) return WriteRefusal{kTextZkpFromZkb, platform::MB_OK};
  if (zkb && s.m_bKeyEnable && s.m_nKeyLength < 16) return WriteRefusal{kTextNeedKey, later};
  if (s.write_limit_num_enable && s.write_num_max == 0) return WriteRefusal{kTextNeedCount, later};
  if (s.m_bRollingCodeEnable && s.m_nRollingCodeStart == 0) return WriteRefusal{kTextNeedRollStart, later};
  if (s.writer_ID_limit_enable && s.m_nWriterIdLength < 8)
    return WriteRefusal{kTextNeedWriterId, platform::MB_ICONWARNING};
  return std::nullopt;
}

bool WriteProgramFile(ProgramFileHost& host, ProgramFileKind kind) {
  const bool zkb = kind == ProgramFileKind::kZkb;
  const std::wstring tip = platform::LoadResString(kTextTip);
  const std::wstring path = host.FilePath();
  // The path can hold the "no file" text in place of a path, so that text counts as nothing
  // chosen.
  const bool chosen = !path.empty() && path != platform::LoadResString(kTextNoFile);
  // A reference: the changes after a successful write reach the host's settings.
  WriterSettings& s = host.Writer();
  if (const auto refusal = CheckProgramFileWrite(kind, chosen, host.ImageMembers().m_bZkbFile != 0, s)) {
    host.ShowBox(platform::LoadResString(refusal->textId), tip, refusal->flags);
    return false;
  }
  platform::FileDialogRequest dlg;
  dlg.save = true;
  dlg.fileName = host.FileTitle() + (zkb ? L"_JM.zkb" : L".zkp");
  dlg.defaultExt = zkb ? L"zkb" : L"zkp";
  dlg.filter = zkb ? platform::LoadResString(kTextZkbFilter) : platform::LoadResString(kTextZkpFilter);
  dlg.flags = platform::OFN_HIDEREADONLY | platform::OFN_OVERWRITEPROMPT;
  const std::optional<std::wstring> target = platform::FileDialog(dlg);
  // A cancelled dialog ends the write without a box or a log line.
  if (!target) return false;

  ProgramFileContent c;
  c.kind = kind;
  c.writer = s;
  c.checksum = totalChecksum;
  c.typeIndex = host.TypeIndex();
  const std::uint8_t hi = get_mcu_type_partameter(0, c.typeIndex);
  const std::uint8_t lo = get_mcu_type_partameter(1, c.typeIndex);
  // Parameter 0 is the high byte and parameter 1 the low byte: 0x12 and 0x34 give 0x1234.
  c.model = static_cast<std::uint16_t>(hi << 8 | lo);
  c.mcuName = g_currentMcuName;
  // Capped at the buffer's size, so the body copy cannot read past the end of g_flashImage.
  c.payloadLength = static_cast<std::size_t>(std::min<std::uint64_t>(g_payloadLength, g_flashImage.size()));
  // An encrypted program loaded in ISP mode is held enciphered under the tool key: the file gets the program.
  std::vector<std::uint8_t> plain;
  if (host.ImageMembers().m_bImageToolEnciphered) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(host.ImageMembers().m_MaxFileLength,
                                                                             g_flashImage.size()));
    // Deciphered in a copy, so g_flashImage stays enciphered for its other users.
    plain.assign(g_flashImage.begin(), g_flashImage.begin() + static_cast<std::ptrdiff_t>(n));
    TeaDecrypt(plain.data(), plain.size(), kToolTeaKey);
    // The body copy reads payloadLength bytes, so a shorter program is filled up with 0xFF: 1000
    // program bytes for a payload of 1024 get 24 of them. A longer one keeps its length.
    plain.resize(std::max(plain.size(), c.payloadLength), 0xFF);
  }
  // Only a pointer is stored, so plain and g_flashImage must stay unchanged until the bytes are
  // built.
  c.image = plain.empty() ? g_flashImage.data() : plain.data();
  c.random = RandomHeaderBytes();
  const std::vector<std::uint8_t> bytes = BuildProgramFileBytes(c);
  const std::string file = platform::WideToUtf8(*target);
  if (!WriteWholeFile(file, bytes.data(), bytes.size())) {
    host.ShowBox(platform::LoadResString(kTextSaveFailed), tip, platform::MB_ICONWARNING);
    return false;
  }
  platform::NoteFileWritten(file);
  if (!s.write_limit_num_enable) s.write_num_max = 0;
  // The file id is the first four random bytes, high byte first: 12 34 56 78 gives 0x12345678. It
  // is stored only after the write succeeded, so a failed save leaves the settings as they were.
  s.encrypt_file_id = LoadBe32(c.random.data());
  host.Log(L"--> " + platform::LoadResString(zkb ? kTextZkbWritten : kTextZkpWritten), false);
  return true;
}
