#include "panels/updata_mode_dlg.h"
