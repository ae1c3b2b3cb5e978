#!/usr/bin/env bash
# Installs what is missing, builds the project and starts the desktop program.
# Without a --port-backend of your own it runs on a virtual Aldra Pro board whose
# flash persists in board-aldra-pro.bin next to the settings.
#   scripts/start.sh                                  virtual board
#   scripts/start.sh --port-backend ppdev             real port through /dev/parportN
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"

if [ ! -x build/bin/aldrabm ]; then
  echo "The desktop program is not built yet; build/bin holds: $(ls build/bin 2>/dev/null | tr '\n' ' ')"
  exit 1
fi

home="${ALDRABM_HOME:-$PWD/build/bin}"
args=("$@")
case " ${args[*]:-} " in
  *" --port-backend"*) ;;
  *) [ -n "${ALDRABM_PORT:-}" ] || args=(--port-backend "sim:aldra-pro:$home/board-aldra-pro.bin" "${args[@]}") ;;
esac
exec build/bin/aldrabm "${args[@]}"
