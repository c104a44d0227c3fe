#pragma once
// Saving the loaded image (Ctrl+S of the main window) as raw bytes (.bin) or as a hex-dump text (.txt), and the
// tooltip text of the chosen program file.
#include <cstddef>
#include <cstdint>
#include <string>

// The hex dump: lines "%06X: " then "%02X " per byte, one extra blank before each value at a multiple of 8
// (the first excepted), CR LF before each new line; no final line break.
std::string FormatHexDump(const std::uint8_t* data, std::size_t size);

enum class SaveImageResult { kSaved, kFailed, kIgnored };
// By the path's ending (ignoring case): ".bin" raw bytes, ".txt" the hex dump, anything else nothing.
SaveImageResult SaveImageToPath(const std::string& path, const std::uint8_t* data, std::size_t size);

// CFlashdeskDlg::OnSaveImage: refuses without an image (318) or for an encrypted program file (319), asks for
// the path, saves g_fileLength bytes of g_flashImage and tells the result (320 / 321).
void SaveFlashImageInteractive(bool encryptedFileChosen);

// The tooltip of the file-path box: type, size and last-write time of the file at path (UTF-8), in the
// calling thread's UI language. False when the file does not exist or cannot be opened for reading.
bool FormatFileToolTip(const std::string& path, std::wstring& text);
