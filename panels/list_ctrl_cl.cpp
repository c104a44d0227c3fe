/*
 * Keeps the colours and editability of table cells as sparse style entries and runs the in-place
 * edit from double click to stored value. Row -1 stands for a whole column, so painting and edit
 * checks look at the column first and then let the cell's own entry override it. Setting a colour
 * repaints at once. An ended edit in a threshold column must pass a range check before its value
 * leaves the table.
 */
#include "panels/list_ctrl_cl.h"

#include <algorithm>
#include <cwctype>

#include "panels/panel_host.h"
#include "panels/touch_mode_dlg.h"

namespace {
constexpr ui::Color kColumnGrey = 0xB2B2B2;
constexpr int kChannelColumnLeft = 0, kChannelColumnRight = 6;
constexpr int kThresholdColumnLeft = 4, kThresholdColumnRight = 10;
constexpr int kTextEditor = 1;
constexpr int kEditorMaxChars = 5;
constexpr long long kMaxThreshold = 65535;

// The text's leading decimal number: blanks skipped, an optional sign, digits; 0 when there is none. Large
// values are held at a bound far outside every threshold.
long long LeadingNumber(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long v = 0;
  // Holding v at 2^40 after each digit keeps the next v * 10 far from overflow, and a held value
  // still fails the threshold range check. "12a" gives 12.
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) v = std::min(v * 10 + (text[i] - L'0'), 1LL << 40);
  return negative ? -v : v;
}
}

CListCtrlCl::Style& CListCtrlCl::Entry(int row, int column) {
  // The size before the push is the index the new entry will get. Indexes are stored because a
  // push may move the vector's elements; for the same reason the returned reference holds only
  // until another entry is made.
  const auto [at, made] = entryAt_.try_emplace({row, column}, styles_.size());
  if (made) {
    styles_.push_back(Style{row, column});
    // An existing key is left alone, so the first entry made for a column stays the one Repaint
    // takes the column colour from, whatever is added later.
    firstOfColumn_.try_emplace(column, at->second);
  }
  return styles_[at->second];
}

const CListCtrlCl::Style* CListCtrlCl::Find(int row, int column) const {
  const auto at = entryAt_.find({row, column});
  return at == entryAt_.end() ? nullptr : &styles_[at->second];
}

void CListCtrlCl::Repaint(int row, int column) {
  ui::Color bg = ui::kNoColor;
  if (const auto first = firstOfColumn_.find(column); first != firstOfColumn_.end())
    bg = styles_[first->second].columnColor;
  if (const Style* s = Find(row, column); s && s->cellColor != ui::kNoColor) bg = s->cellColor;
  // Cells are drawn in m_textColor, not in the list's own text colour (the program sets no text colour per
  // column or cell).
  SetCellColors(row, column, bg, m_textColor);
}

void CListCtrlCl::SetColColor(int column) {
  Entry(-1, column).columnColor = kColumnGrey;
  for (int r = 0; r < GetItemCount(); ++r) Repaint(r, column);
}

void CListCtrlCl::SetItemColor(int row, int column, ui::Color color) {
  Entry(row, column).cellColor = color;
  Repaint(row, column);
}

void CListCtrlCl::SetItemEdit(int row, int column) {
  Style& s = Entry(row, column);
  s.editFlag = 1;
  s.editKind = 1;
}

bool CListCtrlCl::GetCellEditKind(int column, int row, int* kind) const {
  bool editable = false;
  int k = -1;
  if (const Style* s = Find(-1, column); s && s->editFlag == 1) {
    editable = true;
    k = s->editKind;
  }
  if (const Style* s = Find(row, column)) {
    // A cell flag of 1 or 0 overrides the column's answer; -1, as in an entry made only for a
    // colour, leaves it standing.
    if (s->editFlag == 1) {
      editable = true;
      k = s->editKind;
    } else if (s->editFlag == 0) {
      editable = false;
    }
  }
  if (editable && kind) *kind = k;
  return editable;
}

void CListCtrlCl::PreSubclassWindow() {
  SetCellDoubleClickHandler([this](int row, int column) { OnLButtonDblClk(row, column); });
  SetEditorFocusLostHandler([this] { EndEditText(); });
}

void CListCtrlCl::OnLButtonDblClk(int row, int column) {
  if (row < 0 || row >= GetItemCount()) return;
  if (IsEditing()) EndEditText();  // the editor moves on: the edit it held ends first
  // EndEditText writes to the recorded cell, so these may change only after it has run.
  m_editRow = row;
  m_editColumn = column;
  if (column == kChannelColumnLeft || column == kChannelColumnRight) return;
  if (!g_touchEditEnabled) return;
  int kind = 0;
  if (!GetCellEditKind(column, row, &kind) || kind != kTextEditor) return;
  editOriginal_ = GetItemText(row, column);
  BeginEdit(row, column, editOriginal_, kEditorMaxChars);
}

void CListCtrlCl::EndEditText() {
  // Both a double click and a focus loss end an edit here, so a call with no editor open must do
  // nothing.
  if (!IsEditing()) return;
  const std::wstring text = GetEditorText();
  HideEditor();
  SetItemText(m_editRow, m_editColumn, text);
  if (!g_touchEditEnabled || (m_editColumn != kThresholdColumnLeft && m_editColumn != kThresholdColumnRight)) return;
  const long long value = LeadingNumber(text);
  if (value < 0 || value > kMaxThreshold) {
    SetItemText(m_editRow, m_editColumn, editOriginal_);
    return;
  }
  // Each row holds two thresholds: row 3 gives position 6 from column 4 and position 7 from column
  // 10.
  const int position = m_editRow * 2 + (m_editColumn == kThresholdColumnRight ? 1 : 0);
  if (m_thresholdSink)
    m_thresholdSink(position, int(value));
  else if (g_pPanelHost)
    MainHost().TouchSetThreshold(position, int(value));
}

void CListCtrlCl::EndEditCombo() {}

// Copies the style members into the control, so a later change to them needs another call.
void CListCtrlCl::ApplyStyle() {
  HeaderStyle h;
  h.red = m_header.m_red;
  h.green = m_header.m_green;
  h.blue = m_header.m_blue;
  h.gradientStep = m_header.m_gradientStep;
  h.textColor = m_header.m_textColor;
  h.fontHeight = m_header.m_fontHeight;
  h.heightFactor = m_header.m_heightFactor;
  h.fixedColumns = m_header.m_fixedColumns;
  SetHeaderStyle(h);
  SetCellFont(ui::Font{L"宋体", m_fontHeight, m_fontWidth});
  SetRowHeight(m_rowHeight);
}
