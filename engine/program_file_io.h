#pragma once
// Whole-file reading and writing for the program-file code. Paths are UTF-8 and used as they are
// (Linux paths are case-sensitive).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The bytes of the regular file at path; nullopt when it cannot be opened or read, is no regular file, or is
// longer than maxSize.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxSize = SIZE_MAX);

// The first min(n, file size) bytes of the regular file at path; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFilePrefix(const std::string& path, std::size_t n);

// Size of the regular file at path, or nullopt.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

// Writes size bytes to path (created or replaced). False when the file cannot be created, a write fails or
// closing fails; then a file already at path is left as it was.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size);
