#include "panels/system_dlg.h"
