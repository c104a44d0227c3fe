// The program's own update (menu command "Check for update"): the logic is engine/self_update.h; here the
// question and the boxes.
#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "engine/self_update.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// The text with its "%s" replaced by value (never a printf format: value comes from the server).
std::wstring WithValue(std::wstring text, const std::wstring& value) {
  const std::size_t at = text.find(L"%s");
  // Only the first "%s" is replaced, and 2 is its length. A text without the placeholder comes
  // back unchanged, and a "%s" inside value is not expanded again.
  if (at != std::wstring::npos) text.replace(at, 2, value);
  return text;
}

int UpdateBox(unsigned text, unsigned flags) {
  return platform::MessageBox(LoadCString(text), LoadCString(kTextUpdateCaption), flags);
}

// The download's progress on the main dialog's progress bar (control 1011).
void UpdateProgressToMainBar(int percent) {
  // The installer takes a plain function pointer with no context, so the dialog is reached through
  // the global, which may be null.
  if (g_pMainDlg) g_pMainDlg->m_progress.SetPos(percent);
}

}  // namespace

// Runs in two stages, each closed by a switch: first the check of the published release, then,
// after the user agrees, the installation. Each outcome except a started update ends in one
// message box and leaves the program running.
void CFlashdeskDlg::OnCheckForUpdate() {
  const ToolUpdateCheck check = CheckForToolUpdate(GetOwnProductVersion());
  switch (check.status) {
    case ToolUpdateCheck::Status::kOwnVersionUnknown:
      UpdateBox(kTextNoOwnVersion, platform::MB_OK);
      return;
    case ToolUpdateCheck::Status::kNoRelease:
    case ToolUpdateCheck::Status::kBadRelease:
      UpdateBox(kTextNoLatestData, platform::MB_OK | platform::MB_ICONSTOP);
      return;
    case ToolUpdateCheck::Status::kBadVersion:
      // The message here is the check's own UTF-8 error text, not a string resource, so UpdateBox
      // cannot show it.
      platform::MessageBox(platform::Utf8ToWide(check.error), LoadCString(kTextUpdateCaption),
                           platform::MB_OK | platform::MB_ICONSTOP);
      return;
    case ToolUpdateCheck::Status::kUpToDate:
      UpdateBox(kTextNoUpdate, platform::MB_OK | platform::MB_ICONINFORMATION);
      return;
    // The one status that leaves the switch; the code below uses check.release and must not be
    // reached with another status.
    case ToolUpdateCheck::Status::kAvailable:
      break;
  }
  const std::wstring question =
      WithValue(LoadCString(kTextAskUpdate), platform::Utf8ToWide(check.release.version));
  if (platform::MessageBox(question, LoadCString(kTextTip), platform::MB_YESNO | platform::MB_ICONQUESTION) !=
      platform::IDYES) {
    return;
  }
  // The path of the running program tells the installer what to replace, and the callback moves
  // the progress bar meanwhile.
  switch (InstallToolUpdate(check.release, GetModulePath(), &UpdateProgressToMainBar)) {
    case ToolInstallResult::kStarted:
      // This process ends at once with exit code 0, so nothing after this call may be relied on to
      // run.
      platform::TerminateProgram(0);
      return;
    case ToolInstallResult::kDownloadFailed:
    case ToolInstallResult::kHashMismatch:
      UpdateBox(kTextDownloadFailed, platform::MB_OK);
      return;
    case ToolInstallResult::kNotExecutable:
      UpdateBox(kTextNotAProgram, platform::MB_OK | platform::MB_ICONSTOP);
      return;
    case ToolInstallResult::kSwapFailed:
    case ToolInstallResult::kStartFailed:
      UpdateBox(kTextNotInstalled, platform::MB_OK | platform::MB_ICONSTOP);
      return;
  }
}
