#!/usr/bin/env bash
# Fails unless the DLL's export table names exactly the nine zd functions,
# undecorated.
set -euo pipefail
objdump=$1 dll=$2
names=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
expected=$(printf '%s\n' zdAddTwo zdCreateServer zdDestroyServer zdGetListenPort zdSendMessage \
  zdSetLogFunc zdTestCallback zdTestCallbackWithInt zdTestCallbackWithStr | sort)
echo "exports: $(echo $names)"
if [ "$names" != "$expected" ]; then
  echo "expected: $(echo $expected)"
  exit 1
fi
