// The program's own update from the update server.
#include "app/flashdesk_dlg.h"

void CFlashdeskDlg::OnCheckForUpdate() {}
