#!/usr/bin/env bash
# The packages as a user gets them. The .deb of the Linux build (build/) is unpacked into a scratch
# root; a small host is built from the installed header alone, once through pkg-config and once
# through find_package, and runs a job with the installed library; the installed plughost runs the
# same job on the installed sample, and both outputs must be the same bytes. When the Windows build
# (build-windows/) is there, its .zip must hold the two DLLs, plughost.exe and the readme.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

(cd "$root/build" && cpack -G DEB -B "$tmp/deb" > "$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
deb="$(ls "$tmp"/deb/*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "$(basename "$deb"): Depends: $depends"
for wanted in libc6 libstdc++6 libgstreamer1.0-0 gstreamer1.0-plugins-base; do
  grep -q "$wanted" <<< "$depends" || fail "the package does not declare $wanted"
done
dpkg -x "$deb" "$tmp/root"
usr="$tmp/root/usr"
[ -x "$usr/bin/plughost" ] || fail "no usr/bin/plughost in the package"
[ -s "$usr/share/doc/pelmark-darvion/copyright" ] || fail "no usr/share/doc/pelmark-darvion/copyright in the package"
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/" \
  "$usr/share/doc/pelmark-darvion/copyright" || fail "the copyright file is not in Debian's format"

# Only the unpacked package: no source tree, no build tree.
pc="$(find "$usr" -name pelmark-darvion.pc)"
export PKG_CONFIG_LIBDIR="$(dirname "$pc")" PKG_CONFIG_PATH=""
cc -std=c11 -Wall -Wextra -Werror "$here/host.c" $(pkg-config --cflags --libs pelmark-darvion) -o "$tmp/host-pc"
library="$(pkg-config --variable=pelmark32 pelmark-darvion)"
[ -f "$library" ] || fail "pkg-config names $library, which the package does not hold"
sample="$usr/share/pelmark-darvion/sample.m2v"
"$tmp/host-pc" "$library" "$sample" "$tmp/host-pc.m2v" > "$tmp/host-pc.log" || { cat "$tmp/host-pc.log"; fail "the pkg-config host"; }

cmake -S "$here" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$usr" > "$tmp/cm.log" 2>&1 || { cat "$tmp/cm.log"; fail "find_package"; }
cmake --build "$tmp/cm" > "$tmp/cm-build.log" 2>&1 || { cat "$tmp/cm-build.log"; fail "the find_package host's build"; }
"$tmp/cm/host" "$sample" "$tmp/host-cmake.m2v" > "$tmp/host-cmake.log" || { cat "$tmp/host-cmake.log"; fail "the find_package host"; }

mkdir "$tmp/run" && cd "$tmp/run"
"$usr/bin/plughost" --version | tee "$tmp/version.txt"
grep -q "^pelmark32: $usr/" "$tmp/version.txt" || fail "the installed plughost does not load the installed pelmark32"
"$usr/bin/plughost" pulldown > "$tmp/plughost.log" 2>&1 < /dev/null || { cat "$tmp/plughost.log"; fail "the installed plughost"; }
cmp "$tmp/host-pc.m2v" pulldown.m2v || fail "the small host and plughost wrote different streams"
cmp "$tmp/host-cmake.m2v" pulldown.m2v || fail "the two small hosts wrote different streams"
rate="$(ffprobe -v error -show_entries stream=avg_frame_rate -of default=nw=1:nk=1 pulldown.m2v)"
[ "$rate" = "30000/1001" ] || fail "the job's output plays at $rate"
echo "deb: installed, the small host (pkg-config and find_package) and plughost ran a job"

if [ -f "$root/build-windows/CPackConfig.cmake" ]; then
  (cd "$root/build-windows" && cpack -G ZIP -B "$tmp/zip" > "$tmp/cpack-zip.log" 2>&1) ||
    { cat "$tmp/cpack-zip.log"; fail "cpack -G ZIP"; }
  zip="$(ls "$tmp"/zip/*.zip)"
  listing="$(cd "$tmp" && cmake -E tar tf "$zip")"
  for wanted in pelmark32.dll darvion32.dll plughost.exe README.txt include/plugin_binding.h; do
    grep -q "/$wanted\$" <<< "$listing" || fail "$(basename "$zip") holds no $wanted"
  done
  echo "zip: $(basename "$zip") holds the two DLLs, plughost.exe and the readme"
fi
