#!/usr/bin/env bash
# Builds both packages and checks them: the Debian package with lintian and
# by installing it (dpkg -i, so run as root) and running the installed
# program; the Windows .zip by its contents. The package is removed again,
# also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# The 106 bytes written to a pipe (see README).
expected_size=106
expected_sha256=0546d54d94bdb597d1fbcb3c619e012989078ab1eb8329a527ead774275fb34f

if [ "$(id -u)" -ne 0 ]; then
    echo "package_check: installs a package, run it as root" >&2
    exit 1
fi
if dpkg -s reverse-demo >/dev/null 2>&1; then
    echo "package_check: reverse-demo is installed already; not touching it" >&2
    exit 1
fi

echo "== building the packages"
rm -f build/package-release/*.deb build/windows-x86/*.zip
cmake --workflow --preset package-release
cmake --workflow --preset package-windows-x86
debs=(build/package-release/reverse-demo_*.deb)
zips=(build/windows-x86/reverse-demo-*.zip)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one .deb: ${debs[*]}" >&2; exit 1; }
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "expected one .zip: ${zips[*]}" >&2; exit 1; }
deb=${debs[0]}
zip=${zips[0]}

echo "== $deb"
dpkg-deb --info "$deb"
# Read whole before searching: grep -q stops at its first match, and a writer
# cut off by that would fail the pipeline under pipefail.
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for path in ./usr/bin/reverse-demo ./usr/share/man/man1/reverse-demo.1.gz \
    ./usr/share/doc/reverse-demo/README.md ./usr/share/doc/reverse-demo/copyright; do
    grep -q " $path\$" <<<"$contents" || { echo "missing from the package: $path" >&2; exit 1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libc6' <<<"$depends" || { echo "no Depends worked out" >&2; exit 1; }

echo "== lintian"
lintian --fail-on error --display-info "$deb"

# The manual page as packaged, rendered: groff must have nothing to say.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
warnings=$(MANWIDTH=80 man --warnings -l "$unpacked/usr/share/man/man1/reverse-demo.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "manual page: $warnings" >&2; exit 1; }

echo "== $zip"
listing=$(cmake -E tar tf "$zip")
echo "$listing"
for name in bin/reverse-demo.exe README.txt LICENSE.txt; do
    grep -q "/$name\$" <<<"$listing" || { echo "missing from the archive: $name" >&2; exit 1; }
done

echo "== installing $deb"
trap 'rm -rf "$unpacked"; echo "== removing the package"; dpkg --purge reverse-demo' EXIT
dpkg -i "$deb"
output=$(mktemp)
trap 'rm -rf "$unpacked" "$output"; echo "== removing the package"; dpkg --purge reverse-demo' EXIT
status=0
/usr/bin/reverse-demo </dev/null >"$output" || status=$?
size=$(stat -c %s "$output")
sha256=$(sha256sum "$output" | cut -d' ' -f1)
echo "installed /usr/bin/reverse-demo: exit status $status, $size bytes, sha256 $sha256"
if [ "$status" -ne 0 ] || [ "$size" -ne $expected_size ] || [ "$sha256" != $expected_sha256 ]; then
    echo "expected exit status 0, $expected_size bytes, sha256 $expected_sha256" >&2
    exit 1
fi
echo "package_check: both packages built, the Debian package installs and runs"
