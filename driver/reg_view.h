#pragma once
// The register entry points and the register view handed to the host (two groups, 23 items).
#include <cstdint>

#include "driver/agdi.h"
#include "driver/target_commands.h"

namespace tgt {

extern RegBlock g_viewRegs;
extern AgdiRegView g_regView;

// Hands the view to the host (callback AGDI_CB_REGVIEW).
void InitRegView();
void RegViewGet(AgdiRegItem* item, std::uint32_t code);
int RegViewSet(AgdiRegItem* item, const AgdiRegValue* value);

}  // namespace tgt
