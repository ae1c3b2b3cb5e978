#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what `cmake --install` and `cpack -G DEB` make of a build tree:
#   scripts/check-install.sh [BUILD_DIR]      (default: build; scripts/test.sh runs it)
# 1. a staged install (DESTDIR) holds every file, and each passes its validator:
#    desktop entry, hicolor SVG icon, AppStream metainfo, man pages, bash completion,
#    tmpfiles.d entry; the licence, changelog and version say what they must;
# 2. the installed programs answer --version and --help without a port or display,
#    and keep their files in the user's XDG folder, never beside their binary;
# 3. the .deb holds the same files, with dependencies and a description,
#    lintian --pedantic finds no error and no warning in it (its full report is
#    printed), and dpkg installs it into a root of its own, where its postinst
#    makes the machine's lock folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
[ -f "$build/CMakeCache.txt" ] || { echo "check-install: $build is not a configured build tree" >&2; exit 1; }
# The version of the build: the release and, from a git checkout, the commit.
version=$(sed -n 's/^ALDRABM_FULL_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "check-install: $build names no version; configure it again" >&2; exit 1; }
gui=$(sed -n 's/^ALDRABM_GUI:BOOL=//p' "$build/CMakeCache.txt")
appstream_id=org.aldrabm.aldrabm

work=$(mktemp -d "${TMPDIR:-/tmp}/aldrabm-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
failures=0
checks=0
pass() { checks=$((checks + 1)); echo "  ok: $*"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "  FAILED: $*" >&2; }
check() {  # check "what" command...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then pass "$what"; else fail "$what"; sed 's/^/    /' "$work/out" >&2; fi
}

echo "== staged install (DESTDIR, prefix /usr)"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

files=(usr/bin/aldrabm-cli usr/share/man/man1/aldrabm-cli.1.gz usr/share/bash-completion/completions/aldrabm-cli
       usr/share/doc/aldrabm/copyright usr/share/doc/aldrabm/changelog.gz usr/share/doc/aldrabm/README.md
       usr/lib/tmpfiles.d/aldrabm.conf)
if [ "$gui" != OFF ]; then
  files+=(usr/bin/aldrabm usr/share/applications/aldrabm.desktop
          usr/share/icons/hicolor/scalable/apps/aldrabm.svg
          "usr/share/metainfo/$appstream_id.metainfo.xml" usr/share/man/man1/aldrabm.1.gz)
fi
for f in "${files[@]}"; do
  if [ -s "$stage/$f" ]; then pass "/$f"; else fail "/$f is missing or empty"; fi
done
unexpected=$(cd "$stage" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${files[@]}" | sort))
if [ -z "$unexpected" ]; then pass "nothing else installed"; else fail "unexpected files: $unexpected"; fi

if [ "$gui" != OFF ]; then
  check "desktop-file-validate" desktop-file-validate "$stage/usr/share/applications/aldrabm.desktop"
  check "appstreamcli validate --no-net" appstreamcli validate --no-net "$stage/usr/share/metainfo/$appstream_id.metainfo.xml"
  check "metainfo names release $version" grep -q "<release version=\"$version\"" \
    "$stage/usr/share/metainfo/$appstream_id.metainfo.xml"
  check "icon is well-formed SVG" xmllint --noout "$stage/usr/share/icons/hicolor/scalable/apps/aldrabm.svg"
  check "metainfo names the licence GPL-3.0-or-later" grep -q "<project_license>GPL-3.0-or-later</project_license>" \
    "$stage/usr/share/metainfo/$appstream_id.metainfo.xml"
  desktop="$stage/usr/share/applications/aldrabm.desktop"
  check "the desktop entry offers \"Try on a virtual board\"" bash -c \
    "grep -qx 'Actions=try-virtual-board;' '$desktop' && grep -A3 -x '\[Desktop Action try-virtual-board\]' '$desktop' |
     grep -qx 'Name=Try on a virtual board' && grep -A3 -x '\[Desktop Action try-virtual-board\]' '$desktop' |
     grep -qx 'Exec=aldrabm --demo'"
fi

echo "== licence, changelog, README"
copyright="$stage/usr/share/doc/aldrabm/copyright"
check "copyright is machine-readable" grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$copyright"
check "copyright: License GPL-3+ for every file" bash -c "grep -A2 -x 'Files: \*' '$copyright' | grep -qx 'License: GPL-3+'"
check "copyright points to common-licenses/GPL-3" grep -qF '"/usr/share/common-licenses/GPL-3"' "$copyright"
check "LICENSE is the GPL version 3" cmp -s LICENSE /usr/share/common-licenses/GPL-3
check "the README is the source tree's" cmp -s README.md "$stage/usr/share/doc/aldrabm/README.md"
changelog=$(gzip -dc "$stage/usr/share/doc/aldrabm/changelog.gz")
check "changelog's entry is version $version" test "$(head -n1 <<<"$changelog")" = \
  "aldrabm ($version) unstable; urgency=medium"
printf '%s\n' "$changelog" >"$work/changelog"
check "dpkg-parsechangelog reads version $version" test "$(dpkg-parsechangelog -l "$work/changelog" -SVersion 2>&1)" = \
  "$version"
if [[ $version == *+git* ]]; then
  # From a checkout: the history, the newest commit first.
  subject=$(git log -1 --format=%s | cut -c1-40)
  check "changelog lists the newest commit" grep -qF -- "* ${subject}" <<<"$changelog"
  check "changelog lists the history" test "$(grep -c '^  \* ' <<<"$changelog")" -eq "$(git rev-list --no-merges --count HEAD)"
fi

echo "== lock folder (tmpfiles.d)"
tmproot="$work/tmpfiles-root"
mkdir -p "$tmproot/etc" "$tmproot/usr/lib/tmpfiles.d"
cp /etc/passwd /etc/group "$tmproot/etc/"
cp "$stage/usr/lib/tmpfiles.d/aldrabm.conf" "$tmproot/usr/lib/tmpfiles.d/"
check "systemd-tmpfiles takes aldrabm.conf" systemd-tmpfiles --root="$tmproot" --create aldrabm.conf
check "it makes /run/lock/aldrabm: root, group lp, 1775" test "$(stat -c '%U %G %a' "$tmproot/run/lock/aldrabm" 2>&1)" = \
  "root lp 1775"

# Man pages: groff finds nothing to warn about, and they say what they must.
for page in "${files[@]}"; do
  case $page in *.1.gz) ;; *) continue ;; esac
  name=$(basename "$page" .1.gz)
  check "$name(1) is compressed" gzip -t "$stage/$page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$stage/$page" 2>&1 >/dev/null || true)
  if [ -z "$warnings" ]; then pass "$name(1) renders without warnings"; else fail "$name(1): $warnings"; fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$stage/$page" 2>/dev/null)
  for want in "NAME" "$name - " "SYNOPSIS" "--port-backend" "--version" "XDG_CONFIG_HOME" "ALDRABM_HOME"; do
    if grep -qF -- "$want" <<<"$text"; then pass "$name(1) mentions $want"; else fail "$name(1) lacks \"$want\""; fi
  done
done
if grep -qF -- "doctor" <(man -l "$stage/usr/share/man/man1/aldrabm-cli.1.gz" 2>/dev/null); then
  pass "aldrabm-cli(1) describes doctor"
else
  fail "aldrabm-cli(1) does not describe doctor"
fi

echo "== bash completion"
completion_check() {  # completion_check "expected replies" "command line as typed"
  local expected=$1 line=$2 got
  got=$(bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$0"
    compopt() { :; }  # only a completion that readline runs may set its options
    # The words as readline hands them over: split at blanks, and at ":" and "="
    # (COMP_WORDBREAKS), which become words of their own.
    set -f
    line=$1 words=()
    for token in $line; do
      while [[ -n $token ]]; do
        [[ $token =~ ^([:=]+)(.*)$ || $token =~ ^([^:=]+)(.*)$ ]]
        words+=("${BASH_REMATCH[1]}")
        token=${BASH_REMATCH[2]}
      done
    done
    [[ $line == *" " ]] && words+=("")
    COMP_WORDS=("${words[@]}"); COMP_CWORD=$((${#words[@]} - 1)); COMP_LINE=$line; COMP_POINT=${#line}
    COMPREPLY=()
    _aldrabm_cli aldrabm-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    "$stage/usr/share/bash-completion/completions/aldrabm-cli" "$line" 2>&1)
  if [ "${got% }" = "$expected" ]; then pass "complete '$line' -> $expected"; else fail "complete '$line': got '$got', want '$expected'"; fi
}
touch "$work/bootblock.bin"
completion_check "detect dict diff doctor" "aldrabm-cli d"
completion_check "list set update" "aldrabm-cli --board aldra-pro dict "
completion_check "aldra-lite aldra-pro" "aldrabm-cli --board aldra"
completion_check "auto direct ppdev sim:" "aldrabm-cli --port-backend "
# Replies leave out what readline has already split off at ":" or "=".
completion_check "aldra-lite aldra-pro" "aldrabm-cli --port-backend sim:aldra"
completion_check "aldra-lite aldra-pro" "aldrabm-cli --port-backend=sim:aldra"
completion_check "aldra-pro aldra-pro, aldra-pro:" "aldrabm-cli --port-backend sim:aldra-pro"
completion_check "aldra-pro,base= aldra-pro,bypass= aldra-pro,chip-erase= aldra-pro,fault= aldra-pro,pace= aldra-pro,program= aldra-pro,sector-erase= aldra-pro,seed= aldra-pro,us=" "aldrabm-cli --port-backend sim:aldra-pro,"
completion_check "bad-sync" "aldrabm-cli --port-backend sim:aldra-lite,fault=bad"
completion_check "$work/bootblock.bin" "aldrabm-cli --port-backend sim:aldra-pro:$work/boot"
completion_check "--backup --bank --board" "aldrabm-cli write --b"
completion_check "--no-backup --no-verify" "aldrabm-cli write --no"
completion_check "--json" "aldrabm-cli detect --j"
completion_check "--version" "aldrabm-cli --vers"
completion_check "378" "aldrabm-cli --port 37"
completion_check "described" "aldrabm-cli --framing de"
completion_check "--force --format" "aldrabm-cli read --fo"
completion_check "ihex" "aldrabm-cli read x.hex --format ih"
completion_check "aldra-lite" "aldrabm-cli --port-backend sim:none read x --board aldra-l"

echo "== installed programs"
bin="$stage/usr/bin"
home="$work/home"
mkdir -p "$home"
run() {  # a clean environment: a user whose home is $home, no display, no port choice
  env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 "$@"
}
check "aldrabm-cli --version" test "$(run "$bin/aldrabm-cli" --version)" = "aldrabm-cli $version"
if [ "$gui" != OFF ]; then
  check "aldrabm --version without a display" test "$(run "$bin/aldrabm" --version)" = "aldrabm $version"
  check "aldrabm --help without a display" bash -c "$(printf '%q ' env -i PATH=/usr/bin:/bin HOME="$home" \
    "$bin/aldrabm" --help) | grep -q -- --port-backend"
fi

config="$home/.config/aldrabm"
check "detect on a virtual board" run "$bin/aldrabm-cli" --port-backend "sim:aldra-pro:$work/board.bin" detect
check "dict set writes the dictionary" run "$bin/aldrabm-cli" dict set 0123456789abcdef0123456789abcdef "Award 6.00PG"
check "bios.ini is in ~/.config/aldrabm" grep -q "Award 6.00PG" "$config/bios.ini"
check "~/.config/aldrabm is private" test "$(stat -c %a "$config")" = 700
printf '[System]\nPort=278\n' >"$config/aldrabm.ini"
check "the Port setting is read from ~/.config/aldrabm" \
  run "$bin/aldrabm-cli" --port-backend "sim:orvik-pro,base=278" detect
check "doctor names the XDG folder" bash -c "$(printf '%q ' env -i PATH=/usr/bin:/bin HOME="$home" \
  "$bin/aldrabm-cli" --port-backend sim:orvik-pro,base=278 doctor) | grep -qF 'Settings and dictionary: $config/'"
check "XDG_CONFIG_HOME is followed" run XDG_CONFIG_HOME="$work/xdg" "$bin/aldrabm-cli" dict set \
  fedcba9876543210fedcba9876543210 "AMI 1.0"
check "bios.ini is in \$XDG_CONFIG_HOME/aldrabm" grep -q "AMI 1.0" "$work/xdg/aldrabm/bios.ini"
mkdir -p "$work/chosen"
check "ALDRABM_HOME still wins" run ALDRABM_HOME="$work/chosen" XDG_CONFIG_HOME="$work/xdg" "$bin/aldrabm-cli" \
  dict set 00000000000000000000000000000001 "Phoenix"
check "bios.ini is in \$ALDRABM_HOME" grep -q "Phoenix" "$work/chosen/bios.ini"
if [ "$gui" != OFF ]; then
  # The desktop program writes the default update address at start-up; then
  # a termination signal closes it as its close box does.
  rm -f "$config/aldrabm.ini"
  # Started without the run function, so that $! is the program itself and the
  # signal below reaches it, not a shell around it.
  env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    "$bin/aldrabm" --port-backend sim:aldra-pro >"$work/gui.log" 2>&1 &
  gui_pid=$!
  for _ in $(seq 1 200); do
    grep -qs UpdateURL "$config/aldrabm.ini" && break
    sleep 0.1
  done
  kill -TERM "$gui_pid" 2>/dev/null || true
  running() {  # an ended child stays a zombie until waited for
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
  }
  for _ in $(seq 1 100); do
    running "$gui_pid" || break
    sleep 0.1
  done
  if running "$gui_pid"; then fail "the desktop program did not end on a termination signal"; else
    pass "the desktop program ends on a termination signal"; fi
  kill -KILL "$gui_pid" 2>/dev/null || true
  wait "$gui_pid" 2>/dev/null || true
  check "the desktop program keeps aldrabm.ini in ~/.config/aldrabm" grep -q UpdateURL "$config/aldrabm.ini"
fi
written=$(find "$bin" -type f ! -name aldrabm ! -name aldrabm-cli)
if [ -z "$written" ]; then pass "nothing written beside the installed programs"; else fail "written in bin: $written"; fi

echo "== Debian package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' | head -n 1)
if [ -n "$deb" ]; then
  pass "cpack made $(basename "$deb")"
  info=$(dpkg-deb --info "$deb")
  depends=$(sed -n 's/^ Depends: //p' <<<"$info")
  for lib in libc6 libstdc++6 libcurl4; do
    if grep -q "\b$lib\b" <<<"$depends"; then pass "Depends names $lib"; else fail "Depends lacks $lib: $depends"; fi
  done
  if [ "$gui" != OFF ]; then
    if grep -q "libqt6widgets6" <<<"$depends"; then pass "Depends names libqt6widgets6"; else fail "Depends lacks Qt: $depends"; fi
  fi
  if grep -q "^ Description: ." <<<"$info" && grep -q "doctor" <<<"$info"; then
    pass "the package has a description"
  else
    fail "the package has no description"
  fi
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | sort)
  if [ "$contents" = "$(printf '%s\n' "${files[@]}" | sort)" ]; then
    pass "the package holds exactly the installed files"
  else
    fail "package contents differ: $(diff <(echo "$contents") <(printf '%s\n' "${files[@]}" | sort) | tr '\n' ' ')"
  fi
  dpkg-deb -x "$deb" "$work/unpacked"
  check "the packaged aldrabm-cli runs" test "$(run "$work/unpacked/usr/bin/aldrabm-cli" --version)" = \
    "aldrabm-cli $version"
  # lintian with its pedantic and informational tags: an error or a warning
  # fails the check; the rest is shown.
  if command -v lintian >/dev/null; then
    lintian_out=$(lintian --pedantic -I -E --tag-display-limit 0 "$deb" 2>&1) || true
    echo "  lintian says:"
    if [ -n "$lintian_out" ]; then sed 's/^/    /' <<<"$lintian_out"; else echo "    (nothing)"; fi
    if grep -q '^[EW]: ' <<<"$lintian_out"; then fail "lintian reports errors or warnings"; else
      pass "lintian reports no error and no warning"; fi
  else
    fail "lintian is not installed (bash scripts/deps.sh installs it)"
  fi
  # dpkg into a root of its own: the package unpacks, is configured, and its
  # postinst makes the lock folder (the root has none of its dependencies).
  root="$work/root"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" "$root/run/lock"
  : >"$root/var/lib/dpkg/status"
  cp /etc/passwd /etc/group "$root/etc/"
  check "dpkg -i installs it into a root of its own" dpkg --root="$root" --force-script-chrootless --force-depends \
    --force-not-root --log=/dev/null -i "$deb"
  check "dpkg lists it as installed, version $version" test "$(dpkg-query --admindir="$root/var/lib/dpkg" -W \
    -f='${Status} ${Version}' aldrabm 2>&1)" = "install ok installed $version"
  check "its postinst made /run/lock/aldrabm" test "$(stat -c '%U %G %a' "$root/run/lock/aldrabm" 2>&1)" = "root lp 1775"
else
  fail "cpack made no .deb"
fi

echo "check-install: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
