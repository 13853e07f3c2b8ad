#!/usr/bin/env bash
# Fails when the executable or DLL imports a DLL outside the Windows system
# set (such as the MinGW runtime), which would stop it from starting
# elsewhere. EXTRA names further system DLLs it may use, as "ws2_32|userenv".
#
#   check_imports.sh OBJDUMP FILE [EXTRA]
set -euo pipefail
objdump=$1 exe=$2 extra=${3:-}
imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports: $(echo $imports)"
[ -n "$imports" ] || { echo "no import table found"; exit 1; }
allowed="^(kernel32|user32|gdi32|advapi32|shell32|ole32|comctl32|dwmapi|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+${extra:+|$extra})\\.dll\$"
bad=$(echo "$imports" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "unexpected imports: $(echo $bad)"
  exit 1
fi
