#include "panels/uart_test_dlg.h"
