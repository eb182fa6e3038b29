#!/usr/bin/env bash
# Runs the format check, clang-tidy and cppcheck; fails on any finding.
#   tools/lint.sh            all three
#   tools/lint.sh format     only the format check (also: tidy, cppcheck)
# clang-tidy and cppcheck read the compile commands of the test build
# (build/test, or $LINT_BUILD_DIR) and of the Windows build (build/windows-x86,
# or $LINT_WINDOWS_BUILD_DIR), each configured when it has none.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LINT_BUILD_DIR:-build/test}
windows_build=${LINT_WINDOWS_BUILD_DIR:-build/windows-x86}
[ $# -gt 0 ] || set -- format tidy cppcheck
failed=()

run_format() {
    echo "== clang-format: every C++ file tracked by git"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

# Configures preset $2 into $1 when $1 has no compile_commands.json yet.
ensure_database() {
    if [ ! -f "$1/compile_commands.json" ]; then
        echo "== configuring $1 for its compile_commands.json"
        cmake --preset "$2" >/dev/null || return 1
    fi
}

# clang-tidy on the files of $1's compile database among those given after
# the extra arguments: tidy_files BUILD [--extra-arg=...]... -- FILE...
tidy_files() {
    local database=$1 extra=() files=() file
    shift
    while [ "$1" != -- ]; do extra+=("$1"); shift; done
    shift
    for file in "$@"; do
        if grep -qF "\"file\": \"$root/$file\"" "$database/compile_commands.json"; then
            files+=("$file")
        else
            echo "not in $database/compile_commands.json, not analysed: $file"
        fi
    done
    # One clang-tidy per file, in parallel; each one's report printed whole.
    local logs status=0
    logs=$(mktemp -d)
    printf '%s\0' "${files[@]}" |
        xargs -0 -P "$(nproc)" -I{} sh -c \
            'db=$1 out=$2 file=$3; shift 3
             clang-tidy -p "$db" --quiet --warnings-as-errors="*" "$@" "$file" >"$out/$(echo "$file" | tr / _).log" 2>&1' \
            _ "$database" "$logs" {} "${extra[@]}" || status=1
    cat "$logs"/*.log | grep -v ' warnings\? generated\.$' || true
    rm -rf "$logs"
    return $status
}

run_tidy() {
    echo "== clang-tidy: src/ and tests/ of the Linux build"
    ensure_database "$build" test || return 1
    local native=() windows=() file status=0
    while IFS= read -r -d '' file; do
        case $file in
            src/platform/windows/* | tests/windows/*) windows+=("$file") ;;
            *) native+=("$file") ;;
        esac
    done < <(git ls-files -z 'src/*.cpp' 'tests/*.cpp')
    tidy_files "$build" -- "${native[@]}" || status=1

    # The Windows sources, parsed as the MinGW-w64 cross compiler sees them:
    # its target, and its own C++ and Windows headers.
    echo "== clang-tidy: src/ and tests/ of the Windows build"
    ensure_database "$windows_build" windows-x86 || return 1
    local cross=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc++) dir
    while IFS= read -r dir; do
        cross+=("--extra-arg=-isystem$dir")
    done < <(echo | i686-w64-mingw32-g++ -E -x c++ - -v 2>&1 |
        sed -n '/#include <...> search starts here:/,/End of search list/{/^ /s/^ //p}')
    tidy_files "$windows_build" "${cross[@]}" -- "${windows[@]}" || status=1
    return $status
}

run_cppcheck() {
    echo "== cppcheck: src/"
    ensure_database "$build" test || return 1
    ensure_database "$windows_build" windows-x86 || return 1
    local status=0 database
    for database in "$build" "$windows_build"; do
        cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
            --quiet --error-exitcode=1 \
            --project="$database/compile_commands.json" --file-filter='src/*' || status=1
    done
    return $status
}

for check in "$@"; do
    case $check in
        format) run_format || failed+=(clang-format) ;;
        tidy) run_tidy || failed+=(clang-tidy) ;;
        cppcheck) run_cppcheck || failed+=(cppcheck) ;;
        *) echo "unknown check: $check (format, tidy, cppcheck)" >&2; exit 2 ;;
    esac
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "lint: findings from ${failed[*]}" >&2
    exit 1
fi
echo "lint: no findings"
