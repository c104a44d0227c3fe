#include "panels/touch_mode_dlg.h"

int g_touchSerialActive = 0;
int g_touchSerialRunning = 0;

