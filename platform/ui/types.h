#pragma once
// Plain types of the window layer (no Qt): rectangles, colours, fonts, notification codes, key codes.
#include <cstdint>
#include <string>

namespace ui {

struct Point {
  int x = 0, y = 0;
};

// A rectangle as MFC's CRect: right and bottom are exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  static constexpr Rect FromSize(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// COLORREF: 0x00BBGGRR.
using Color = std::uint32_t;
constexpr Color RGB(int r, int g, int b) {
  return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(Color c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(Color c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(Color c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr Color kNoColor = 0xFFFFFFFFu;  // "not set" (CLR_NONE / -1)

// A font description as CreateFont takes it. height > 0: cell height in pixels; < 0: character height in
// pixels; 0: the default size. width 0: the face's own width. weight 400 normal, 700 bold.
// Face names of the layout tables ("宋体", "新宋体", "Arial") are mapped to installed faces (MapFontFace).
struct Font {
  std::wstring face;
  int height = 0;
  int width = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool IsNull() const { return face.empty() && height == 0; }
};

// Control kinds of layout tables.
enum class Kind {
  None,
  Static,      // text label; "notify" flag: clicks give STN_CLICKED / STN_DBLCLK
  Picture,     // static showing an icon (SetIcon)
  Group,       // group box
  Edit,        // single-line edit; "multiline" flag for a multi-line one
  Button,      // push button
  IconButton,  // push button with an icon and text
  Check,       // check box
  Radio,       // radio button ("group" flag starts a group)
  Combo,       // combo box; "droplist" (no typing) or "dropdown" (typing) flag
  ListBox,
  Progress,
  Tab,         // tab strip with a display area; pages are placed on it by the program
  RichEdit,    // coloured-text view (RichEdit)
  Table,       // report list (ListTable)
  HexView,     // hex dump view of a byte buffer
};

// Command ids of dialogs.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Notification codes (WM_COMMAND / WM_NOTIFY codes of the Win32 controls).
constexpr int BN_CLICKED = 0;
constexpr int BN_DOUBLECLICKED = 5;
constexpr int STN_CLICKED = 0;
constexpr int STN_DBLCLK = 1;
constexpr int EN_SETFOCUS = 0x0100;
constexpr int EN_KILLFOCUS = 0x0200;
constexpr int EN_CHANGE = 0x0300;
constexpr int EN_MAXTEXT = 0x0501;
constexpr int CBN_SELCHANGE = 1;
constexpr int CBN_DBLCLK = 2;
constexpr int CBN_SETFOCUS = 3;
constexpr int CBN_KILLFOCUS = 4;
constexpr int CBN_EDITCHANGE = 5;
constexpr int CBN_DROPDOWN = 7;
constexpr int CBN_CLOSEUP = 8;
constexpr int LBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int NM_RCLICK = -5;
constexpr int TCN_SELCHANGE = -551;
constexpr int TCN_SELCHANGING = -552;

// Window messages used with Window::PostMessage / SendMessage.
constexpr unsigned WM_USER = 0x0400;

// Virtual-key codes of KeyEvent::key (letters and digits are their upper-case ASCII codes).
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;

// A key press as PreTranslateKey sees it (WM_KEYDOWN).
struct KeyEvent {
  int key = 0;          // VK_* code; 0 for keys without one
  bool ctrl = false, shift = false, alt = false;
  bool autoRepeat = false;
  int focusId = 0;      // control id of the widget with the focus (0 when it has none)
};

}  // namespace ui
