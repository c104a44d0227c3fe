/*
 * Extends the rich-edit control with stamped log lines, coloured plain text, a context menu, link
 * opening and plain-text pasting. Binding or SetMode runs PreSubclassWindow, which records the UI
 * thread and installs the handlers; m_nMode then decides which menu appears and whether Ctrl+V
 * pastes. Menu choices return through OnMenuCommand, which shares Paste with the key handler.
 */
#include "app/rich_edit_ctrl_ex.h"

#include <ctime>
#include <cwchar>

#include "platform/services.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/ui/menu.h"
#include "platform/ui/rich_edit_editing.h"
#include "res/string_ids.h"

RichCharFormat g_rxCharFormat{ui::Font{L"新宋体", -12, 0, 400}, 0};

namespace {

// Face "宋体", 180 twips (9 pt, 12 pixels at 96 dpi), not bold, italic or underlined.
const ui::Font kLogFont{L"宋体", -12, 0, 400};

constexpr int kVkV = 'V';

}  // namespace

std::wstring FormatTimeStamp(std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  // A time that cannot be converted gives an empty stamp, and the log line is then written without
  // one.
  if (!localtime_r(&t, &local)) return L"";
  wchar_t buffer[128];
  const std::size_t n = std::wcsftime(buffer, 128, L"[%H:%M:%S]", &local);
  return std::wstring(buffer, n);
}

void CRichEditCtrlEx::SubclassDlgItem(int id, ui::Window* owner) {
  // Only the base part is assigned, so the control is rebound while m_nMode keeps its value.
  static_cast<ui::RichEdit&>(*this) = ui::RichEdit(owner, id);
  PreSubclassWindow();
}

// May run more than once, for example on binding and again from SetMode; each run sets the
// handlers and the typing rule anew. The handlers capture this, so the object must stay at its
// address while the control can call them.
void CRichEditCtrlEx::PreSubclassWindow() {
  m_uiThread = std::this_thread::get_id();
  // Lines wrap at the window width and the text has no limit (the view's own behaviour).
  SetLinkHandler([this](const std::wstring& url) { OnLink(url); });
  SetContextMenuHandler([this](ui::Point p) { OnContextMenu(p); });
  SetTypingMovesFocus(m_nMode == 2);
}

void CRichEditCtrlEx::SetMode(int mode) {
  // Stored first, because PreSubclassWindow reads it to set the typing rule.
  m_nMode = mode;
  // A view bound by data exchange gets its handlers here (SetMode runs on the UI thread after binding).
  PreSubclassWindow();
}

void CRichEditCtrlEx::AppendLogLine(const std::wstring& text, ui::Color color) {
  const std::wstring line = FormatTimeStamp(std::time(nullptr)) + text + L"\r\n";
  // The qualified name is needed: the two-argument AppendText of this class hides the base version
  // that takes a font.
  RichEdit::AppendText(line, color, kLogFont);
  if (ui::Window* owner = GetOwner()) {
    // The posted call works on a copy of the base control object and so holds no pointer to this
    // one.
    ui::RichEdit view = *this;
    owner->Post([view]() mutable { view.ScrollToEnd(); });
  }
}

void CRichEditCtrlEx::AppendText(const std::wstring& text, ui::Color color) {
  // The colour is written into the shared global format and stays there after the call; the font
  // is taken from it unchanged.
  g_rxCharFormat.color = color;
  RichEdit::AppendText(text, g_rxCharFormat.color, g_rxCharFormat.font);
}

void CRichEditCtrlEx::OnContextMenu(ui::Point screen) {
  ui::Window* owner = GetOwner();
  if (!owner) return;
  SetFocus();
  ui::Menu menu;
  const bool selection = HasSelection();
  // Mode 1 alone gets the editing menu; any other value falls to the short one. Items that need a
  // selection, an undo step or pasteable content are disabled when there is none.
  if (m_nMode == 1) {
    menu.AppendItem(kUndo, platform::LoadResString(kTextUndo));
    menu.AppendSeparator();
    menu.AppendItem(kCut, platform::LoadResString(kTextCut));
    menu.AppendItem(kCopy, platform::LoadResString(kTextCopy));
    menu.AppendItem(kPaste, platform::LoadResString(kTextPaste));
    menu.AppendSeparator();
    menu.AppendItem(kSelectAll, platform::LoadResString(kTextSelectAll));
    menu.AppendSeparator();
    menu.AppendItem(kFont, platform::LoadResString(kTextChooseFont));
    menu.EnableItem(kUndo, ui::RichEditCanUndo(*this));
    menu.EnableItem(kCut, selection);
    menu.EnableItem(kCopy, selection);
    menu.EnableItem(kPaste, ui::RichEditCanPaste(*this));
  } else {
    menu.AppendItem(kCopy, platform::LoadResString(kTextCopy));
    menu.AppendItem(kSelectAll, platform::LoadResString(kTextSelectAll));
    menu.AppendSeparator();
    menu.AppendItem(kEmpty, platform::LoadResString(kTextEmpty));
    menu.EnableItem(kCopy, selection);
  }
  const int chosen = menu.TrackPopupMenu(*owner, screen.x, screen.y, false);
  // 0 means that nothing was chosen, which is why the command ids must not include 0.
  if (chosen != 0) OnMenuCommand(chosen);
}

void CRichEditCtrlEx::OnMenuCommand(int id) {
  switch (id) {
    case kUndo: ui::RichEditUndo(*this); break;
    case kCut: ui::RichEditCut(*this); break;
    case kCopy: Copy(); break;
    case kPaste: Paste(); break;
    case kEmpty: Clear(); break;
    case kSelectAll: SelectAll(); break;
    case kFont: ChooseFont(); break;
    default: break;
  }
}

bool CRichEditCtrlEx::PreTranslateKey(const ui::KeyEvent& key) {
  // Ctrl+Alt+V is not taken as a paste. In mode 2 the key is reported as unhandled, so no paste
  // starts here.
  if (m_nMode != 2 && key.key == kVkV && key.ctrl && !key.alt) {
    Paste();
    return true;
  }
  return false;
}

void CRichEditCtrlEx::OnLink(const std::wstring& url) {
  // ShellOpen opens only http, https and mailto links: the receive view shows a peer's bytes.
  platform::ShellOpen(platform::WideToUtf8(url));
}

// Serves both the menu and Ctrl+V. After the plain text is inserted, the control's default format
// is read and set again.
void CRichEditCtrlEx::Paste() {
  ui::RichEditPastePlain(*this);
  ui::Font font;
  ui::Color color = 0;
  ui::RichEditGetDefaultFormat(*this, font, color);
  SetDefaultFont(font, color);
}

void CRichEditCtrlEx::ChooseFont() {
  ui::Window* owner = GetOwner();
  if (!owner) return;
  ui::Font font;
  ui::Color color = 0;
  // The dialog starts from the current default format; if it returns false, the format stays as it
  // was.
  ui::RichEditGetDefaultFormat(*this, font, color);
  if (ui::ChooseFontDialog(*owner, font, color)) SetDefaultFont(font, color);
}
