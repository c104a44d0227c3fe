/*
 * Turns INI text into sections of lines and back, so that an edit leaves the other lines as they
 * were read, apart from their line ends. Parse builds the sections and Serialize joins the stored
 * text of the lines, so a change to a key must renew both its value and its text, as Set does.
 * Lookups, changes and removals take the first match, which keeps them in agreement on duplicates.
 * Save hands the text to WriteFileAtomic, while Load goes through Read.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/config_file.h"

namespace platform {
namespace {

constexpr std::size_t kMaxFileSize = 16u << 20;

// Strips blanks and tabs only. The result is a view into s, so it must not outlive that text.
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Each line break character becomes one blank, so CR LF gives two. Without this, a value holding a
// line break would be parsed as two lines when the file is read again.
std::string Clean(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// write may take fewer bytes than asked, so the loop goes on with the rest; a call interrupted by
// a signal is repeated.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool IniNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
    ini.bom_ = true;
  }
  // The first section has no header and holds the lines before the first one. FindSection skips
  // it, so its keys are kept in the text but cannot be looked up.
  ini.sections_.push_back(Section{});
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // Steps over the LF, so a final line end does not add an empty line: "a=1\n" gives one line.
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Embedded zero bytes and lone CRs are damage: keep the line, but never let it become a name.
    const bool damaged = raw.find('\0') != std::string_view::npos || raw.find('\r') != std::string_view::npos;
    const std::string_view t = Trim(raw);
    if (!damaged && !t.empty() && t.front() == '[') {
      const size_t close = t.find(']');
      if (close != std::string_view::npos) {
        // The name is trimmed but the header stays as read: "[ Main ] x" is found as "Main" and
        // written back whole.
        ini.sections_.push_back(Section{std::string(Trim(t.substr(1, close - 1))), std::string(raw), {}});
        continue;
      }
    }
    Line line;
    line.text = std::string(raw);
    if (!damaged && !t.empty() && t.front() != ';' && t.front() != '#') {
      // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c"; a line that starts
      // with '=' is kept as plain text.
      const size_t eq = t.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        line.isKey = true;
        line.key = std::string(Trim(t.substr(0, eq)));
        line.value = std::string(t.substr(eq + 1));
        if (line.key.empty()) line.isKey = false;
      }
    }
    ini.sections_.back().lines.push_back(std::move(line));
  }
  return ini;
}

bool IniFile::Load(const std::string& path) { return Read(path) == LoadResult::kOk; }

IniFile::LoadResult IniFile::Read(const std::string& path, std::string* reason) {
  // Clearing comes before the read, so a missing or refused file leaves the object empty and not
  // with its former contents.
  sections_.clear();
  bom_ = false;
  ConfigRead r = ReadConfigFile(path, kMaxFileSize);
  if (r.status == ConfigReadStatus::kMissing) return LoadResult::kMissing;
  if (r.status == ConfigReadStatus::kRefused) {
    if (reason != nullptr) *reason = r.reason;
    return LoadResult::kUnreadable;
  }
  *this = Parse(r.text);
  return LoadResult::kOk;
}

// Works from the stored text alone and ends each line with CR LF, even a last line that had no
// line end.
std::string IniFile::Serialize() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  for (const Section& s : sections_) {
    if (!s.header.empty()) {
      out += s.header;
      out += "\r\n";
    }
    for (const Line& l : s.lines) {
      out += l.text;
      out += "\r\n";
    }
  }
  return out;
}

bool IniFile::Save(const std::string& path, unsigned mode) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;  // a FIFO or device there is not replaced
    // The rename puts a new file in place of the old one, so the old permission bits have to be
    // carried over here.
    mode = st.st_mode & 07777;
  }
  return WriteFileAtomic(path, Serialize(), mode);
}

// The test is on the header, not the name, so that an empty name matches a "[]" section but not
// the lines before the first header.
IniFile::Section* IniFile::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (!s.header.empty() && IniNameEquals(s.name, name)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_)
    if (!s.header.empty() && IniNameEquals(s.name, name)) return &s;
  return nullptr;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  for (const Line& l : s->lines) {
    if (!l.isKey || !IniNameEquals(l.key, key)) continue;
    std::string_view v = Trim(l.value);
    // Trimming comes first, so blanks inside the quotes survive. The size check keeps a value that
    // is a single quote character from counting as a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = Get(section, key);
  return v ? *v : std::string(def);
}

// A key that exists but has no leading digits gives 0, not def; "12abc" gives 12.
int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
  const auto v = Get(section, key);
  if (!v) return def;
  const std::string& s = *v;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    // Capped at 2147483648, one above INT_MAX, so that more digits cannot overflow n and
    // "-2147483648" still comes out exact; without a sign the cap drops to 2147483647 below.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (neg) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  return static_cast<int>(n);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  const std::string k = Clean(Trim(key));
  const std::string v = Clean(value);
  Section* s = FindSection(section);
  if (!s) {
    if (sections_.empty()) sections_.push_back(Section{});
    const std::string name = Clean(Trim(section));
    sections_.push_back(Section{name, "[" + name + "]", {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (l.isKey && IniNameEquals(l.key, k)) {
      // The key keeps its spelling from the file, while blanks around '=' are lost: "Baud = 9600"
      // set to 1200 becomes "Baud=1200".
      l.value = v;
      l.text = l.key + "=" + v;
      return;
    }
  }
  // Append after the last non-blank line of the section, so a blank separator line stays at its end.
  size_t at = s->lines.size();
  while (at > 0 && Trim(s->lines[at - 1].text).empty()) --at;
  Line line;
  line.isKey = true;
  line.key = k;
  line.value = v;
  line.text = k + "=" + v;
  // With the lines "a=1" and "", at is 1: the new key goes between them and the blank line moves
  // to index 2.
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void IniFile::SetInt(std::string_view section, std::string_view key, int value) {
  Set(section, key, std::to_string(value));
}

// Removes the first occurrence only; a duplicate further down then becomes the one that Get
// returns.
bool IniFile::RemoveKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return false;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    if (it->isKey && IniNameEquals(it->key, key)) {
      s->lines.erase(it);
      return true;
    }
  }
  return false;
}

// The section's comments and blank lines go with it.
bool IniFile::RemoveSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (!it->header.empty() && IniNameEquals(it->name, section)) {
      sections_.erase(it);
      return true;
    }
  }
  return false;
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> out;
  for (const Section& s : sections_)
    if (!s.header.empty()) out.push_back(s.name);
  return out;
}

// Reads the first section of that name, and lists a repeated key once for each occurrence.
std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = FindSection(section))
    for (const Line& l : s->lines)
      if (l.isKey) out.push_back(l.key);
  return out;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  fs::create_directories(dir, ec);
  std::string tmpl = (dir / (target.filename().string() + ".tmp-XXXXXX")).string();
  // mkstemp writes the name it chose into tmpl, which the rename and the unlink below then use.
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  (void)::fchmod(fd, static_cast<mode_t>(mode));  // mkstemp creates 0600
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return false;
  }
  // Makes the rename itself durable. The new file is already in place by now, so a failure here
  // does not change the result.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace platform
