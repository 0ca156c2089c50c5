#!/bin/bash
# check-layers.sh - the driver's folders include only themselves and the
# folders below them (README, "Layers"); every other include is printed
# with its file and line, and the script fails. CTest runs it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
declare -A below=(
  [base]="host platform"
  [io]="base host platform"
  [png]="base io host platform"
  [decode]="base io png host platform"
  [encode]="base io png host platform"
  [driver]="base io png decode encode host platform"
)
status=0
for layer in "${!below[@]}"; do
  allowed=" $layer ${below[$layer]} "
  while IFS=: read -r file line text; do
    folder=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")
    if [[ "$allowed" != *" $folder "* ]]; then
      echo "$file:$line: $layer/ may not include $folder/: $text"
      status=1
    fi
  done < <(grep -rHn --include='*.cpp' --include='*.h' '^#include "[^"]*/' "$root/$layer" |
           sed "s|^$root/||")
done
exit $status
