/*
 * Writes the loaded image to a file the user picks, and builds the tooltip that describes a file
 * on disk. The save path runs from the checks on the shared image through the file dialog to
 * SaveImageToPath, which picks raw bytes or the hex dump by the path's ending; its result decides
 * which message appears. The tooltip path is independent of the loaded image and reads only file
 * metadata, never the contents.
 */
#include "engine/flash_image_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include "engine/flash_image.h"
#include "device/common_helpers.h"
#include "engine/program_file_io.h"
#include "platform/services.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// The table's formats follow the Windows wide printf, where %s takes a wide string: here that is %ls.
std::wstring WideFormat(const std::wstring& format) {
  std::wstring out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    out += format[i];
    if (format[i] != L'%' || i + 1 >= format.size()) continue;
    // Both signs of "%%" are copied in one step, so the second cannot start a conversion: "%%s"
    // stays as it is, while "%s" becomes "%ls".
    if (format[i + 1] == L'%') {
      out += format[++i];
    } else if (format[i + 1] == L's') {
      out += L'l';
    }
  }
  return out;
}

template <typename... Args>
std::wstring Format(const std::wstring& format, Args... args) {
  const std::wstring wide = WideFormat(format);
  // swprintf returns a negative value when the buffer is too small and, unlike snprintf, does not
  // tell the needed size. So buffers of 512, 2048, 8192 and 32768 characters are tried in turn; if
  // none works, the caller gets the unformatted text.
  for (std::size_t cap = 512; cap <= 65536; cap *= 4) {
    std::wstring buf(cap, L'\0');
    const int n = std::swprintf(buf.data(), cap, wide.c_str(), args...);
    if (n >= 0) return buf.substr(0, static_cast<std::size_t>(n));
  }
  return format;
}

}  // namespace

std::string FormatHexDump(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Three characters per byte, plus 12 per line of 16 bytes: CR LF, the 8-character offset and two
  // group blanks. The last 16 cover the first offset and a partial line.
  out.reserve(size * 3 + size / 16 * 12 + 16);
  char offset[32];
  for (std::size_t i = 0; i < size; ++i) {
    // This runs before the line break is added, so at offset 16 the extra blank ends the old line
    // instead of starting the new one.
    if (i > 0 && i % 8 == 0) out += ' ';
    if (i % 16 == 0) {
      if (i > 0) out += "\r\n";
      std::snprintf(offset, sizeof offset, "%06zX: ", i);
      out += offset;
    }
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
    out += ' ';
  }
  return out;
}

SaveImageResult SaveImageToPath(const std::string& path, const std::uint8_t* data, std::size_t size) {
  if (EndsWithNoCase(path, ".bin"))
    return WriteWholeFile(path, data, size) ? SaveImageResult::kSaved : SaveImageResult::kFailed;
  if (EndsWithNoCase(path, ".txt")) {
    const std::string dump = FormatHexDump(data, size);
    return WriteWholeFile(path, dump.data(), dump.size()) ? SaveImageResult::kSaved : SaveImageResult::kFailed;
  }
  return SaveImageResult::kIgnored;
}

void SaveFlashImageInteractive(bool encryptedFileChosen) {
  const std::wstring tip = platform::LoadResString(kTextTip);
  if (g_fileLength == 0) {
    platform::MessageBox(platform::LoadResString(kTextNoImage), tip);
    return;
  }
  if (encryptedFileChosen) {
    platform::MessageBox(platform::LoadResString(kTextEncrypted), tip);
    return;
  }
  platform::FileDialogRequest dlg;
  dlg.save = true;
  dlg.defaultExt = L"bin";
  dlg.filter = L"*.bin|*.bin|*.txt|*.txt||";
  dlg.flags = platform::OFN_HIDEREADONLY | platform::OFN_OVERWRITEPROMPT;
  const std::optional<std::wstring> chosen = platform::FileDialog(dlg);
  if (!chosen) return;
  const std::string path = platform::WideToUtf8(*chosen);
  // The length and the buffer are separate globals, so the smaller of the two keeps the write
  // inside the buffer.
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(g_fileLength, g_flashImage.size()));
  switch (SaveImageToPath(path, g_flashImage.data(), size)) {
    case SaveImageResult::kSaved:
      platform::NoteFileWritten(path);
      platform::MessageBox(platform::LoadResString(kTextSaved), tip);
      break;
    case SaveImageResult::kFailed: platform::MessageBox(platform::LoadResString(kTextSaveFailed), tip); break;
    case SaveImageResult::kIgnored: break;
  }
}

bool FormatFileToolTip(const std::string& path, std::wstring& text) {
  // Whatever is typed in the path box: only a regular file is opened, and the open never blocks on a FIFO or
  // takes a terminal should the path change in between.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The type is checked again on the open descriptor, because the path may have come to name
  // another file since the first check. Size and time below also come from this descriptor.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!ok) return false;
  const std::uint32_t size = static_cast<std::uint32_t>(st.st_size);  // the low 32 bits
  const std::size_t dot = path.rfind('.');
  // A name such as "a.hex" gives "HEX"; a path without a dot is shown whole. Only a to z are
  // raised, independent of the locale.
  std::wstring type = platform::Utf8ToWide(dot == std::string::npos ? path : path.substr(dot + 1));
  for (wchar_t& c : type)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  std::wstring sizeText;
  // 1023 shows as bytes, 1536 as "1.5KB" and 1048576 as "1.0MB".
  if (size >= 1048576u) {
    sizeText = Format(L"%.1fMB", size / 1048576.0);
  } else if (size < 1024u) {
    sizeText = Format(platform::LoadResString(kTextBytes), static_cast<int>(size));
  } else {
    sizeText = Format(L"%.1fKB", size / 1024.0);
  }
  std::tm local {};
  const std::time_t mtime = st.st_mtime;
  ::localtime_r(&mtime, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  text = Format(platform::LoadResString(kTextToolTip), type.c_str(), sizeText.c_str(), local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return true;
}
