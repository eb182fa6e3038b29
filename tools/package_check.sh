#!/usr/bin/env bash
# Builds both packages twice, from two copies of the tree at different paths,
# and checks them: the two builds must give the same bytes, dated by the
# source; the Debian package's program must have Debian's hardening, and no
# build path may be in either program. Then lintian on the .deb, the .zip by
# its contents and the .exe's header, and the .deb installed with dpkg (so run
# as root), its program run and the package removed again. dpkg installs it
# into a throwaway root that has a copy of this machine's package database,
# so that it checks the package's dependencies and files against what is
# installed here, while the machine's own packages stay as they are,
# reverse-demo too if it is installed. The checked packages are left in
# build/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The size and sha256 of the bytes written to a pipe, from the tests' expected
# output (tests/expected_output.cmake).
forms=$(cmake -P tests/expected_forms.cmake)
read -r expected_size expected_sha256 <<<"$forms"

if [ "$(id -u)" -ne 0 ]; then
    echo "package_check: dpkg installs the package, run it as root" >&2
    exit 1
fi

# The modes of the .deb's own members follow the umask; Debian builds with 022.
umask 022
# The time the packages must carry: the build's SOURCE_DATE_EPOCH, else the
# newest changelog entry's date, as dpkg reads it.
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l doc/changelog -S Timestamp)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "package_check: $*" >&2
    exit 1
}

# Prints the one file that a pattern matches: one_file PATTERN
one_file() {
    local matches=()
    mapfile -t matches < <(compgen -G "$1")
    if [ ${#matches[@]} -ne 1 ]; then
        fail "expected one file $1, found ${#matches[@]}: ${matches[*]}"
    fi
    echo "${matches[0]}"
}

# Two copies of the tree as it is, without its build trees and .git, at paths
# of different lengths. The second one is built in another time zone.
copies=("$work/one/reverse-demo" "$work/two/at/a/longer/path/reverse-demo")
debs=()
zips=()
for i in 0 1; do
    copy=${copies[$i]}
    mkdir -p "$copy"
    tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
    echo "== building the packages in $copy"
    (
        cd "$copy"
        if [ "$i" -eq 1 ]; then
            export TZ=XST-14
            echo "TZ=$TZ"
        fi
        cmake --workflow --preset package-release
        if command -v wine >/dev/null; then
            cmake --workflow --preset package-windows-x86
        else
            # The Windows build's tests need Wine; its package does not.
            echo "no wine here: the Windows build is configured without its tests"
            cmake --preset windows-x86 -DBUILD_TESTING=OFF
            cmake --build --preset windows-x86
            cpack --preset windows-x86
        fi
    )
    # Each build compiled its own copy's sources.
    grep -qF "\"file\": \"$copy/src/main.cpp\"" "$copy/build/package-release/compile_commands.json" ||
        fail "the build in $copy did not compile $copy/src/main.cpp"
    debs+=("$(one_file "$copy/build/package-release/reverse-demo_*.deb")")
    zips+=("$(one_file "$copy/build/windows-x86/reverse-demo-*.zip")")
done
deb=${debs[0]}
zip=${zips[0]}

# Both builds' package, by name and by hash: same_bytes PACKAGE1 PACKAGE2
same_bytes() {
    local package line hashes=()
    for package in "$@"; do
        line=$(sha256sum "$package")
        echo "${line/"$work"\//}"
        hashes+=("${line%% *}")
    done
    if [ "${1##*/}" != "${2##*/}" ] || [ "${hashes[0]}" != "${hashes[1]}" ]; then
        if command -v diffoscope >/dev/null; then
            diffoscope "$@" | head -n 100 || true
        fi
        fail "the two builds differ: $*"
    fi
}
echo "== reproducible: the same bytes from both copies"
same_bytes "${debs[@]}"
same_bytes "${zips[@]}"

echo "== dated by the source: $(date -u -d "@$epoch" '+%F %T') UTC ($epoch)"
times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --utc --full-time | awk '{ print $4, $5 }' | sort -u)
[ "$times" = "$(date -u -d "@$epoch" '+%F %T')" ] || fail "file times in the .deb: $times"
unpacked=$work/unpacked
mkdir -p "$unpacked"
dpkg-deb --extract "$deb" "$unpacked/deb"
(cd "$unpacked" && cmake -E tar xf "$zip")
exe=$(one_file "$unpacked/reverse-demo-*/bin/reverse-demo.exe")
# The PE header's TimeDateStamp: 8 bytes into the header that e_lfanew (0x3c) points at.
pe_header=$(($(od -An -tu4 --endian=little -j 60 -N 4 "$exe")))
stamp=$(($(od -An -tu4 --endian=little -j $((pe_header + 8)) -N 4 "$exe")))
[ "$stamp" -eq "$epoch" ] || fail "the .exe's time stamp is $stamp"

echo "== no build path in the programs"
for program in "$unpacked/deb/usr/bin/reverse-demo" "$exe"; do
    for copy in "${copies[@]}"; do
        if grep -qaF "$copy" "$program"; then
            fail "${program#"$unpacked"/} holds $copy"
        fi
    done
done

echo "== Debian's hardening"
# Every compile command has _FORTIFY_SOURCE, and the release optimisation last.
commands=$(grep '"command":' "${copies[0]}/build/package-release/compile_commands.json")
[ -n "$commands" ] || fail "no compile commands"
while IFS= read -r command; do
    grep -q -- ' -D_FORTIFY_SOURCE=' <<<"$command" || fail "no -D_FORTIFY_SOURCE: $command"
    optimisation=$(tr ' ' '\n' <<<"$command" | grep -- '^-O' | tail -n 1)
    [ "$optimisation" = -O3 ] || fail "optimised with ${optimisation:-nothing}, not -O3: $command"
done <<<"$commands"
echo "$(wc -l <<<"$commands") compile commands with -D_FORTIFY_SOURCE, optimised with -O3"
# hardening-check's own status is left aside: it also fails on the fortified
# functions that it finds none of (the program's calls have sizes the compiler
# can prove) and on control-flow protection, which needs a C library built
# for it.
report=$(hardening-check "$unpacked/deb/usr/bin/reverse-demo" || true)
echo "$report"
for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" \
    "Immediate binding"; do
    grep -q "^ $feature: yes" <<<"$report" || fail "hardening-check: no $feature"
done

echo "== $deb"
dpkg-deb --info "$deb"
# Read whole before searching: grep -q stops at its first match, and a writer
# cut off by that would fail the pipeline under pipefail.
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for path in ./usr/bin/reverse-demo ./usr/share/man/man1/reverse-demo.1.gz \
    ./usr/share/doc/reverse-demo/README.md ./usr/share/doc/reverse-demo/copyright; do
    grep -q " $path\$" <<<"$contents" || fail "missing from the package: $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "no Depends worked out"

echo "== lintian"
tags=$(lintian --fail-on error --display-info "$deb") || { echo "$tags"; fail "lintian found errors"; }
echo "$tags"
if grep -E 'hardening-no-(relro|bindnow|pie)' <<<"$tags"; then
    fail "lintian: the program lacks hardening"
fi

# The manual page as packaged, rendered: groff must have nothing to say.
warnings=$(MANWIDTH=80 man --warnings -l "$unpacked/deb/usr/share/man/man1/reverse-demo.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "manual page: $warnings"

echo "== $zip"
listing=$(cmake -E tar tf "$zip")
echo "$listing"
for name in bin/reverse-demo.exe README.txt LICENSE.txt; do
    grep -q "/$name\$" <<<"$listing" || fail "missing from the archive: $name"
done
# In the order of their names, not in the order a file system lists them.
LC_ALL=C sort -c <<<"$listing" || fail "the archive's members are not in the order of their names"
# Address space layout randomisation and no execution of data, as the
# linker sets them by default.
characteristics=$(i686-w64-mingw32-objdump -p "$exe" | grep -A3 '^DllCharacteristics')
echo "$characteristics"
for flag in DYNAMIC_BASE NX_COMPAT; do
    grep -qw "$flag" <<<"$characteristics" || fail "the .exe lacks $flag"
done

# The machine's own reverse-demo, if any, before and after: it must not change.
machine_state() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' reverse-demo 2>/dev/null || echo "not installed"
}
state_before=$(machine_state)

echo "== installing $deb into a throwaway root"
# The throwaway root starts with this machine's package database, less any
# reverse-demo of its own, so that dpkg installs the package afresh, checks
# its Depends against the packages installed here and its files against
# theirs. Other packages' triggers are left out: none of them must run.
instroot=$work/root
admin=$instroot/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
awk -v RS= -v ORS='\n\n' '!/^Package: reverse-demo\n/' /var/lib/dpkg/status >"$admin/status"
for file in arch diversions statoverride info/format; do
    [ ! -f "/var/lib/dpkg/$file" ] || cp "/var/lib/dpkg/$file" "$admin/$file"
done
find /var/lib/dpkg/info -name '*.list' ! -name 'reverse-demo.list' ! -name 'reverse-demo:*.list' \
    -exec cp -t "$admin/info" {} +
dpkg --root="$instroot" -i "$deb"
output=$work/output
status=0
"$instroot/usr/bin/reverse-demo" </dev/null >"$output" || status=$?
size=$(stat -c %s "$output")
sha256=$(sha256sum "$output" | cut -d' ' -f1)
echo "installed /usr/bin/reverse-demo: exit status $status, $size bytes, sha256 $sha256"
if [ "$status" -ne 0 ] || [ "$size" -ne $expected_size ] || [ "$sha256" != $expected_sha256 ]; then
    fail "expected exit status 0, $expected_size bytes, sha256 $expected_sha256"
fi

echo "== removing it: nothing of it may be left"
dpkg --root="$instroot" --remove reverse-demo
if dpkg --root="$instroot" -s reverse-demo >/dev/null 2>&1; then
    fail "dpkg still knows reverse-demo after removing it: $(dpkg --root="$instroot" -s reverse-demo | grep '^Status')"
fi
left=$(find "$instroot" -path "$admin" -prune -o \( ! -type d -o -name '*reverse-demo*' \) -print)
[ -z "$left" ] || fail "left after removing the package: ${left//"$instroot"/}"

state_after=$(machine_state)
[ "$state_after" = "$state_before" ] ||
    fail "this machine's reverse-demo changed: $state_before, now $state_after"
echo "this machine's reverse-demo: $state_after, as before"

mkdir -p build/packages
cp "$deb" "$zip" build/packages/
echo "package_check: both packages built alike from two copies, hardened, installed, run and removed; in build/packages/"
