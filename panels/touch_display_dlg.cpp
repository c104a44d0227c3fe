#include "panels/touch_display_dlg.h"
