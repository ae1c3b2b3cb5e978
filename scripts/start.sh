#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the two programs and starts the desktop program.
# Without a --port-backend of your own it runs on the virtual Aldra Pro board of
# --demo, whose flash persists in board-aldra-pro.bin next to the settings.
#   scripts/start.sh                                  virtual board
#   scripts/start.sh --port-backend ppdev             real port through /dev/parportN
set -euo pipefail
cd "$(dirname "$0")/.."

# A desktop program needs a display; without one, say what works instead
# before anything is installed or built. A platform chosen on purpose
# (QT_QPA_PLATFORM=offscreen) needs none.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
start.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the
desktop program cannot show its window. Instead:
  - on a virtual X display:      bash scripts/deps.sh && xvfb-run -a bash scripts/start.sh
                                 (deps.sh installs xvfb-run with the rest)
  - without any window:          QT_QPA_PLATFORM=offscreen bash scripts/start.sh
  - the command-line program:    bash scripts/deps.sh && cmake -S . -B build -G Ninja -DALDRABM_WERROR=ON &&
                                 cmake --build build --target aldrabm-cli &&
                                 build/bin/aldrabm-cli --port-backend sim:aldra-pro detect
TEXT
  exit 1
fi

bash scripts/deps.sh
# Configured exactly as scripts/test.sh configures build/, so that one reuses
# what this one built instead of building it again with other flags.
cmake -S . -B build -G Ninja -DALDRABM_WERROR=ON
cmake --build build -j "$(nproc)" --target aldrabm aldrabm-cli

if [ ! -x build/bin/aldrabm ]; then
  echo "The desktop program is not built yet; build/bin holds: $(ls build/bin 2>/dev/null | tr '\n' ' ')"
  exit 1
fi

args=("$@")
case " ${args[*]:-} " in
  *" --port-backend"* | *" --demo "*) ;;
  *) [ -n "${ALDRABM_PORT:-}" ] || args=(--demo "${args[@]}") ;;
esac
exec build/bin/aldrabm "${args[@]}"
