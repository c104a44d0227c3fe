#pragma once
// INI files: our own reader and writer (UTF-8; section and key names kept as written, Chinese included).
// Lookups ignore ASCII case in section and key names, as the Win32 profile functions do. Damaged input never
// fails: lines that are neither a section, a key=value nor a comment are kept as they are and otherwise ignored.
// Save is atomic: the text goes to a temporary file in the same folder, is flushed to disk and renamed over the
// target, so an interrupted save leaves either the old file or the new one, never a truncated one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniFile {
 public:
  IniFile() = default;

  // Parses text (a leading UTF-8 byte-order mark is skipped; LF or CR LF line ends).
  static IniFile Parse(std::string_view text);
  // Reads path; false (and an empty object) when it cannot be read. A file over 16 MiB, or one that is not a
  // regular file (a FIFO, a device), is not read.
  bool Load(const std::string& path);
  // As Load, telling a missing file apart from one that exists but could not be read (reason says why).
  enum class LoadResult { kOk, kMissing, kUnreadable };
  LoadResult Read(const std::string& path, std::string* reason = nullptr);
  // Writes atomically (see above); creates the folder when missing. false on any failure (the old file stays).
  // A new file gets mode; a replaced one keeps its permission bits. Something other than a regular file at
  // path is not replaced (false).
  bool Save(const std::string& path, unsigned mode = 0644) const;
  // The text Save writes: the kept lines, CR LF line ends, and the byte-order mark when the input had one.
  std::string Serialize() const;

  // The value of key in section: blanks around it removed and one pair of enclosing double or single quotes
  // dropped; nullopt when there is no such key. The first occurrence wins.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  // Leading decimal integer (blanks, sign, digits; as atoi, saturated to int); def when the key is missing.
  int GetInt(std::string_view section, std::string_view key, int def) const;

  // Sets the value (appending the section and key when missing). Line breaks in value are replaced by blanks.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, int value);
  bool RemoveKey(std::string_view section, std::string_view key);
  bool RemoveSection(std::string_view section);

  bool HasSection(std::string_view section) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

 private:
  struct Line {
    std::string text;     // the line as read (for comments and damaged lines) or as written
    std::string key;      // set for key lines
    std::string value;    // raw value (after '=') for key lines
    bool isKey = false;
  };
  struct Section {
    std::string name;     // "" for lines before the first section header
    std::string header;   // the header line as read
    std::vector<Line> lines;
  };
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  std::vector<Section> sections_;
  bool bom_ = false;
};

// ASCII case-insensitive equality (other bytes compared exactly).
bool IniNameEquals(std::string_view a, std::string_view b);

// Writes data to path atomically (temporary file in the same folder, fsync, rename, fsync of the folder).
// false on any failure; the previous file is then unchanged. mode is the new file's permission bits.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

}  // namespace platform
