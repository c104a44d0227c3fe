#pragma once
// The seams to the desktop: message boxes, file dialogs, shell open, starting and ending processes, and posting
// work to the UI thread. No Qt here, so engine/ and device/ may call them. platform/ui installs the Qt
// implementation at start; tests install an answerer (tests/support/answerer.h) so that an unexpected box fails.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_flags.h"

namespace platform {

// Message box results (Win32 ID* values).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// File dialog flags (the OFN_* values that matter here).
constexpr unsigned OFN_READONLY = 0x1;
constexpr unsigned OFN_OVERWRITEPROMPT = 0x2;
constexpr unsigned OFN_HIDEREADONLY = 0x4;
constexpr unsigned OFN_ALLOWMULTISELECT = 0x200;
constexpr unsigned OFN_PATHMUSTEXIST = 0x800;
constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;

struct MessageBoxRequest {
  std::wstring text;
  std::wstring caption;
  unsigned flags = MB_OK;
};

struct FileDialogRequest {
  bool save = false;           // false: open an existing file
  std::wstring title;          // empty: the toolkit's default
  std::wstring defaultExt;     // without the dot ("bin"); MFC's "*.bin" is accepted too
  std::wstring fileName;       // initial file name
  std::wstring initialDir;     // empty: the toolkit's choice
  std::wstring filter;         // MFC form "desc|pattern|desc|pattern||" (patterns separated by ';')
  unsigned flags = 0;          // OFN_*
};

// The desktop seam. Every call happens on the UI thread except where noted.
class Services {
 public:
  virtual ~Services() = default;
  // Shows a modal box; returns an ID* result.
  virtual int MessageBox(const MessageBoxRequest& request) = 0;
  // Runs a modal file dialog; nullopt on cancel. The path is UTF-16 like every UI text.
  virtual std::optional<std::wstring> FileDialog(const FileDialogRequest& request) = 0;
  // Opens a target that ShellOpenAllowed accepted, in the desktop's default viewer. false on failure.
  virtual bool ShellOpen(const std::string& target) = 0;
  // Starts exe (an absolute path) with args, detached, without a shell. false when it did not start.
  virtual bool StartProcess(const std::string& exe, const std::vector<std::string>& args) = 0;
  // Ends the process at once with code (no clean-up). Test answerers record it and return.
  virtual void TerminateProgram(int code) = 0;
};

// Installs services (nullptr: the built-in fallback, which answers boxes with their first button without showing
// anything, cancels file dialogs, opens nothing and logs each call to the debug sink). Returns the previous one.
Services* SetServices(Services* services);
Services& CurrentServices();

// Shorthands over CurrentServices().
int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned flags = MB_OK);
std::optional<std::wstring> FileDialog(const FileDialogRequest& request);
// Only http://, https:// and mailto: links, and existing regular files that this process wrote and noted with
// NoteFileWritten, are opened; anything else is refused (false) without reaching the desktop.
bool ShellOpen(const std::string& target);
bool ShellOpenAllowed(const std::string& target);
// Records that this process wrote the file at path (absolute or relative to the working folder), so that
// ShellOpen may open it. Thread-safe.
void NoteFileWritten(const std::string& path);
bool StartProcess(const std::string& exe, const std::vector<std::string>& args = {});
void TerminateProgram(int code);

// Runs fn on the UI thread, later, in posting order. Callable from any thread. Without an installed poster (no
// UI), the work is queued until RunPostedTasks() runs it on the caller's thread.
void PostToUi(std::function<void()> fn);
// Installs the poster (platform/ui installs the Qt one); returns the previous. Empty: the built-in queue.
using UiPoster = std::function<void(std::function<void()>)>;
UiPoster SetUiPoster(UiPoster poster);
// Runs the tasks of the built-in queue (also those posted while running); returns how many ran.
std::size_t RunPostedTasks();

}  // namespace platform
