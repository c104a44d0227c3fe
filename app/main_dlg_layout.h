#pragma once
// The main window's layout per mode (CFlashdeskDlg::CaptureLayout, LayoutForMode, OnSize, OnMove in
// main_dlg_init.cpp): the snapshots it restores and its rules by mode and screen scale. UI thread only.
#include "platform/ui/types.h"

// One layout of the main window. width and height are the client area's: capture and restore use that one kind
// of rectangle (the frame is added back from the window's current frame), so switching modes never makes the
// window creep. The control rectangles are in client coordinates.
struct MainLayoutSnapshot {
  int width = 0, height = 0;
  ui::Rect modeTab;     // 1032; its height is the panel height
  ui::Rect rxView;      // 1069
  ui::Rect sendEdit;    // 1070
  ui::Rect sendButton;  // 1072
  ui::Rect log;         // 1037
  ui::Rect progress;    // 1011
};

// Taken once at initialisation; modes 0 to 2.
const MainLayoutSnapshot& StartLayout();
// Taken at initialisation and again after every size change in Serial Assistant mode; mode 3.
const MainLayoutSnapshot& AssistantLayout();
// The window's frame rectangle on screen after the last move or size change; every layout keeps its top-left.
const ui::Rect& MainWindowRect();

// Width and height the log loses in modes 0 to 2 at a screen scale (a row matches within 0.001).
struct LogReduction {
  int width, height;
};
LogReduction LogReductionForScale(double scale);

// Only Serial Assistant mode lets the user size the window (the other modes answer the sizing borders as client
// area: the window has a fixed size there).
bool ModeIsResizable(int mode);
