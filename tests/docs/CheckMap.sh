#!/usr/bin/env bash
# The map names only what exists: every backquoted path of ARCHITECTURE.md
# (a word with a folder, or a file name with an extension) must be in the tree.
# Usage: CheckMap.sh SOURCE_DIR
set -euo pipefail
top="${1:?source folder}"
map="$top/ARCHITECTURE.md"
[ -f "$map" ] || { echo "no map: $map" >&2; exit 1; }

missing=0
checked=0
while IFS= read -r word; do
    word="${word%:}"
    case "$word" in
        /*|*' '*|*'*'*|*'<'*|'') continue ;;  # device paths, patterns, phrases
    esac
    if [[ "$word" == */* ]]; then
        [ -e "$top/${word%/}" ] || { echo "named in the map but missing: $word"; missing=$((missing + 1)); }
        checked=$((checked + 1))
    elif [[ "$word" =~ ^[A-Za-z0-9_.-]+\.(h|cpp|sh|md|1|py|rc|cmake)$ ]]; then
        [ -n "$(find "$top/src" "$top/tests" "$top/sim" "$top/bench" "$top/fuzz" "$top/packaging" \
                 -name "$word" -print -quit 2>/dev/null)" ] ||
            { echo "named in the map but missing: $word"; missing=$((missing + 1)); }
        checked=$((checked + 1))
    fi
done < <(grep -o '`[^`]*`' "$map" | tr -d '`')

# And the other way: every folder of the sources has its line.
while IFS= read -r dir; do
    grep -q "\`${dir}/\`" "$map" || { echo "folder not on the map: $dir/"; missing=$((missing + 1)); }
done < <(cd "$top" && { find src -type d -not -path 'src/res/pictures';
                        find tests -maxdepth 1 -type d;
                        printf '%s\n' sim bench fuzz packaging scripts cmake; } | sort)

echo "map: $checked paths checked, $missing missing"
[ "$checked" -gt 20 ] || { echo "map: too few paths found; is the map's format still read right?"; exit 1; }
[ "$missing" -eq 0 ]
