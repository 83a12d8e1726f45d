#!/usr/bin/env bash
# Checks that includes in server/ point one way: app -> dsi -> dispatch ->
# the concerns (fs, fork, desktop, xattr, auth, volume, admin) -> the session
# (afp) -> the wire. Prints each include of a higher layer and fails if
# there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case $1 in
    app) echo 7 ;;
    dsi) echo 6 ;;
    dispatch) echo 5 ;;
    fs | fork | desktop | xattr | auth | volume | admin) echo 4 ;;
    afp) echo 3 ;;
    wire) echo 2 ;;
    *) echo "check-layers: unknown folder server/$1" >&2; exit 2 ;;
  esac
}

upward=0
while IFS=: read -r file _ include; do
  from=$(cut -d/ -f2 <<<"$file")
  to=$(sed 's/.*"server\/\([a-z_]*\)\/.*/\1/' <<<"$include")
  if [ "$(rank "$to")" -gt "$(rank "$from")" ]; then
    echo "$file includes server/$to, a higher layer: $include"
    upward=1
  fi
done < <(git grep -n '#include "server/' -- server)
exit $upward
