#!/usr/bin/env bash
# Runs the format check, clang-tidy, cppcheck, the fuzz seeds' check and the
# documents' check; fails on any finding.
#   tools/lint.sh            all five
#   tools/lint.sh format     only the format check (also: tidy, cppcheck, seeds,
#                            docs)
# clang-tidy and cppcheck read the compile commands of the test build
# (build/test, or $LINT_BUILD_DIR) and of the Windows build (build/windows-x86,
# or $LINT_WINDOWS_BUILD_DIR), each configured when it has none; where Wine is
# missing, the Windows build is configured without its tests, which need it.
# A check whose tool is missing names it and fails. Each check prints its time.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LINT_BUILD_DIR:-build/test}
windows_build=${LINT_WINDOWS_BUILD_DIR:-build/windows-x86}
[ $# -gt 0 ] || set -- format tidy cppcheck seeds docs
failed=()

# The project's C++ files (*.cpp, *.h) under the folders given, NUL-separated
# and sorted: those git tracks in a git checkout, and otherwise (a release
# tarball, a machine without git) those on disk, build trees left out.
cxx_files() {
    local dir patterns=()
    if command -v git >/dev/null &&
        [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
        for dir in "$@"; do patterns+=("$dir/*.cpp" "$dir/*.h"); done
        git ls-files -z -- "${patterns[@]}"
    else
        find "$@" -name build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
            LC_ALL=C sort -z
    fi
}

# Names the command $1 in one line and fails with status 2 when it is missing.
declare -A package_of=([i686-w64-mingw32-g++]=g++-mingw-w64-i686)
need() {
    if ! command -v "$1" >/dev/null; then
        echo "lint: $1 not found (Debian's ${package_of[$1]:-$1}); check not run" >&2
        return 2
    fi
}

run_format() {
    echo "== clang-format: every C++ file of src/, tests/, bench/, fuzz/ and tools/"
    need clang-format || return
    cxx_files src tests bench fuzz tools | xargs -0 clang-format --dry-run --Werror
}

# Configures preset $2 into $1 when $1 has no compile_commands.json yet.
ensure_database() {
    if [ ! -f "$1/compile_commands.json" ]; then
        echo "== configuring $1 for its compile_commands.json"
        need cmake || return
        local options=()
        if [ "$2" = windows-x86 ]; then
            need i686-w64-mingw32-g++ || return
            if ! command -v wine >/dev/null; then
                echo "lint: no wine here: the Windows build is configured without its tests," \
                    "whose sources are not analysed"
                options=(-DBUILD_TESTING=OFF)
            fi
        fi
        cmake --preset "$2" "${options[@]}" >/dev/null || return 1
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
    [ ${#files[@]} -gt 0 ] || { echo "no files to analyse" >&2; return 1; }
    # One clang-tidy per file, in parallel; each one's report printed whole.
    local logs log status=0
    logs=$(mktemp -d)
    printf '%s\0' "${files[@]}" |
        xargs -0 -P "$(nproc)" -I{} sh -c \
            'db=$1 out=$2 file=$3; shift 3
             clang-tidy -p "$db" --quiet --warnings-as-errors="*" "$@" "$file" >"$out/$(echo "$file" | tr / _).log" 2>&1' \
            _ "$database" "$logs" {} "${extra[@]}" || status=1
    for log in "$logs"/*.log; do
        [ ! -f "$log" ] || grep -v ' warnings\? generated\.$' "$log" || true
    done
    rm -rf "$logs"
    return $status
}

run_tidy() {
    echo "== clang-tidy: src/ and tests/ of the Linux build"
    need clang-tidy || return
    ensure_database "$build" test || return
    local native=() windows=() file status=0
    while IFS= read -r -d '' file; do
        case $file in
            *.h) ;;
            src/platform/windows/* | tests/windows/*) windows+=("$file") ;;
            *) native+=("$file") ;;
        esac
    done < <(cxx_files src tests)
    tidy_files "$build" -- "${native[@]}" || status=1

    # The Windows sources, parsed as the MinGW-w64 cross compiler sees them:
    # its target, and its own C++ and Windows headers. GCC's own headers
    # (include, include-fixed: stddef.h, the intrinsics) are left to clang's
    # own: they call GCC's builtins, which newer clang lacks.
    echo "== clang-tidy: src/ and tests/ of the Windows build"
    local ready=0
    need i686-w64-mingw32-g++ && ensure_database "$windows_build" windows-x86 || ready=$?
    # The Linux build's findings count before a missing tool.
    [ $ready -eq 0 ] || return $((status != 0 ? status : ready))
    local cross=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc++) dir
    local gcc_own=("$(i686-w64-mingw32-g++ -print-file-name=include)"
        "$(i686-w64-mingw32-g++ -print-file-name=include-fixed)")
    while IFS= read -r dir; do
        [ "$dir" = "${gcc_own[0]}" ] || [ "$dir" = "${gcc_own[1]}" ] ||
            cross+=("--extra-arg=-isystem$dir")
    done < <(echo | i686-w64-mingw32-g++ -E -x c++ - -v 2>&1 |
        sed -n '/#include <...> search starts here:/,/End of search list/{/^ /s/^ //p}')
    tidy_files "$windows_build" "${cross[@]}" -- "${windows[@]}" || status=1
    return $status
}

run_cppcheck() {
    echo "== cppcheck: src/"
    need cppcheck || return
    ensure_database "$build" test || return
    ensure_database "$windows_build" windows-x86 || return
    local status=0 database level=()
    # Newer cppcheck limits its analysis of a file with many branches, and says
    # so; the sources here are small enough to be analysed in full.
    if grep -q -e --check-level <<<"$(cppcheck --help)"; then
        level=(--check-level=exhaustive)
    fi
    for database in "$build" "$windows_build"; do
        cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
            --quiet --error-exitcode=1 "${level[@]}" \
            --project="$database/compile_commands.json" --file-filter='src/*' || status=1
    done
    return $status
}

run_seeds() {
    echo "== fuzz seeds: fuzz/seeds/ as tools/gen_fuzz_seeds.py writes it from the key tables"
    need python3 || return
    python3 tools/gen_fuzz_seeds.py --check
}

# The documents that show the output, against tests/expected_output.cmake:
# the two lines, the first caption as a German Windows reads its bytes, the
# size of the output on a pipe (and on Windows, where the line end is CR LF),
# its sha256 and the captions' size, which one run converts. A caption changed in src/main.cpp
# and there fails here until each document says the same.
run_docs() {
    echo "== documents: the output they show, against tests/expected_output.cmake"
    need cmake || return
    need iconv || return
    local forms size sha256
    forms=$(cmake -P tests/expected_forms.cmake) || return 1
    read -r size sha256 <<<"$forms"
    caption() { sed -n "s/^set(REVERSE_DEMO_$1 \"\(.*\)\")$/\1/p" tests/expected_output.cmake; }
    local first_caption second_caption first second
    first_caption=$(caption FIRST_CAPTION)
    second_caption=$(caption SECOND_CAPTION)
    first="$first_caption$(caption FIRST_NUMBERS)"
    second="$second_caption$(caption SECOND_NUMBERS)"
    # The lines as a terminal shows them: the last space is not seen.
    first=${first% } second=${second% }
    local captions_size german german_word groff_word
    captions_size=$(printf %s "$first_caption$second_caption" | iconv -f UTF-8 -t CP1251 | wc -c)
    # A German Windows takes the Windows-1251 bytes for Windows-1252.
    german=$(printf %s "$first_caption" | iconv -f UTF-8 -t CP1251 | iconv -f CP1252 -t UTF-8)
    german_word=${german%% *}
    # groff's escapes, \[u00C8]: the word in UTF-16, four hex digits a letter.
    groff_word=$(printf %s "$german_word" | iconv -f UTF-8 -t UTF-16BE | od -An -v -tx1 |
        tr -d ' \n' | fold -w4 | while read -r code || [ -n "$code" ]; do printf '\\[u%04X]' "0x$code"; done)
    # FILE and the texts it must have, one a line.
    local -A wanted=(
        [README.md]="$first
$second
${german% }"
        [doc/reverse-demo.1]="$size bytes in all.
$((size + 1)) bytes, the Linux build's $size with CR LF
Check the $size bytes:
.B $groff_word"
        [CONTRIBUTING.md]="the $size bytes (sha256
\`$sha256\`
the Linux build's $size"
        [doc/performance.md]="the same $size bytes
both captions, $captions_size bytes
| $captions_size (one run) |"
    )
    local file text status=0
    for file in README.md doc/reverse-demo.1 CONTRIBUTING.md doc/performance.md; do
        while IFS= read -r text; do
            if ! grep -qF -- "$text" "$file"; then
                echo "$file: does not show the output as tests/expected_output.cmake has it:" \
                    "no '$text'"
                status=1
            fi
        done <<<"${wanted[$file]}"
    done
    return $status
}

# Status 2 from a check: a tool it needs is missing.
not_run=()
tally() {
    case $2 in
        0) ;;
        2) not_run+=("$1") ;;
        *) failed+=("$1") ;;
    esac
}

for check in "$@"; do
    start=$SECONDS
    case $check in
        format) run_format; tally clang-format $? ;;
        tidy) run_tidy; tally clang-tidy $? ;;
        cppcheck) run_cppcheck; tally cppcheck $? ;;
        seeds) run_seeds; tally seeds $? ;;
        docs) run_docs; tally docs $? ;;
        *) echo "unknown check: $check (format, tidy, cppcheck, seeds, docs)" >&2; exit 2 ;;
    esac
    echo "== $check: $((SECONDS - start)) s"
done

[ ${#not_run[@]} -eq 0 ] || echo "lint: not run for a missing tool: ${not_run[*]}" >&2
[ ${#failed[@]} -eq 0 ] || echo "lint: findings from ${failed[*]}" >&2
[ ${#failed[@]} -eq 0 ] && [ ${#not_run[@]} -eq 0 ] || exit 1
echo "lint: no findings"
