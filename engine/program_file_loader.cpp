/*
 * Turns a chosen program file into the flash image, lengths, block counts and checksums that the
 * rest of the program works from. Loading has two halves. Loader reads and checks the file without
 * touching program-wide state and collects its findings, notices included, in a
 * ProgramLoadOutcome; ApplyProgramLoad then copies that outcome into the g_ variables and the
 * host. NoteChosenFileKind has to run before LoadProgramFile, because the kind is taken from the
 * flags it sets and not from the path. A load that fails still delivers its notices and Writer
 * settings, but no image.
 */
#include "engine/program_file_loader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <new>

#include "device/tea.h"
#include "engine/intel_hex.h"
#include "engine/mcu_catalogue.h"
#include "device/common_helpers.h"
#include "engine/program_file_io.h"
#include "platform/debug.h"
#include "platform/services.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// Compared with a chip's familyId in LoadHex, where a match selects the 32-bit HEX reader and the
// chip's own flashSize as capacity.
constexpr std::array<std::uint8_t, 2> kFamilyId32 = {'3', '2'};

// swprintf returns a negative value when the result does not fit the buffer, and the unformatted
// text is then returned so that the user still sees something. The arguments must match the
// placeholders in the resource string, since nothing checks them here.
std::wstring Format(const std::wstring& format, auto... args) {
  wchar_t buf[1024];
  const int n = std::swprintf(buf, sizeof buf / sizeof buf[0], format.c_str(), args...);
  return n < 0 ? format : std::wstring(buf, static_cast<std::size_t>(n));
}

// snprintf cuts a longer message to 255 characters and still terminates it.
void Trace(const char* format, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, args...);
  platform::DebugOutput(buf);
}

bool IsPz4(std::uint16_t key) { return TypeIndexFamily(key) == MCU_TYPE_PZ4XXX; }

// The image must already be padded with 0xFF, because the byte sum runs over the whole flash and
// so counts the fill too. For a PZ4 key either of two lengths may match: SetLengths makes the
// checksummed length the data length in most cases, but the full capacity for a HEX file outside
// ISP mode, and the checksum does not tell which one was used.
bool ImageMatchesChecksum(std::uint16_t key, const std::vector<std::uint8_t>& image, std::uint64_t flash,
                          std::uint64_t capacity, std::uint64_t dataLength, std::uint32_t checksum) {
  if (!IsPz4(key)) return ByteSumChecksum(image.data(), std::min<std::uint64_t>(flash, image.size())) == checksum;
  return WordXorChecksum(image.data(), image.size(), dataLength) == checksum ||
         WordXorChecksum(image.data(), image.size(), capacity) == checksum;
}

// One load in progress.
class Loader {
 public:
  // The outcome starts with the caller's Writer settings, so a load that takes nothing from a
  // header hands them back unchanged.
  explicit Loader(const ProgramLoadRequest& r) : r_(r) {
    out_.writer = r.writer;
    key_ = r.typeIndex;
  }

  // Each load method ends early by queuing notices and returning; ok then keeps its initial false,
  // as Finish alone sets it. The outcome is moved out, so a Loader serves for one Run.
  ProgramLoadOutcome Run() {
    switch (r_.kind) {
      case ProgramFileKind::kHex: LoadHex(); break;
      case ProgramFileKind::kZkb:
      case ProgramFileKind::kZkp: LoadHeaderFile(); break;
      case ProgramFileKind::kPlain: LoadPlain(); break;
    }
    return std::move(out_);
  }

 private:
  // --- notices ---
  void Box(std::wstring text, unsigned caption, unsigned flags) {
    // Notices are queued here and shown later by ShowLoadNotices, so their order in the vector is
    // the order the user sees.
    out_.notices.push_back({LoadNotice::Kind::kBox, std::move(text), caption, flags, false});
  }
  void ProgramBox(std::wstring text) {
    out_.notices.push_back({LoadNotice::Kind::kProgramBox, std::move(text), 0, platform::MB_ICONEXCLAMATION, false});
  }
  void RedLog(std::wstring line) { out_.notices.push_back({LoadNotice::Kind::kLog, std::move(line), 0, 0, true}); }
  void ResetChoice() { out_.notices.push_back({LoadNotice::Kind::kResetFileChoice, {}, 0, 0, false}); }

  // Ends a load whose data exceeds the chip: a box, the same text as a red log line, then the
  // reset of the file choice.
  void SizeError() {
    const std::wstring text = platform::LoadResString(kTextTooLarge);
    Box(text, kTextTip, platform::MB_ICONWARNING);
    RedLog(L"--> " + text);
    ResetChoice();
  }
  void TooSmall() {
    const std::wstring text = platform::LoadResString(kTextTooSmall);
    ProgramBox(text);
    RedLog(L"--> " + text);
    ResetChoice();
  }
  // Unlike SizeError and TooSmall, this and ReadError write no log line and leave the file choice
  // as it is, so the same path can be loaded again.
  void HexError() { Box(platform::LoadResString(kTextHexError), kTextError, platform::MB_ICONERROR); }
  void ReadError() { ProgramBox(platform::LoadResString(kTextReadError)); }

  // --- sizes ---
  bool EepromClass() const { return FlashClassHasEepromImage(key_); }
  // Capacity from the key in force, and the most a file may carry (flash + EEPROM image).
  std::uint64_t Capacity() const { return CapacityForKey(key_, r_.findChip ? r_.findChip(key_) : nullptr, r_.previousCapacity); }
  // Depends on key_, as Capacity does. LoadHeaderFile must therefore set key_ to the header's chip
  // before it asks for either.
  std::uint64_t Limit(std::uint64_t capacity) const { return capacity + (EepromClass() ? kEepromImageSize : 0); }
  // The capacity for data of this length: flash + 512 when the data reaches into the EEPROM image.
  std::uint64_t CapacityInForce(std::uint64_t capacity, std::uint64_t dataLength) const {
    // With a flash of 8192 bytes and an EEPROM class, 8192 bytes of data keep the capacity at
    // 8192, while 8193 bytes raise it to 8192 + 512 = 8704.
    return EepromClass() && dataLength > capacity ? capacity + kEepromImageSize : capacity;
  }

  // --- HEX ---
  void LoadHex() {
    // A HEX load needs a chip from the list, since its familyId decides between two readers. Both
    // branches must leave capacity, dataLength, flashCapacity_ and a flash image of capacity bytes
    // for the common end of the method.
    const McuPtr chip = r_.findChip ? r_.findChip(key_) : nullptr;
    if (!chip) {
      Box(platform::LoadResString(kTextSelectMcu), kTextTip, platform::MB_ICONWARNING);
      return;
    }
    // No HEX text of a program that fits any chip comes near this size; larger files are refused unread.
    if (const std::optional<std::uint64_t> size = RegularFileSize(r_.path); size && *size > kMaxHexFileText)
      return SizeError();
    // Filled by either branch below and handed on to Finish.
    LoadedImage im;
    std::uint64_t capacity = 0, dataLength = 0;
    if (chip->familyId == kFamilyId32) {
      std::vector<std::uint8_t> bytes;
      try {
        bytes = ReadIntelHexFile(r_.path, kMaxHexFileText, chip->flashSize);
      } catch (const HexImageTooLarge&) {
        // A too-large image gets the size notices, while other standard exceptions, including a
        // failed allocation, are reported as a HEX error.
        return SizeError();
      } catch (const std::exception&) {
        HexError();
        return;
      }
      // This bound is what lets the copy below fit into an image of flashSize bytes.
      if (bytes.size() > chip->flashSize) return SizeError();
      // Tested before the empty case, so an empty program for a PZ4 chip is reported as too small
      // and not as a HEX error.
      if (IsPz4(key_) && bytes.size() <= kBootAreaSize) return TooSmall();
      if (bytes.empty()) return HexError();
      capacity = chip->flashSize;
      dataLength = bytes.size();
      // Bytes the file does not set stay 0xFF, and the checksums in Finish count them with that
      // value.
      im.flashImage.assign(capacity, 0xFF);
      std::copy(bytes.begin(), bytes.end(), im.flashImage.begin());
      flashCapacity_ = capacity;
    } else {
      std::optional<std::string> text;
      // A failed allocation leaves text empty and so ends in the same read error as an unreadable
      // file.
      try {
        text = ReadWholeFile(r_.path, kMaxHexFileText);
      } catch (const std::bad_alloc&) {
      }
      if (!text) return ReadError();
      // The text is scanned first for its status and used length, so that the size can be refused
      // before an image is built.
      const Hex16Layout layout = ScanIntelHex16(*text);
      if (layout.status != Hex16Status::kOk) return HexError();
      const std::uint64_t flash = Capacity();
      if (layout.usedLength > Limit(flash)) return SizeError();
      if (IsPz4(key_) && layout.usedLength <= kBootAreaSize) return TooSmall();
      if (layout.usedLength == 0) return HexError();
      dataLength = layout.usedLength;
      capacity = CapacityInForce(flash, dataLength);
      flashCapacity_ = flash;
      // The image is built from the text before the text is moved into hexText; the other order
      // would leave nothing to build from.
      im.flashImage = BuildIntelHex16Image(*text, layout, capacity);
      im.hexText = std::move(*text);
    }
    // Blank for HEX files; for a PZ4 chip Finish fills it with the part after the boot area.
    im.payloadImage.assign(capacity, 0xFF);
    im.capacity = capacity;
    // Must come before Finish, which computes its checksums from the lengths set here.
    SetLengths(im, dataLength, /*hex=*/true);
    Finish(std::move(im));
  }

  // --- BIN and any other file ---
  void LoadPlain() {
    // The size is tested before reading, so a large file is refused without being loaded.
    const std::optional<std::uint64_t> size = RegularFileSize(r_.path);
    if (!size) return ReadError();
    const std::uint64_t flash = Capacity();
    if (*size > Limit(flash)) return SizeError();
    // As in LoadHex, an empty file for a PZ4 chip counts as too small; for other chips it ends as
    // a read error below.
    if (IsPz4(key_) && *size <= kBootAreaSize) return TooSmall();
    std::optional<std::string> bytes;
    try {
      // The limit is passed again because the file may have grown since the size test; a longer
      // file now gives nullopt and a read error.
      bytes = ReadWholeFile(r_.path, Limit(flash));
    } catch (const std::bad_alloc&) {
    }
    if (!bytes || bytes->empty()) return ReadError();
    LoadedImage im;
    // Taken from the bytes really read, not from the earlier size, as the file may have shrunk in
    // between.
    im.capacity = CapacityInForce(flash, bytes->size());
    flashCapacity_ = flash;
    im.flashImage.assign(im.capacity, 0xFF);
    std::copy(bytes->begin(), bytes->end(), im.flashImage.begin());
    im.payloadImage.assign(im.capacity, 0xFF);
    // Stays a blank buffer of capacity bytes; a plain file is shown from flashImage.
    im.rawFileData.assign(im.capacity, 0xFF);
    SetLengths(im, bytes->size(), /*hex=*/false);
    Finish(std::move(im));
  }

  // --- .zkb and .zkp ---
  void BadHeaderFile(bool zkb) {
    // Can run after the header was already accepted, when the body proves short or fails its
    // checksum. It therefore undoes the chip choice and the Writer settings taken by then, and
    // clears the key settings on the restored copy through ClearWriterSettingsForBadHeader.
    out_.newTypeIndex.reset();  // a damaged file chooses no chip
    out_.writerFromHeader = false;
    out_.writer = r_.writer;  // nothing of the damaged header is taken
    ClearWriterSettingsForBadHeader(out_.writer);
    const std::wstring text = platform::LoadResString(zkb ? kTextZkbBad : kTextZkpBad);
    if (zkb) {
      ProgramBox(text);
    } else {
      Box(text, kTextTip, platform::MB_OK);
    }
    RedLog(L"--> " + text);
    ResetChoice();
  }

  // Whether the deciphered body (in image, 0xFF after dataLength) has the checksum the header carries, as the
  // writer computed it from the loaded program: the byte sum over the flash, or for the 0x800 family the word
  // XOR over the body or over the whole capacity (a HEX file loaded outside ISP mode).
  bool BodyMatchesChecksum(const std::vector<std::uint8_t>& image, std::uint64_t flash, std::uint64_t capacity,
                           std::uint64_t dataLength, std::uint32_t checksum) const {
    return ImageMatchesChecksum(key_, image, flash, capacity, dataLength, checksum);
  }

  // Works in stages: decipher the header and test its magic, take the Writer settings, find the
  // chip, check the lengths, read the body, decrypt and verify it for a .zkb. How much of the
  // header survives a failure depends on the stage: a bad magic or damaged body takes nothing, an
  // unknown chip keeps the settings, and a size or read error after that also keeps the new chip.
  void LoadHeaderFile() {
    const bool zkb = r_.kind == ProgramFileKind::kZkb;
    const std::optional<std::uint64_t> size = RegularFileSize(r_.path);
    if (!size) return ReadError();
    ProgramFileHeaderBytes plain;
    plain.fill(0xFF);
    bool magicOk = false;
    {
      const std::optional<std::string> head = ReadFilePrefix(r_.path, kProgramFileHeaderSize);
      if (!head) return ReadError();
      // A file shorter than a header leaves magicOk false and is reported as damaged, not as
      // unreadable.
      if (head->size() == kProgramFileHeaderSize) {
        std::copy_n(head->begin(), kProgramFileHeaderSize, plain.begin());
        DecipherProgramFileHeader(plain);
        magicOk = ProgramFileHeader::HasMagic(plain, zkb ? kMagicZkb0 : kMagicZkp0);
      }
    }
    if (!magicOk) return BadHeaderFile(zkb);
    const ProgramFileHeader h = DecodeProgramFileHeader(plain);
    TakeWriterSettingsFromHeader(h, out_.writer);
    out_.writerFromHeader = true;
    if (zkb) {
      // The body of a .zkb is enciphered with the 16-byte key from its header, so that key becomes
      // the Writer's. Clearing m_key first leaves no bytes of an earlier key behind the 16.
      out_.writer.m_bKeyEnable = 1;
      out_.writer.m_nKeyLength = 16;
      out_.writer.m_key.fill(0);
      std::copy(h.key.begin(), h.key.end(), out_.writer.m_key.begin());
    }
    // The chip the header names: it must be in the catalogue and have the header's model (a key of no chip
    // gives the model 0xFFFF, which a header could carry too).
    const std::uint16_t model = r_.modelOfKey ? r_.modelOfKey(h.ic_type) : kMcuTypeInvalid;
    const bool chipKnown = r_.findChip && r_.findChip(h.ic_type) != nullptr;
    // Neither test is enough alone: a key missing from the list yields a model value that the
    // header might also contain.
    if (!chipKnown || model != h.model1) {
      if (zkb) {
        const std::wstring text = platform::LoadResString(kTextZkbNoChip);
        ProgramBox(text);
        RedLog(L"--> " + text);
      } else {
        Box(platform::LoadResString(kTextZkpNoChipBox), kTextTip, platform::MB_OK);
        RedLog(platform::LoadResString(kTextZkpNoChipLog));
      }
      // newTypeIndex is still unset here, so the current chip stays selected, while the header's
      // Writer settings remain in the outcome.
      ResetChoice();
      return;
    }
    // From here on capacity, EEPROM class and the PZ4 tests follow the header's chip, no longer
    // the one selected before the load.
    key_ = h.ic_type;
    out_.newTypeIndex = key_;
    // Every length from the file is checked: the body must fit the chip and be in the file.
    const std::uint64_t flash = Capacity();
    const std::uint64_t dataLength = h.data_length;
    // Bounds the length taken from the file before it is used to size a read or a buffer.
    if (dataLength > Limit(flash)) return SizeError();
    // A body cut short is a damaged file, not one too large for the chip.
    if (dataLength > *size - kProgramFileHeaderSize) return BadHeaderFile(zkb);
    if (IsPz4(key_) && dataLength <= kBootAreaSize) return TooSmall();
    // Reads header and body afresh in one piece. The exact size test below catches a file that
    // changed since its size was taken, and the copy that follows relies on it.
    const std::optional<std::string> file = ReadFilePrefix(r_.path, kProgramFileHeaderSize + dataLength);
    if (!file || file->size() != kProgramFileHeaderSize + dataLength) return ReadError();

    LoadedImage im;
    im.capacity = CapacityInForce(flash, dataLength);
    flashCapacity_ = flash;
    // The buffers are one header longer than the capacity, so that the raw copy can hold the
    // header plus a body of full capacity. In payloadImage and flashImage the extra tail stays
    // 0xFF.
    const std::size_t bufferSize = im.capacity + kProgramFileHeaderSize;
    // The read: header and body; the rest of the buffers stay 0xFF.
    std::vector<std::uint8_t> read(bufferSize, 0xFF);
    std::copy_n(file->begin(), kProgramFileHeaderSize + dataLength, read.begin());
    // Keeps the file as read, with a .zkb body still enciphered; Finish selects this copy for
    // display when the program is encrypted.
    im.rawFileData = read;
    im.payloadImage.assign(bufferSize, 0xFF);
    std::copy_n(read.begin() + kProgramFileHeaderSize, im.capacity, im.payloadImage.begin());
    // Covers dataLength bytes and not the capacity, since the 0xFF fill behind the body was never
    // enciphered.
    if (zkb) TeaDecrypt(im.payloadImage.data(), dataLength, TeaKeyFromBytes(h.key.data()));
    im.flashImage.assign(bufferSize, 0xFF);
    std::copy_n(im.payloadImage.begin(), im.capacity, im.flashImage.begin());
    // A damaged body, or a wrong key, deciphers to another program than the one the file was written from.
    if (zkb && !BodyMatchesChecksum(im.flashImage, flash, im.capacity, dataLength, h.checksum))
      return BadHeaderFile(zkb);
    // Set after the last check that can fail, so a rejected file leaves encrypted, disableGenerate
    // and startToolQuery false.
    im.fileHeader = plain;
    SetLengths(im, dataLength, /*hex=*/false);
    out_.encrypted = zkb;
    out_.disableGenerate = true;
    out_.startToolQuery = zkb;
    Finish(std::move(im));
  }

  // --- lengths and verify codes ---
  void SetLengths(LoadedImage& im, std::uint64_t dataLength, bool hex) const {
    // payloadLength keeps the real data length in both cases below; the other lengths depend on
    // mode, chip and file kind.
    const bool isp = r_.mode == kLoaderIspMode;
    const bool pz4 = IsPz4(key_);
    const std::uint64_t block = pz4 ? kBlockSize512 : kBlockSize128;
    im.payloadLength = dataLength;
    im.fileLength = dataLength;
    // In ISP mode, and for PZ4 files other than HEX, whole blocks are programmed: 3 blocks of 128
    // bytes give a programLength of 384. Otherwise the whole capacity is programmed and fileLength
    // becomes the capacity too, which for a PZ4 chip changes the range of totalChecksum in Finish.
    if (isp || (pz4 && !hex)) {
      const std::uint64_t blocks = pz4 ? BlockCount512(dataLength) : BlockCount128(dataLength);
      im.programLength = blocks * block;
      im.programBlocks = static_cast<std::uint32_t>(blocks);
    } else {
      im.fileLength = im.programLength = im.capacity;
      im.programBlocks = static_cast<std::uint32_t>(pz4 ? BlockCount512(im.capacity) : BlockCount128(im.capacity));
    }
  }

  // Common end of the load methods. It expects flashImage, capacity and the lengths to be set and
  // flashCapacity_ to hold the flash size without EEPROM.
  void Finish(LoadedImage im) {
    const bool isp = r_.mode == kLoaderIspMode;
    const std::size_t cap = im.capacity;
    std::vector<std::uint8_t>& img = im.flashImage;
    if (IsPz4(key_)) {
      // For a PZ4 chip the payload is the program without its boot area, moved down so that image
      // byte kBootAreaSize lands at 0. This replaces what the load method stored and cuts the
      // buffer to the capacity.
      im.payloadImage.assign(cap, 0xFF);
      if (cap > kBootAreaSize) std::copy(img.begin() + kBootAreaSize, img.begin() + cap, im.payloadImage.begin());
      // The comparison guards the unsigned subtraction, which would wrap to a huge length for a
      // program inside the boot area.
      const std::uint64_t skipLength = im.programLength > kBootAreaSize ? im.programLength - kBootAreaSize : 0;
      im.bootSkipChecksum = ByteSumChecksum(im.payloadImage.data(), std::min<std::uint64_t>(skipLength, cap));
      // fileLength is the data length or the capacity, as SetLengths chose; these are the two
      // lengths that ImageMatchesChecksum accepts.
      im.totalChecksum = WordXorChecksum(img.data(), img.size(), im.fileLength);
      im.payloadChecksum = ByteSumChecksum(img.data(), std::min<std::uint64_t>(im.payloadLength, cap));
    } else {
      // The verify code covers the flash; an EEPROM image after it is not part of it.
      im.totalChecksum = ByteSumChecksum(img.data(), flashCapacity_);
      if (!isp) {
        Trace("%s(%d): m_MaxFileLength = %d\n", "FlashdeskDlg", __LINE__, static_cast<int>(flashCapacity_));
        Trace("%s(%d): totalChecksum = %08X\n", "FlashdeskDlg", __LINE__, im.totalChecksum);
      }
      // Stops at the end of the flash: with 8192 bytes of flash and a payload of 8300, the first
      // 8192 bytes are summed.
      im.payloadChecksum = ByteSumChecksum(img.data(), std::min<std::uint64_t>(im.payloadLength, flashCapacity_));
    }
    // Comes after the checksums because they are taken over the deciphered image; enciphering
    // first would change them.
    if (out_.encrypted) {
      im.view = ImageView::kRawFile;
      // In ISP mode the image of an encrypted program stays enciphered; its users decipher it.
      if (isp) TeaEncrypt(img.data(), cap, kToolTeaKey);
      im.toolEnciphered = isp;
    }
    out_.image = std::move(im);
    out_.ok = true;
  }

  // A reference, so the request must outlive the Loader.
  const ProgramLoadRequest& r_;
  ProgramLoadOutcome out_;
  // The chip in force: first the request's, then the one a header names.
  std::uint16_t key_ = 0;
  std::uint64_t flashCapacity_ = 0;  // the capacity before an EEPROM image is added
};

}  // namespace

// Looks at the name after the last slash, so a directory's extension does not count:
// "old.hex/prog.bin" is plain.
ProgramFileKind ProgramFileKindOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (EndsWithNoCase(name, ".hex")) return ProgramFileKind::kHex;
  if (EndsWithNoCase(name, ".zkb")) return ProgramFileKind::kZkb;
  if (EndsWithNoCase(name, ".zkp")) return ProgramFileKind::kZkp;
  return ProgramFileKind::kPlain;
}

// The converted text is a temporary that lives until the call returns, which is enough because the
// result is a plain value.
ProgramFileKind ProgramFileKindOf(std::wstring_view path) { return ProgramFileKindOf(platform::WideToUtf8(path)); }

// Writes all three flags on every call, so those of the previously chosen file are cleared; a
// plain file leaves them all false.
void NoteChosenFileKind(std::string_view path, FlashImageMembers& members) {
  const ProgramFileKind kind = ProgramFileKindOf(path);
  g_isHexFile = kind == ProgramFileKind::kHex;
  members.m_bZkbFile = kind == ProgramFileKind::kZkb;
  members.m_bZkpFile = kind == ProgramFileKind::kZkp;
}

ProgramFileKind ChosenFileKind(const FlashImageMembers& members) {
  if (g_isHexFile) return ProgramFileKind::kHex;
  if (members.m_bZkbFile) return ProgramFileKind::kZkb;
  if (members.m_bZkpFile) return ProgramFileKind::kZkp;
  return ProgramFileKind::kPlain;
}

// A chip with a flashSize of 0 counts as having no known size, and the previous capacity is kept.
std::uint64_t CapacityForKey(std::uint16_t typeIndex, const McuPtr& chip, std::uint64_t previous) {
  if (const auto c = FlashCapacityFromClass(typeIndex)) return *c;
  if (chip && chip->flashSize != 0) return chip->flashSize;
  return previous;
}

ProgramLoadOutcome LoadProgramFileCore(const ProgramLoadRequest& request) { return Loader(request).Run(); }

// Repeats the loader's test for a body that is already in memory. No previous capacity exists
// here, so 0 stands in when neither class nor chip gives one.
bool ProgramBodyMatchesChecksum(std::uint16_t key, const McuPtr& chip, const std::vector<std::uint8_t>& body,
                                std::uint32_t checksum) {
  const std::uint64_t flash = CapacityForKey(key, chip, 0);
  const std::uint64_t capacity =
      FlashClassHasEepromImage(key) && body.size() > flash ? flash + kEepromImageSize : flash;
  // Sized by the larger of capacity and body, so the copy fits even when the body exceeds the
  // chip. The extra header length gives the same image size as in LoadHeaderFile.
  std::vector<std::uint8_t> image(std::max<std::uint64_t>(capacity, body.size()) + kProgramFileHeaderSize, 0xFF);
  std::copy(body.begin(), body.end(), image.begin());
  return ImageMatchesChecksum(key, image, flash, capacity, body.size(), checksum);
}

McuPtr ProgramFileHost::FindChip(std::uint16_t key) const {
  const McuList* list = GetMainMcuList();
  return list ? FindMcuByTypeIndex(*list, key) : nullptr;
}

std::uint16_t ProgramFileHost::ModelOfKey(std::uint16_t key) const { return get_mcu_type(key); }

// Captions travel as string ids and are loaded here, while the texts were already loaded when the
// notice was queued.
void ShowLoadNotices(ProgramFileHost& host, const std::vector<LoadNotice>& notices) {
  for (const LoadNotice& n : notices) {
    switch (n.kind) {
      case LoadNotice::Kind::kBox: host.ShowBox(n.text, platform::LoadResString(n.captionId), n.flags); break;
      case LoadNotice::Kind::kProgramBox: host.ShowProgramBox(n.text, n.flags); break;
      case LoadNotice::Kind::kLog: host.Log(n.text, n.red); break;
      case LoadNotice::Kind::kResetFileChoice: host.ResetFileChoice(); break;
    }
  }
}

// Writer settings and chip are applied before the notices are shown, so the host is up to date
// while a message box is open. This part also runs for a failed load.
void ApplyProgramLoad(ProgramFileHost& host, ProgramLoadOutcome&& outcome) {
  FlashImageMembers& m = host.ImageMembers();
  host.Writer() = outcome.writer;
  host.NoteWriterSettingsFromHeader(outcome.writerFromHeader);
  if (outcome.newTypeIndex) {
    get_mcu_type_partameter(0, *outcome.newTypeIndex);
    host.SetTypeIndex(*outcome.newTypeIndex);
  }
  ShowLoadNotices(host, outcome.notices);
  // A failed load stops here, leaving the image, lengths and checksums of the previous one in
  // place.
  if (!outcome.ok || !outcome.image) return;
  LoadedImage& im = *outcome.image;
  g_flashImage = std::move(im.flashImage);
  g_payloadImage = std::move(im.payloadImage);
  g_rawFileData = std::move(im.rawFileData);
  // Header and HEX text are replaced when the load supplies them; otherwise the earlier contents
  // remain.
  if (im.fileHeader) g_fileHeader = *im.fileHeader;
  if (!im.hexText.empty()) g_hexFileText = std::move(im.hexText);
  g_fileLength = im.fileLength;
  g_payloadLength = im.payloadLength;
  totalChecksum = im.totalChecksum;
  g_bootSkipChecksum = im.bootSkipChecksum;
  // Becomes previousCapacity of the next load.
  m.m_MaxFileLength = im.capacity;
  m.m_nProgramLength = im.programLength;
  m.m_nProgramBlocks = im.programBlocks;
  m.m_nPayloadChecksum = im.payloadChecksum;
  m.m_bEncryptedFile = outcome.encrypted;
  m.m_bImageToolEnciphered = im.toolEnciphered;
  if (outcome.disableGenerate) host.SetGenerateEnabled(false);
  if (outcome.startToolQuery) host.StartToolQuery();
  // The buffers were moved into the globals above, so the view is chosen among those. A raw .zkb
  // buffer is longer than the capacity and is shown from its header on, cut to capacity bytes.
  const std::vector<std::uint8_t>& shown = im.view == ImageView::kRawFile ? g_rawFileData : g_flashImage;
  host.ShowWriteBuffer(shown.data(), std::min<std::size_t>(shown.size(), im.capacity));
  m.m_nChecksum = totalChecksum;
  host.Log(Format(platform::LoadResString(kTextLoaded), static_cast<unsigned>(totalChecksum)), false);
  // Shown in units of 1024 bytes: a programLength of 8192 gives 8.0.
  std::wstring size = Format(platform::LoadResString(kTextFileSize), static_cast<double>(m.m_nProgramLength) / 1024.0);
  // Capitalises ASCII letters and leaves other characters of a translated text alone.
  for (wchar_t& c : size)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  host.ShowFileTexts(Format(platform::LoadResString(kTextChecksum), static_cast<unsigned>(totalChecksum)), size);
}

bool LoadProgramFile(ProgramFileHost& host, const std::string& path) {
  FlashImageMembers& m = host.ImageMembers();
  // Cleared before the load, so after a failure neither the encrypted flag nor raw data of the
  // previous file remains.
  m.m_bEncryptedFile = 0;
  g_rawFileData.clear();
  host.ResetReadBuffer();
  ProgramLoadRequest r;
  r.path = path;
  r.kind = ChosenFileKind(m);
  r.mode = host.Mode();
  r.typeIndex = host.TypeIndex();
  r.previousCapacity = m.m_MaxFileLength;
  r.writer = host.Writer();
  // The lookups hold a reference to the host, which outlives the request as both end with this
  // call.
  r.findChip = [&host](std::uint16_t key) { return host.FindChip(key); };
  r.modelOfKey = [&host](std::uint16_t key) { return host.ModelOfKey(key); };
  ProgramLoadOutcome outcome = LoadProgramFileCore(r);
  const bool ok = outcome.ok;
  ApplyProgramLoad(host, std::move(outcome));
  return ok;
}

bool ReloadProgramFile(ProgramFileHost& host) {
  const std::wstring path = host.FilePath();
  // The path field may hold the no-file text in place of a path. It is compared with the string as
  // loaded now, so it has to be in the same language.
  if (path.empty() || path == platform::LoadResString(kTextNoFile)) {
    host.ShowBox(platform::LoadResString(kTextSelectFile), platform::LoadResString(kTextTip), platform::MB_OK);
    return false;
  }
  return LoadProgramFile(host, platform::WideToUtf8(path));
}
