#pragma once
// Touch Debug panel in the mode tab.
// The page's controls and behaviour come with the panel's own code; this is its frame in the main window.
#include "platform/ui/dialog.h"

class CTouchModeDlg : public ui::Page {
 public:
  CTouchModeDlg() : ui::Page(178) {}
};

// Touch link over serial: set while it is connected / running (cleared by the main dialog's constructor).
extern int g_touchSerialActive;
extern int g_touchSerialRunning;
// Puts the serial touch-frame parser into its idle state.
void TouchResetRxFrame();
