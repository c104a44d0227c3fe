#!/bin/bash
# The layer rule, checked on the sources: app and panels -> engine -> device -> platform; the driver uses only
# platform; panels never include app; engine and device include neither Qt nor the window layer (platform/ui);
# Qt headers only in platform/. Every layer may include res/ (embedded data and the string ids). The same rule
# holds for the libraries each folder's CMakeLists.txt links. Prints every breach and exits 1 when there is one.
set -uo pipefail
cd "${1:-$(dirname "$0")/..}"  # the source tree: the argument, else this script's

layers="platform device engine panels app driver"
may_use() {  # layer -> the layers its code may include and link
  case $1 in
    platform) echo "platform res" ;;
    device) echo "device platform res" ;;
    engine) echo "engine device platform res" ;;
    panels) echo "panels engine device platform res" ;;
    app) echo "app panels engine device platform res" ;;
    driver) echo "driver platform res" ;;
  esac
}
no_window_layer() { [[ $1 == engine || $1 == device ]]; }
allowed() {  # layer used-layer
  local l
  for l in $(may_use "$1"); do [[ $l == "$2" ]] && return 0; done
  return 1
}

breaches=0
breach() {
  echo "layer check: $*"
  breaches=$((breaches + 1))
}

for layer in $layers; do
  while IFS=: read -r file line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"/]+)/([^\"]*)\" ]]; then
      used=${BASH_REMATCH[1]}
      path="$used/${BASH_REMATCH[2]}"
      [[ -d $used ]] || continue  # a header of a third-party library
      if ! allowed "$layer" "$used"; then
        breach "$file:$line includes $path ($layer may include $(may_use "$layer"))"
      elif no_window_layer "$layer" && [[ $path == platform/ui/* ]]; then
        breach "$file:$line includes $path ($layer never includes the window layer)"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*|qt[a-z]*)[/\>] ]]; then
      [[ $layer == platform ]] || breach "$file:$line includes a Qt header (Qt only in platform/)"
    fi
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include' "$layer")
done

layer_of_target() {  # target, folder of its CMakeLists.txt
  case $1 in
    flashdesk_platform*) echo platform ;;
    flashdesk_res) echo res ;;
    flashdesk_*) echo "${1#flashdesk_}" ;;
    *) echo "$2" ;;
  esac
}
for layer in $layers; do
  [[ -f $layer/CMakeLists.txt ]] || continue
  # One target_link_libraries(...) a line, comments dropped.
  while read -r target libs; do
    owner=$(layer_of_target "$target" "$layer")
    for lib in $libs; do
      if [[ $lib == Qt* && $owner != platform ]]; then
        breach "$layer/CMakeLists.txt links $target ($owner) to $lib (Qt only in platform/)"
        continue
      fi
      [[ $lib == flashdesk_* ]] || continue
      used=$(layer_of_target "$lib" "")
      if ! allowed "$owner" "$used"; then
        breach "$layer/CMakeLists.txt links $target ($owner) to $lib ($owner may use $(may_use "$owner"))"
      elif no_window_layer "$owner" && [[ $lib == flashdesk_platform_ui ]]; then
        breach "$layer/CMakeLists.txt links $target ($owner) to the window layer $lib"
      fi
    done
  done < <(sed 's/#.*//' "$layer/CMakeLists.txt" | tr '\n' ' ' | grep -oE 'target_link_libraries\([^)]*\)' |
           sed -E 's/^target_link_libraries\(//; s/\)$//; s/\b(PUBLIC|PRIVATE|INTERFACE)\b//g')
done

if ((breaches > 0)); then
  echo "layer check: $breaches breach(es) of the layer rule (README, \"A guide for the next engineer\")"
  exit 1
fi
echo "layer check: passed"
