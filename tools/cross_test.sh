#!/usr/bin/env bash
# Builds the program and its tests for another Linux architecture of Debian
# with Debian's cross compiler and runs the whole suite under qemu-user, as
# the build daemons of that architecture would run it:
#
#   tools/cross_test.sh ARCH     # Debian's name: armhf, arm64, i386,
#                                # mips64el, ppc64el, riscv64, s390x, ...
#
# Needs g++-TRIPLET (the script names it: g++-s390x-linux-gnu,
# g++-arm-linux-gnueabihf, ...), qemu-user, dpkg-dev and googletest (the
# sources: the cross build makes its own GoogleTest), and the architecture
# known to dpkg (`dpkg --add-architecture ARCH && apt-get update`), for the
# packages it downloads: the target's libc6 and the packages of iconv
# modules that libc6 depends on or recommends (Debian 14 moved most modules
# to libc-gconv-modules-extra), which the cross C library lacks. Nothing is
# installed: the target's run-time pieces go into the build tree.
#
#   build/cross-ARCH/target/gconv      the iconv modules, for GCONV_PATH
#   build/cross-ARCH/target/locale     the test locales, for LOCPATH: on a
#                                      big-endian target the host's locale
#                                      files cannot be read
#   build/cross-ARCH/target/left-out   what this run left out and why, when
#                                      it left something out (.ci/run's
#                                      summary shows it)
#
# It runs the cross presets (cmake --workflow --preset cross) with
# REVERSE_DEMO_CROSS_ARCH=ARCH; the toolchain, cmake/debian_cross.cmake,
# takes the triplet, the CPU and the emulator from the architecture's name.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
if [ $# -ne 1 ] || [ -z "$arch" ]; then
    echo "usage: $0 ARCH (a Debian architecture: armhf, arm64, i386, mips64el, ppc64el," \
        "riscv64, s390x, ...)" >&2
    exit 2
fi
command -v dpkg-architecture >/dev/null || {
    echo "$0: dpkg-architecture not found (Debian's dpkg-dev)" >&2
    exit 1
}
query() { dpkg-architecture -a "$arch" -q "$1" 2>/dev/null; }
if ! triplet=$(query DEB_HOST_GNU_TYPE) || [ -z "$triplet" ]; then
    echo "$0: dpkg-architecture does not know the architecture '$arch'" >&2
    exit 2
fi
multiarch=$(query DEB_HOST_MULTIARCH)
endian=$(query DEB_HOST_ARCH_ENDIAN)
if ! command -v "$triplet-g++" >/dev/null; then
    echo "$0: no cross compiler for $arch: install Debian's g++-$triplet" >&2
    exit 1
fi
export REVERSE_DEMO_CROSS_ARCH=$arch
build=build/cross-$arch
target=$build/target
mkdir -p "$target"
left_out=$target/left-out
rm -f "$left_out"

# The locales the tests use, C.UTF-8 among them, as SOURCE.CHARMAP.
locales=(C.UTF-8 ru_RU.UTF-8 ru_RU.KOI8-R ru_RU.CP1251 ja_JP.EUC-JP zh_CN.GB18030 ko_KR.EUC-KR
    zh_TW.BIG5)

# The target's iconv modules: libc6's own and those of the packages of
# modules it depends on or recommends. A mirror may lack them for one
# architecture (Debian 12 has no riscv64; Debian 13's mirror once listed an
# s390x libc6 that it did not have): then the tests of the sets that need a
# module (KOI8-R, CP1251, EUC-JP, GB18030, ...) are left out, by name, and
# the run says so, rather than fetching files that no signed index vouches
# for. Natively and on the other architectures those tests run all the same.
iconv_modules=true
if [ ! -d "$target/gconv" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "$0: dpkg does not know $arch; run: dpkg --add-architecture $arch && apt-get update" >&2
        exit 1
    fi
    download=$(mktemp -d)
    trap 'rm -rf "$download"' EXIT
    # apt-get download writes into the current directory, as the user apt
    # drops to where it can (else it warns and downloads as root).
    chown _apt "$download" 2>/dev/null || true
    packages=("libc6:$arch")
    if dependencies=$(apt-cache depends "libc6:$arch" 2>/dev/null); then
        while read -r package; do
            packages+=("$package:$arch")
        done < <(sed -n 's/^ *|\{0,1\}\(Pre\)\{0,1\}\(Depends\|Recommends\): <\{0,1\}\([^ <>:]*gconv[^ <>:]*\).*/\3/p' \
            <<<"$dependencies" | sort -u)
    fi
    echo "$0: the iconv modules for $arch from ${packages[*]}"
    if (cd "$download" && apt-get download -qq "${packages[@]}"); then
        for deb in "$download"/*.deb; do
            dpkg-deb --extract "$deb" "$download/root"
        done
        # Without the modules' cache, the C library reads the configuration
        # files, which name the modules of every package unpacked here.
        rm -f "$download/root/usr/lib/$multiarch/gconv/gconv-modules.cache"
        mv "$download/root/usr/lib/$multiarch/gconv" "$target/gconv"
    else
        iconv_modules=false
        echo "$0: apt-get could not download ${packages[*]}, whose iconv modules the tests of" \
            "the character sets other than UTF-8 need: those tests are LEFT OUT on $arch in" \
            "this run, and all the others run" >&2
    fi
fi

# Each locale made once; without the iconv modules only the UTF-8 ones, so
# that the tests of the others find their locale missing and skip.
mkdir -p "$target/locale"
for locale in "${locales[@]}"; do
    charmap=${locale#*.}
    if [ -d "$target/locale/$locale" ] || { ! $iconv_modules && [ "$charmap" != UTF-8 ]; }; then
        continue
    fi
    endian_option=()
    if [ "$endian" = big ]; then
        endian_option=(--big-endian)
    fi
    rm -rf "$target/locale.new"
    localedef "${endian_option[@]}" --no-archive -i "${locale%.*}" -f "$charmap" "$target/locale.new"
    mv "$target/locale.new" "$target/locale/$locale"
done

if $iconv_modules; then
    cmake --workflow --preset cross
else
    # CI turns a missing locale into a failure; here it is known and said.
    # The conversion's tests check it against iconv between CP1251, CP866
    # and the terminals' sets, which needs the modules too.
    without_modules='^(ToConsoleText|CharToOemA|Glyphs|TerminalBuf)[.]'
    cmake --preset cross
    cmake --build --preset cross
    count=$(ctest --preset cross -N -R "$without_modules" | grep -c '^ *Test *#' || true)
    echo "no iconv modules for $arch on the mirror: $count tests left out by name" \
        "($without_modules), and those of the locales other than UTF-8 skipped" >"$left_out"
    echo "$0: $(cat "$left_out")" >&2
    env -u CI ctest --preset cross -E "$without_modules"
    echo "$0: $(cat "$left_out")" >&2
fi
