// The operation log: LogPrintf and the checksum copy (the line rules are in app/operation_log.cpp).
#include <cstdarg>

#include "app/flashdesk_dlg.h"
#include "app/operation_log.h"
#include "platform/ui/application.h"

void CFlashdeskDlg::LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLogPrintf(m_log, format, args);
  va_end(args);
}

void CFlashdeskDlg::OnCopyChecksum() {
  // Nothing happens when there is no clipboard.
  ui::SetClipboardText(ChecksumClipboardText(m_nChecksum));
}
