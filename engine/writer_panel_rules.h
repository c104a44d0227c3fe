#pragma once
// The Writer panel's rules that need no window: what the key, writer-ID, count and rolling-code edits make of
// their texts, the download's refusals, and the inputs of a download taken from the program-wide image.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/encrypted_file.h"
#include "engine/program_file_header.h"
#include "engine/writer_download.h"

inline constexpr std::size_t kWriterKeyChars = 16;
inline constexpr std::size_t kWriterIdChars = 8;
// The largest start of the rolling user code (one million below 2^32 - 1).
inline constexpr std::uint32_t kRollingCodeStartMax = 4293967295u;

// OnEnChangeKey: the key as typed into s (m_nKeyLength, the 16 key bytes and a 0). An empty text zeroes the
// 17 bytes and the length. Only printable ASCII makes a key (its bytes are the characters); a text with any other
// character counts as incomplete: length 0, bytes zeroed. At most 16 characters are taken.
void TakeKeyText(std::wstring_view text, WriterSettings& s);

// OnEnChangeWriterId: m_nWriterIdLength and the typed characters (idText, at most 8); with 8 characters
// write_id_num becomes their value. Only hexadecimal digits make a writer ID: a text with any other character
// counts as incomplete (length 0, idText empty, write_id_num unchanged).
void TakeWriterIdText(std::wstring_view text, WriterSettings& s, std::wstring& idText);

// ParseWriterId: 8 hexadecimal digits ('0'-'9', 'A'-'F', 'a'-'f'), the first the most significant nibble.
// False (value unchanged) for anything else.
bool ParseWriterIdText(std::string_view eight, std::uint32_t& value);

// OnEnChangeUserCode: the text read as a decimal 64-bit number (leading digits, an optional sign; no digits
// read as 0); the value when it lies in 0..kRollingCodeStartMax, else nullopt (negative, larger or overflowing).
std::optional<std::uint32_t> ParseRollingCodeStart(std::wstring_view text);

// OnEnChangeMaxTimes: the text read as an unsigned decimal number, 0 when it is not one (or exceeds 32 bits).
std::uint32_t ParseMaxTimes(std::wstring_view text);

// The Download button's refusals after the file checks, in order: short key (235), count 0 (231), rolling
// start 0 (232), writer ID shorter than 8 (233), no Writer plugged in (234); all with the warning icon.
std::optional<WriteRefusal> CheckWriterDownload(const WriterSettings& s, bool writerConnected);

// A download's inputs from the program-wide image (g_flashImage, g_fileLength, g_payloadLength, totalChecksum,
// g_writerParamBlock, g_currentMcuName) and the chip key: the chip's model through get_mcu_type_partameter,
// transferSize bytes of the image (0xFF beyond what it holds), the date stamp of now.
WriterDownloadInputs MakeWriterDownloadInputs(std::uint16_t typeIndex, std::uint64_t capacity, bool encrypted,
                                              const WriterSettings& s);
