#pragma once
#include <cstddef>

// A data file of res/, embedded at build time. data is followed by one zero byte (not counted in size).
struct EmbeddedFile {
  const char* name;  // path relative to res/, '/' separated
  const unsigned char* data;
  std::size_t size;
};

// The embedded files; *count receives their number.
const EmbeddedFile* EmbeddedFiles(std::size_t* count);
