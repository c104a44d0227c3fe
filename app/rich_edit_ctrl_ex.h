#pragma once
// CRichEditCtrlEx: the coloured-text view of the operation log (1037) and of the serial-assistant receive view
// (1069), on ui::RichEdit: time-stamped coloured log lines, plain coloured text, the context menu, link opening
// and the read-only typing rules. UI thread only.
#include <cstdint>
#include <string>
#include <thread>

#include "platform/ui/control.h"
#include "platform/ui/window.h"

// Character format of the receive view (face, size, colour); filled by the main dialog's initialisation.
struct RichCharFormat {
  ui::Font font;
  ui::Color color = 0;
};
extern RichCharFormat g_rxCharFormat;

// Log colours (COLORREF).
inline constexpr ui::Color kLogColorNormal = ui::RGB(0, 128, 64);  // 0x408000
inline constexpr ui::Color kLogColorError = ui::RGB(255, 0, 0);    // 0x0000FF

// "[%H:%M:%S]" of t (seconds since 1970) in local time; "" when formatting yields nothing.
std::wstring FormatTimeStamp(std::int64_t t);

class CRichEditCtrlEx : public ui::RichEdit {
 public:
  // Context-menu commands (handled by the control itself).
  enum Command { kUndo = 101, kCut = 102, kCopy = 103, kPaste = 104, kEmpty = 105, kSelectAll = 106, kFont = 107 };

  CRichEditCtrlEx() = default;
  virtual ~CRichEditCtrlEx() = default;

  // Binds control id of owner (what subclassing through data exchange does) and runs PreSubclassWindow.
  void SubclassDlgItem(int id, ui::Window* owner);
  // After binding (ui::DDX_Control or SubclassDlgItem): link detection and opening, the context menu; the text
  // has no limit. Records the UI thread.
  virtual void PreSubclassWindow();

  // 1: editable text (full edit menu, Ctrl+V); 2: read-only view (short menu, typed characters move the focus,
  // pasting does nothing). The constructor sets 1; change it with SetMode, which also runs PreSubclassWindow
  // (for a view bound with ui::DDX_Control).
  int m_nMode = 1;
  void SetMode(int mode);

  // Time stamp + text + CR LF in the log format ("宋体", 9 pt) and color; the scroll to the end is posted.
  void AppendLogLine(const std::wstring& text, ui::Color color);
  // The text as it is, in g_rxCharFormat with its colour set to color; no stamp, no line break, no scrolling.
  void AppendText(const std::wstring& text, ui::Color color);

  // The right-button menu at a screen position, and its commands.
  void OnContextMenu(ui::Point screen);
  void OnMenuCommand(int id);
  // Ctrl+V outside mode 2 pastes as plain text; true when the key was handled. The owner forwards keys whose
  // focusId is this control from its PreTranslateKey.
  bool PreTranslateKey(const ui::KeyEvent& key);

  // The thread that bound the control (the UI thread).
  std::thread::id UiThread() const { return m_uiThread; }

 private:
  void OnLink(const std::wstring& url);
  void Paste();
  void ChooseFont();

  std::thread::id m_uiThread;
};
