#include "panels/panel_host.h"

#include "platform/ui/types.h"

PanelHost* g_pPanelHost = nullptr;
thread_local int g_logLineColor = 0;
// Made by InitDisplayFonts; the objects live until the process ends.
ui::Font* g_pTitleFont = new ui::Font();
ui::Font* g_pSubtitleFont = new ui::Font();
