#pragma once
// CListCtrlCl: the touch channel table (report list with colours per column and per cell and a gradient header),
// on ui::ListTable. Style entries are kept in the order they were made; a cell's background is the first entry
// naming its column (when it sets a column colour), then the cell's own entry.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/control.h"

class CHeaderCtrlCl {
 public:
  int m_red = 171, m_green = 199, m_blue = 235;  // gradient start colour
  int m_gradientStep = 8;
  float m_heightFactor = 1.4f;
  int m_fontHeight = 14;
  int m_fontWidth = 0;
  ui::Color m_textColor = 255;  // COLORREF: red
  int m_fixedColumns = 2;
};

class CListCtrlCl : public ui::ListTable {
 public:
  using ui::ListTable::ListTable;
  CListCtrlCl& operator=(const ui::Control& c) {
    ui::Control::operator=(c);
    return *this;
  }

  CHeaderCtrlCl m_header;
  int m_fontHeight = 12;
  int m_fontWidth = 0;
  ui::Color m_textColor = 0;  // text of every drawn cell (the list's own text colour is not used)
  int m_rowHeight = 0;
  int m_editRow = -1, m_editColumn = -1;

  // Column colour RGB(178,178,178) for the whole column.
  void SetColColor(int column);
  void SetItemColor(int row, int column, ui::Color color);
  void SetItemEdit(int row, int column);
  // True with the editor kind when the cell may be edited.
  bool GetCellEditKind(int column, int row, int* kind) const;
  // Installs the double-click and focus-loss handlers of the in-place editor (once the control exists).
  void PreSubclassWindow();
  // A double click on a cell: an in-place edit of an editable cell while g_touchEditEnabled is set; never in the
  // Channel columns 0 and 6.
  void OnLButtonDblClk(int row, int column);
  // Ends the text edit once: the text goes into the cell; in a Threshold column (4, 10) a value of 0 to 65535 goes
  // to the threshold sink (row x 2, or row x 2 + 1 in column 10), a value outside restores the cell.
  void EndEditText();
  void EndEditCombo();
  // Where an ended threshold edit goes (position, value); the main window's TouchSetThreshold when empty.
  std::function<void(int position, int value)> m_thresholdSink;
  // Applies the header members, the fonts and the row height to the control (its measure and paint).
  void ApplyStyle();

 private:
  struct Style {
    int row, column;
    ui::Color columnColor = ui::kNoColor, cellColor = ui::kNoColor;
    int editFlag = -1, editKind = -1;
  };
  Style& Entry(int row, int column);
  const Style* Find(int row, int column) const;
  void Repaint(int row, int column);
  std::vector<Style> styles_;
  // Where each (row, column) entry is in styles_, and the first entry naming each column: a live table recolours
  // dozens of cells per frame among hundreds of entries.
  std::map<std::pair<int, int>, std::size_t> entryAt_;
  std::map<int, std::size_t> firstOfColumn_;
  std::wstring editOriginal_;  // the cell's text when its edit began
};
