#pragma once
// The cell writers of the touch channel table and its colours; the frames, parser and dispatcher are in
// engine/touch_link.h.
#include <cstdint>

#include "engine/touch_link.h"
#include "panels/list_ctrl_cl.h"

inline constexpr ui::Color kTouchKeyIdleColor = 0x29FC2D;     // RGB(45,252,41)
inline constexpr ui::Color kTouchKeyTouchedColor = 0x0000FF;  // RGB(255,0,0)
inline constexpr ui::Color kTouchValueColor = 0xFFFFFF;

// The cell writers on the channel table. Positions outside the table and reference rows past its end are
// ignored.
class TouchTable final : public TouchTableCells {
 public:
  explicit TouchTable(CListCtrlCl& list) : list_(list) {}
  void TouchInitChannelRow(int position, int number) override;
  void TouchShowCurrent(int position, int value) override { Show(position, kTouchColCurrent, value); }
  void TouchShowBaseline(int position, int value) override { Show(position, kTouchColBaseline, value); }
  void TouchShowDiffer(int position, int value) override { Show(position, kTouchColDiffer, value); }
  void TouchShowThreshold(int position, int value) override { Show(position, kTouchColThreshold, value); }
  // n: channel count - 1. Only values above 0 and below 65535 are shown.
  void TouchShowRefCurrent(int n, int value) override { ShowRef(n, kTouchColCurrent, value); }
  void TouchShowRefBaseline(int n, int value) override { ShowRef(n, kTouchColBaseline, value); }
  void TouchShowRefDiffer(int n, int value) override { ShowRef(n, kTouchColDiffer, value); }
  // Recolours the labels of the positions whose bit changed against g_touchKeyMaskDrawn.
  void TouchShowKeyStates(std::uint32_t low, std::uint32_t high) override;
  // Every cell empty and grey.
  void Clear();

 private:
  void Show(int position, int kind, int value);
  void ShowRef(int n, int column, int value);
  CListCtrlCl& list_;
};

