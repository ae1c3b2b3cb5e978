#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The version follows the commit. A clone of the source tree is built, then
# committed to and built again without being configured by hand: the second
# --version names the new commit, dpkg orders it after the first (so the
# package built after a commit replaces the one before it), the package's
# version is the programs', and the build compiles the version's own source
# and nothing else. A source tree without git keeps the plain release.
# Usage: version_test.sh SOURCE_DIR
set -u
source_dir=${1:?usage: version_test.sh SOURCE_DIR}
for tool in git cmake ninja dpkg; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; scripts/deps.sh installs it" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
release=$(sed -n 's/^project(aldrabm VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$release" ] || fail "no release version in $source_dir/CMakeLists.txt"

src="$work/src"
git clone -q --no-local "$source_dir" "$src" || fail "cannot clone $source_dir"
cd "$src" || exit 1
git config user.name "Version Test" && git config user.email "version-test@aldrabm.example"
# What the version of the clone's HEAD must be: the commit's time in UTC and its hash.
expected() {
  echo "$release+git$(TZ=UTC0 git log -1 --format=%cd.%h --abbrev=7 --date=format-local:%Y%m%d.%H%M%S)"
}
package_version() { sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$src/build/CPackConfig.cmake"; }

git pack-refs --all && [ ! -e "$(git rev-parse --git-path "$(git symbolic-ref HEAD)")" ] ||
  fail "cannot pack the clone's branch"
# The command line only: the version is the same in both programs.
cmake -S . -B build -G Ninja -DALDRABM_GUI=OFF -DCMAKE_BUILD_TYPE=Debug >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the clone does not configure"; }
ninja -C build aldrabm-cli >"$work/build1.log" 2>&1 || { tail -n 30 "$work/build1.log" >&2; fail "the clone does not build"; }
first=$(build/bin/aldrabm-cli --version)
[ "$first" = "aldrabm-cli $(expected)" ] || fail "first build: --version says \"$first\", not \"aldrabm-cli $(expected)\""
[ "$(package_version)" = "${first#aldrabm-cli }" ] || fail "first build: the package version is $(package_version)"

# Two commits, a minute apart, each noticed by the build alone: the first
# while the branch lives in packed-refs only (packed before the build was
# configured), the second once the first commit has given it a file of its own.
previous=$first
for round in 1 2; do
  GIT_COMMITTER_DATE="@$(($(git log -1 --format=%ct) + 60)) +0000" git commit -q --allow-empty -m "Commit $round" ||
    fail "cannot commit in the clone"
  ninja -C build aldrabm-cli >"$work/build2.log" 2>&1 || { tail -n 30 "$work/build2.log" >&2; fail "a build fails"; }
  second=$(build/bin/aldrabm-cli --version)
  [ "$second" = "aldrabm-cli $(expected)" ] ||
    fail "after commit $round: --version says \"$second\", not \"aldrabm-cli $(expected)\""
  dpkg --compare-versions "${second#aldrabm-cli }" gt "${previous#aldrabm-cli }" ||
    fail "dpkg does not order ${second#aldrabm-cli } after ${previous#aldrabm-cli }"
  [ "$(package_version)" = "${second#aldrabm-cli }" ] || fail "after commit $round: the package version is $(package_version)"
  compiled=$(grep -o 'Building CXX object .*' "$work/build2.log")
  [ "$(grep -c . <<<"$compiled")" -eq 1 ] && grep -q 'generated/base/uVersion\.cpp\.o$' <<<"$compiled" ||
    fail "after commit $round the build compiled more than the version's source: $compiled"
  previous=$second
done

# Nothing changed: nothing is configured or compiled again.
ninja -C build aldrabm-cli >"$work/build3.log" 2>&1 || fail "the third build fails"
grep -q "no work to do" "$work/build3.log" || fail "a build without a new commit did work: $(cat "$work/build3.log")"

# An exported source tree, as a source package has it: no git, the release.
mkdir "$work/plain"
git archive HEAD | tar -x -m -C "$work/plain" || fail "cannot export the clone"
cmake -S "$work/plain" -B "$work/plain/build" -G Ninja -DALDRABM_GUI=OFF >"$work/plain.log" 2>&1 ||
  { cat "$work/plain.log" >&2; fail "the exported tree does not configure"; }
grep -qx "ALDRABM_FULL_VERSION:INTERNAL=$release" "$work/plain/build/CMakeCache.txt" ||
  fail "without git the version is not $release: $(grep ALDRABM_FULL_VERSION "$work/plain/build/CMakeCache.txt")"
grep -qF "kProgramVersion[] = \"$release\";" "$work/plain/build/generated/base/uVersion.cpp" ||
  fail "without git the programs' version is not $release"
echo PASS
