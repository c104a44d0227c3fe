#include "panels/list_msg_dlg.h"
