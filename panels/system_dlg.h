#pragma once
// Page with OK and Cancel (constructed, never created).
// The page's controls and behaviour come with the panel's own code; this is its frame in the main window.
#include "platform/ui/dialog.h"

class CSystemDlg : public ui::Page {
 public:
  CSystemDlg() : ui::Page(161) {}
};
