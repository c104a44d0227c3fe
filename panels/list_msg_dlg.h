#pragma once
// Empty page (constructed, never created).
// The page's controls and behaviour come with the panel's own code; this is its frame in the main window.
#include "platform/ui/dialog.h"

class CListMsgDlg : public ui::Page {
 public:
  CListMsgDlg() : ui::Page(160) {}
};
