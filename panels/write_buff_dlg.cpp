#include "panels/write_buff_dlg.h"
