#pragma once
// Controls of a window, found by resource id. A Control is a small handle (owner window + id), like the CWnd
// pointer that GetDlgItem returns: it does not own the widget, and every call on a null handle (an id the window
// does not have, or a handle not yet bound with DDX_Control) does nothing and returns 0 / "" / -1.
// Operations that do not fit the control's kind do nothing as well.
// Notifications reach the owner window's OnCommand / message map (see window.h), with MFC's meaning:
// clicks and combo selection changes only on user actions, edit changes also on text set by the program.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/types.h"

class QWidget;

namespace ui {

class Window;

class Control {
 public:
  Control() = default;
  Control(Window* owner, int id) : owner_(owner), id_(id) {}

  bool IsNull() const { return Widget() == nullptr; }
  explicit operator bool() const { return !IsNull(); }
  int GetDlgCtrlID() const { return id_; }
  Window* GetOwner() const { return owner_; }
  Kind GetKind() const;

  // --- every kind ---
  void EnableWindow(bool enable = true);
  bool IsWindowEnabled() const;
  // Sets the control's own visible flag (WS_VISIBLE).
  void ShowWindow(bool show);
  // The control's own flag, whether or not its window is on screen (what a template's "hidden" sets).
  bool IsShown() const;
  // Shown and every parent shown (IsWindowVisible).
  bool IsWindowVisible() const;
  void SetWindowText(const std::wstring& text);
  std::wstring GetWindowText() const;
  int GetWindowTextLength() const { return static_cast<int>(GetWindowText().size()); }
  void SetFocus();
  bool HasFocus() const;
  // Geometry in the owner window's client coordinates, in device pixels.
  void MoveWindow(const Rect& r);
  Rect GetRect() const;
  Rect GetClientRect() const;  // (0, 0, width, height)
  void SetFont(const Font& font);
  // A fixed tooltip text (empty removes it). Texts computed on demand: Window::OnToolTipText.
  void SetToolTip(const std::wstring& text);
  void Invalidate();

  // --- buttons, check boxes, radio buttons ---
  void SetCheck(int state);  // 0 unchecked, 1 checked, 2 indeterminate
  int GetCheck() const;
  // Icon from res/data/icons/<iconId>.png on buttons and pictures; 0 removes it. Readable by tests as the widget
  // property "iconId".
  void SetIcon(int iconId);
  int GetIcon() const;

  // --- statics ---
  // Text and background colours of a static text (what an owner's control-colour answer sets);
  // kNoColor restores the default. Other kinds ignore them. The widget carries them as the properties "textColor"
  // and "bkColor" (kNoColor when unset).
  void SetTextColor(Color c);
  Color GetTextColor() const;
  void SetBkColor(Color c);
  Color GetBkColor() const;

  // --- edits ---
  // Limits what the user can type (0: no limit). Text set by the program is never cut.
  void SetLimitText(int maxChars);
  void SetReadOnly(bool readOnly);
  void SetSel(int start, int end);  // -1, -1: caret to the end
  void ReplaceSel(const std::wstring& text);

  // --- combo boxes and list boxes (indexes from 0; -1 is CB_ERR / no selection) ---
  int AddString(const std::wstring& text);
  int InsertString(int index, const std::wstring& text);  // -1 appends
  int DeleteString(int index);                            // returns the remaining count, or -1
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  // Selects index (-1 clears); no notification. Returns index, or -1 when it is out of range.
  int SetCurSel(int index);
  std::wstring GetLBText(int index) const;
  int FindStringExact(int startAfter, const std::wstring& text) const;
  void SetItemData(int index, std::intptr_t data);
  std::intptr_t GetItemData(int index) const;

  // --- progress bars ---
  void SetRange(int lower, int upper);
  int SetPos(int pos);  // returns the previous position
  int GetPos() const;
  int SetStep(int step);
  int StepIt();

  // --- tab controls ---
  int InsertItem(int index, const std::wstring& text);
  bool DeleteAllItems();
  int GetItemCount() const;
  std::wstring GetItemText(int index) const;
  // Current tab (combo/list boxes use GetCurSel above; the same calls serve tabs).
  // The area below the tab strip where pages go, in the tab's own coordinates (AdjustRect).
  Rect GetDisplayRect() const;
  // Hides or shows the strip of tab headers (the display area then covers the whole control).
  void SetHeadersVisible(bool visible);

 protected:
  QWidget* Widget() const;

 private:
  Window* owner_ = nullptr;
  int id_ = 0;
};

using Button = Control;
using IconButton = Control;
using CheckBox = Control;
using Edit = Control;
using ComboBox = Control;
using ListBox = Control;
using Static = Control;
using ProgressBar = Control;
using TabCtrl = Control;

// Coloured-text view (a rich edit): text runs with their own colour and font.
class RichEdit : public Control {
 public:
  using Control::Control;
  struct Run {
    std::wstring text;
    Color color = 0;
  };
  // Appends text at the end in color and font (face and height as Font; a null font keeps the default), without
  // touching the user's selection and without an undo record. Does not scroll (ScrollToEnd does).
  void AppendText(const std::wstring& text, Color color, const Font& font = {});
  void ScrollToEnd();
  void Clear();
  std::wstring GetText() const;  // the whole text, lines separated by "\n"
  void SetText(const std::wstring& text);
  int GetLineCount() const;
  bool HasSelection() const;
  std::wstring GetSelText() const;
  void Copy();
  void SelectAll();
  void SetDefaultFont(const Font& font, Color color);
  // The text as runs of equal colour (for tests and the colour rules of the log).
  std::vector<Run> GetRuns() const;
  // Read-only behaviour of a view: typed characters move the focus on (as Tab) instead of
  // being inserted, and pasting does nothing.
  void SetTypingMovesFocus(bool on);
  // Underlines http://, https:// and mailto: links in appended text; a left click on one calls handler with the
  // link text, and the selection is left as it was.
  void SetLinkHandler(std::function<void(const std::wstring& url)> handler);
  // Replaces the built-in context menu; handler gets the click position in screen coordinates.
  void SetContextMenuHandler(std::function<void(Point screenPos)> handler);
};

// Report list with coloured cells (a list view, report style).
class ListTable : public Control {
 public:
  using Control::Control;
  enum Align { kLeft = 0, kRight = 1, kCenter = 2 };
  struct HeaderStyle {
    int red = 171, green = 199, blue = 235;  // gradient start colour
    int gradientStep = 8;                    // each pixel row darker by this much per component (not below 0)
    Color textColor = RGB(255, 0, 0);
    int fontHeight = 14;                     // pixels, face "宋体"
    double heightFactor = 1.4;               // header height = default height x factor (truncated)
    int fixedColumns = 2;                    // columns below this index cannot be resized
  };
  int InsertColumn(int index, const std::wstring& text, Align align, int width);
  bool DeleteColumn(int index);
  int GetColumnCount() const;
  void SetColumnWidth(int column, int width);
  int GetColumnWidth(int column) const;
  std::wstring GetColumnText(int column) const;
  int InsertItem(int row, const std::wstring& text);  // inserts a row; returns its index
  int GetItemCount() const;
  bool DeleteAllItems();
  bool SetItemText(int row, int column, const std::wstring& text);
  std::wstring GetItemText(int row, int column) const;
  // Cell colours; kNoColor: the list's background / text colour.
  void SetCellColors(int row, int column, Color background, Color text);
  Color GetCellBackground(int row, int column) const;
  Color GetCellTextColor(int row, int column) const;
  void SetBkColor(Color c);
  Color GetBkColor() const;
  void SetTextColor(Color c);
  Color GetTextColor() const;
  void SetGridLines(bool on);
  void SetRowHeight(int pixels);  // 0: the default height
  int GetRowHeight() const;
  void SetCellFont(const Font& font);
  Font GetCellFont() const;
  void SetHeaderStyle(const HeaderStyle& style);
  HeaderStyle GetHeaderStyle() const;
  int GetHeaderHeight() const;
  // Rows are never shown selected (a click clears the selection) unless row selection is on: then a click
  // selects whole rows (with Ctrl or Shift several, when multi), and the selection stays shown without focus.
  void SetRowSelection(bool on, bool multi = true);
  std::vector<int> GetSelectedRows() const;  // ascending
  void SetRowSelected(int row, bool selected);
  bool DeleteItem(int row);
  // Double click on a cell: handler(row, column); the table itself starts no edit.
  void SetCellDoubleClickHandler(std::function<void(int row, int column)> handler);
  // In-place editor (a line edit with control id 1) over a cell; maxChars limits typing only.
  bool BeginEdit(int row, int column, const std::wstring& text, int maxChars);
  bool IsEditing() const;
  std::wstring GetEditorText() const;
  void SetEditorText(const std::wstring& text);
  void HideEditor();
  // Called when the in-place editor (child 1) loses the focus (EN_KILLFOCUS).
  void SetEditorFocusLostHandler(std::function<void()> handler);
  Rect GetCellRect(int row, int column) const;  // in the table's coordinates
};

// Hex dump view of a byte buffer (read-only display).
class HexView : public Control {
 public:
  using Control::Control;
  void SetData(const std::uint8_t* data, std::size_t size);  // copies
  std::vector<std::uint8_t> GetData() const;
  void SetAddressDigits(int digits);  // width of the address column
  void SetBytesPerRow(int bytes);
  void SetShowAscii(bool on);
  std::wstring GetRowText(int row) const;  // one rendered row, for tests
};

}  // namespace ui
