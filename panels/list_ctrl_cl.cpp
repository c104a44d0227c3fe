#include "panels/list_ctrl_cl.h"

namespace {
constexpr ui::Color kColumnGrey = 0xB2B2B2;
}

CListCtrlCl::Style& CListCtrlCl::Entry(int row, int column) {
  for (Style& s : styles_)
    if (s.row == row && s.column == column) return s;
  styles_.push_back(Style{row, column});
  return styles_.back();
}

void CListCtrlCl::Repaint(int row, int column) {
  ui::Color bg = ui::kNoColor;
  for (const Style& s : styles_)
    if (s.column == column) {
      if (s.columnColor != ui::kNoColor) bg = s.columnColor;
      break;
    }
  for (const Style& s : styles_)
    if (s.row == row && s.column == column && s.cellColor != ui::kNoColor) bg = s.cellColor;
  SetCellColors(row, column, bg, ui::kNoColor);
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
  for (const Style& s : styles_)
    if (s.row == -1 && s.column == column && s.editFlag == 1) {
      editable = true;
      k = s.editKind;
      break;
    }
  for (const Style& s : styles_)
    if (s.row == row && s.column == column) {
      if (s.editFlag == 1) {
        editable = true;
        k = s.editKind;
      } else if (s.editFlag == 0) {
        editable = false;
      }
      break;
    }
  if (editable && kind) *kind = k;
  return editable;
}

void CListCtrlCl::EndEditText() {
  if (!IsEditing()) return;
  SetItemText(m_editRow, m_editColumn, GetEditorText());
  HideEditor();
}

void CListCtrlCl::EndEditCombo() {}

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
