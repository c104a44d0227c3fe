#include "panels/uart_com_set_dlg.h"
