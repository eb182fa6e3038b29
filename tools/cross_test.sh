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
locales=(C.UTF-8 ru_RU.UTF-8 ru_RU.KOI8-R ru_RU.CP1251 ja_JP.EUC-JP zh_CN.GB18030)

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
    if ! (cd "$download" && apt-get download -qq "libc6:$arch"); then
        echo "$0: apt-get could not download libc6:$arch, whose iconv modules the tests need" >&2
        exit 1
    fi
    dpkg-deb --extract "$download"/libc6_*.deb "$download/root"
    mkdir -p "$target"
    mv "$download/root/usr/lib/$triplet/gconv" "$target/gconv"
fi

if [ ! -d "$target/locale" ]; then
    mkdir -p "$target/locale.new"
    for locale in "${locales[@]}"; do
        if $big_endian; then
            localedef --big-endian --no-archive -i "${locale%.*}" -f "${locale#*.}" \
                "$target/locale.new/$locale"
        else
            localedef --no-archive -i "${locale%.*}" -f "${locale#*.}" \
                "$target/locale.new/$locale"
        fi
    done
    mv "$target/locale.new" "$target/locale"
fi

cmake --workflow --preset "$preset"
