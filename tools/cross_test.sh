#!/usr/bin/env bash
# Builds the program and its tests for another architecture with Debian's
# cross compiler and runs the whole suite under qemu-user, as the build
# daemons of that architecture would run it:
#
#   tools/cross_test.sh s390x    # 64-bit IBM Z, big-endian
#   tools/cross_test.sh arm64    # 64-bit Arm
#
# Needs g++-TRIPLET, qemu-user and googletest (the sources: the cross build
# makes its own GoogleTest), and the architecture known to dpkg (`dpkg
# --add-architecture ARCH && apt-get update`), for one package it downloads:
# the target's libc6, whose iconv modules the cross C library lacks. The
# target's run-time pieces go into the build tree, not the system:
#
#   build/cross-ARCH/target/gconv    the iconv modules, for GCONV_PATH
#   build/cross-ARCH/target/locale   the test locales, for LOCPATH: on a
#                                    big-endian target the host's locale
#                                    files cannot be read
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
case "$arch" in
s390x) triplet=s390x-linux-gnu big_endian=true ;;
arm64) triplet=aarch64-linux-gnu big_endian=false ;;
*)
    echo "usage: $0 s390x|arm64" >&2
    exit 2
    ;;
esac
preset=cross-$arch
target=build/$preset/target

# The locales the tests use, C.UTF-8 among them, as SOURCE.CHARMAP.
locales=(C.UTF-8 ru_RU.UTF-8 ru_RU.KOI8-R ru_RU.CP1251 ja_JP.EUC-JP zh_CN.GB18030 ko_KR.EUC-KR
    zh_TW.BIG5)

# Whether the target's iconv modules are there. A mirror may lag behind its
# own index for one architecture (seen for s390x on Debian 13, whose libc6
# file was not yet on the mirror that the index named): then the tests of the
# sets that need a module (KOI8-R, CP1251, EUC-JP, GB18030, ...) are skipped
# as on a machine without those locales, and the run says so, rather than
# fetching an older libc6 that no signed index vouches for. Natively and on
# the other architecture those tests run all the same.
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
    if (cd "$download" && apt-get download -qq "libc6:$arch"); then
        dpkg-deb --extract "$download"/libc6_*.deb "$download/root"
        mkdir -p "$target"
        mv "$download/root/usr/lib/$triplet/gconv" "$target/gconv"
    else
        iconv_modules=false
        echo "$0: apt-get could not download libc6:$arch, whose iconv modules the tests of" \
            "the character sets other than UTF-8 need: those tests are SKIPPED on $arch in" \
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
    endian=()
    if $big_endian; then
        endian=(--big-endian)
    fi
    rm -rf "$target/locale.new"
    localedef "${endian[@]}" --no-archive -i "${locale%.*}" -f "$charmap" "$target/locale.new"
    mv "$target/locale.new" "$target/locale/$locale"
done

if $iconv_modules; then
    cmake --workflow --preset "$preset"
else
    # CI turns a missing locale into a failure; here it is known and said.
    # The conversion's tests check it against iconv between CP1251, CP866
    # and the terminals' sets, which needs the modules too.
    without_modules='^(ToConsoleText|CharToOemA|Glyphs|TerminalBuf)[.]'
    echo "$0: not run on $arch for want of the iconv modules: the tests matching $without_modules" >&2
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    env -u CI ctest --preset "$preset" -E "$without_modules"
fi
