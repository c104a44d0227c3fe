/*
 * Passes desktop requests to the installed Services object, or to a fallback that shows nothing.
 * ShellOpen first applies its own gate: a file must be in the set that NoteFileWritten fills,
 * compared by canonical path. Posted tasks take another route, to the poster if one is set, else
 * to a queue that RunPostedTasks empties. The written set and the posting state have a mutex each,
 * and the services pointer is atomic.
 */
#include "platform/services.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/debug.h"
#include "platform/text.h"

namespace platform {
namespace {

// Without a desktop: nothing is shown, every call is traced.
class FallbackServices final : public Services {
 public:
  int MessageBox(const MessageBoxRequest& r) override {
    DebugOutput("MessageBox (no UI): " + WideToUtf8(r.caption) + ": " + WideToUtf8(r.text) + "\n");
    // The mask drops the icon and default-button bits: MB_YESNO | MB_ICONQUESTION is 0x24, which
    // leaves 0x4 and so IDYES.
    switch (r.flags & MB_TYPEMASK) {
      case MB_OKCANCEL: return IDOK;
      case MB_ABORTRETRYIGNORE: return IDABORT;
      case MB_YESNOCANCEL:
      case MB_YESNO: return IDYES;
      case MB_RETRYCANCEL: return IDRETRY;
      default: return IDOK;
    }
  }
  std::optional<std::wstring> FileDialog(const FileDialogRequest&) override {
    DebugOutput("FileDialog (no UI): cancelled\n");
    return std::nullopt;
  }
  bool ShellOpen(const std::string& target) override {
    DebugOutput("ShellOpen (no UI): " + target + "\n");
    return false;
  }
  bool StartProcess(const std::string& exe, const std::vector<std::string>&) override {
    DebugOutput("StartProcess (no UI): " + exe + "\n");
    return false;
  }
  void TerminateProgram(int code) override { std::_Exit(code); }
};

FallbackServices g_fallback;
// Not owned: whoever installs an object must keep it alive for as long as it can be called.
std::atomic<Services*> g_services{nullptr};

std::mutex g_writtenMutex;
std::set<std::string> g_written;

// Resolves symlinks and ".." so that different spellings of one file compare equal. An empty
// result means failure; ShellOpenAllowed then refuses and NoteFileWritten records nothing.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return {};
  return p.string();
}

std::mutex g_postMutex;
UiPoster g_poster;
std::deque<std::function<void()>> g_queue;

// Only s is lowered, so prefix must be given in lower case.
bool StartsWith(const std::string& s, const char* prefix) {
  const std::string p(prefix);
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

}  // namespace

Services* SetServices(Services* services) { return g_services.exchange(services); }

Services& CurrentServices() {
  Services* s = g_services.load();
  return s ? *s : g_fallback;
}

int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned flags) {
  return CurrentServices().MessageBox(MessageBoxRequest{text, caption, flags});
}

std::optional<std::wstring> FileDialog(const FileDialogRequest& request) {
  return CurrentServices().FileDialog(request);
}

bool ShellOpenAllowed(const std::string& target) {
  if (target.empty()) return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  if (StartsWith(target, "http://") || StartsWith(target, "https://")) return target.size() > 8;
  if (StartsWith(target, "mailto:")) return target.size() > 7;
  if (target.find("://") != std::string::npos) return false;
  const std::string canon = Canonical(target);
  if (canon.empty()) return false;
  struct stat st {};
  // Being noted is not enough: the file must still exist now and be a regular file, not a folder
  // or device.
  if (::stat(canon.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard<std::mutex> lock(g_writtenMutex);
  return g_written.count(canon) != 0;
}

bool ShellOpen(const std::string& target) {
  if (!ShellOpenAllowed(target)) {
    DebugOutput("ShellOpen refused: " + target + "\n");
    return false;
  }
  const bool isLink =
      StartsWith(target, "http://") || StartsWith(target, "https://") || StartsWith(target, "mailto:");
  // A file is handed on in its canonical form, the same form that was checked.
  return CurrentServices().ShellOpen(isLink ? target : Canonical(target));
}

void NoteFileWritten(const std::string& path) {
  // A relative path is resolved against the working folder at this moment, so note the file before
  // changing folder.
  const std::string canon = Canonical(path);
  if (canon.empty()) return;
  std::lock_guard<std::mutex> lock(g_writtenMutex);
  g_written.insert(canon);
}

bool StartProcess(const std::string& exe, const std::vector<std::string>& args) {
  return CurrentServices().StartProcess(exe, args);
}

void TerminateProgram(int code) { CurrentServices().TerminateProgram(code); }

void PostToUi(std::function<void()> fn) {
  if (!fn) return;
  UiPoster poster;
  {
    std::lock_guard<std::mutex> lock(g_postMutex);
    if (!g_poster) {
      g_queue.push_back(std::move(fn));
      return;
    }
    // Copied so that it can be called after the lock is released; a poster that itself calls
    // PostToUi would otherwise lock g_postMutex twice.
    poster = g_poster;
  }
  poster(std::move(fn));
}

UiPoster SetUiPoster(UiPoster poster) {
  std::lock_guard<std::mutex> lock(g_postMutex);
  // Tasks already queued are not passed to the new poster; they wait for RunPostedTasks.
  std::swap(g_poster, poster);
  return poster;
}

std::size_t RunPostedTasks() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      // The lock covers only taking the task out. The task runs unlocked, so it may post more, and
      // those run before the loop ends.
      std::lock_guard<std::mutex> lock(g_postMutex);
      if (g_queue.empty()) return n;
      fn = std::move(g_queue.front());
      g_queue.pop_front();
    }
    fn();
    ++n;
  }
}

}  // namespace platform
