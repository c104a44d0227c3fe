// The program's own update from the update server: not in this version yet, and the command says so.
#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "platform/services.h"
#include "res/string_ids.h"

void CFlashdeskDlg::OnCheckForUpdate() {
  platform::MessageBox(LoadCString(kTextUpdateMissing), LoadCString(kTextTip),
                       platform::MB_OK | platform::MB_ICONINFORMATION);
}
