#!/bin/bash
# The layer check against small trees of its own: a clean tree passes, and each wrong-way include or link
# planted in it is reported with its file and line, and fails the check.
set -uo pipefail
check=${1:?path of tools/check_layers.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

make_tree() {  # a tree that keeps the rule
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{platform/ui,device,engine,panels,app,driver,res}
  cd "$work/tree" || exit 1
  echo '#include <QWidget>' >platform/ui/window.cpp
  printf '#include "platform/clock.h"\n#include "res/string_ids.h"\n' >device/port.cpp
  printf '#include "device/port.h"\n#include <vector>\n' >engine/run.cpp
  printf '#include "engine/run.h"\n#include "platform/ui/window.h"\n' >panels/panel.cpp
  printf '#include "panels/panel.h"\n#include "tinyxml2.h"\n' >app/dlg.cpp
  echo '#include "platform/clock.h"' >driver/link.cpp
  echo 'target_link_libraries(flashdesk_platform_ui PUBLIC flashdesk_platform_core Qt6::Widgets)' \
    >platform/CMakeLists.txt
  echo 'target_link_libraries(flashdesk_engine PUBLIC flashdesk_device PkgConfig::TINYXML2)' >engine/CMakeLists.txt
  printf 'target_link_libraries(flashdesk_panels\n  PUBLIC flashdesk_engine  # the engine\n  flashdesk_platform_ui)\n' \
    >panels/CMakeLists.txt
  echo 'target_link_libraries(flashdesk_app PUBLIC flashdesk_panels flashdesk_engine)' >app/CMakeLists.txt
}

make_tree
out=$(bash "$check" "$work/tree")
[[ $? == 0 && $out == "layer check: passed" ]] || fail "clean tree: $out"

# name | planted by | expected line
plants=(
  "panel includes app|sed -i '1a #include \"app/dlg.h\"' panels/panel.cpp|panels/panel.cpp:2 includes app/dlg.h"
  "engine includes the window layer|echo '#include \"platform/ui/window.h\"' >>engine/run.cpp|engine/run.cpp:3 includes platform/ui/window.h"
  "device includes engine|echo '#include \"engine/run.h\"' >>device/port.cpp|device/port.cpp:3 includes engine/run.h"
  "engine includes Qt|echo '#include <QtCore/QString>' >>engine/run.cpp|engine/run.cpp:3 includes a Qt header"
  "driver includes device|echo '#  include \"device/port.h\"' >>driver/link.cpp|driver/link.cpp:2 includes device/port.h"
  "panel includes app by a relative path|echo '#include \"../app/dlg.h\"' >>panels/panel.cpp|panels/panel.cpp:3 includes ../app/dlg.h"
  "panels link app|sed -i 's/flashdesk_platform_ui)/flashdesk_platform_ui flashdesk_app)/' panels/CMakeLists.txt|links flashdesk_panels (panels) to flashdesk_app"
  "engine links the window layer|echo 'target_link_libraries(flashdesk_engine PRIVATE flashdesk_platform_ui)' >>engine/CMakeLists.txt|links flashdesk_engine (engine) to the window layer"
  "engine links Qt|echo 'target_link_libraries(flashdesk_engine PRIVATE Qt6::Core)' >>engine/CMakeLists.txt|links flashdesk_engine (engine) to Qt6::Core"
)
for plant in "${plants[@]}"; do
  IFS='|' read -r name how expect <<<"$plant"
  make_tree
  eval "$how"
  out=$(bash "$check" "$work/tree")
  rc=$?
  [[ $rc == 1 ]] || fail "$name: exit $rc"
  [[ $out == *"layer check: $expect"* || $out == *"$expect"* ]] || fail "$name: no line '$expect' in: $out"
  [[ $out == *"1 breach(es)"* ]] || fail "$name: not one breach: $out"
done

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "layer check test: passed"
