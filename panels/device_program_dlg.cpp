#include "panels/device_program_dlg.h"
