#!/usr/bin/env bash
# Runs the format check, clang-tidy and cppcheck; fails on any finding.
#   tools/lint.sh            all three
#   tools/lint.sh format     only the format check (also: tidy, cppcheck)
# clang-tidy and cppcheck read the compile commands of the test build
# (build/test, or $LINT_BUILD_DIR), which is configured when it has none.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LINT_BUILD_DIR:-build/test}
[ $# -gt 0 ] || set -- format tidy cppcheck
failed=()

run_format() {
    echo "== clang-format: every C++ file tracked by git"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

ensure_database() {
    if [ ! -f "$build/compile_commands.json" ]; then
        echo "== configuring $build for its compile_commands.json"
        if [ "$build" = build/test ]; then
            cmake --preset test >/dev/null || return 1
        else
            echo "no $build/compile_commands.json" >&2
            return 1
        fi
    fi
}

run_tidy() {
    echo "== clang-tidy: src/ and tests/"
    ensure_database || return 1
    local files=() file
    while IFS= read -r -d '' file; do
        if grep -qF "\"file\": \"$root/$file\"" "$build/compile_commands.json"; then
            files+=("$file")
        else
            echo "not in $build/compile_commands.json, not analysed: $file"
        fi
    done < <(git ls-files -z 'src/*.cpp' 'tests/*.cpp')
    # One clang-tidy per file, in parallel; each one's report printed whole.
    local logs status=0
    logs=$(mktemp -d)
    printf '%s\0' "${files[@]}" |
        xargs -0 -P "$(nproc)" -I{} sh -c \
            'clang-tidy -p "$1" --quiet --warnings-as-errors="*" "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1' \
            _ "$build" {} "$logs" || status=1
    cat "$logs"/*.log | grep -v ' warnings\? generated\.$' || true
    rm -rf "$logs"
    return $status
}

run_cppcheck() {
    echo "== cppcheck: src/"
    ensure_database || return 1
    cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
        --quiet --error-exitcode=1 \
        --project="$build/compile_commands.json" --file-filter='src/*'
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
