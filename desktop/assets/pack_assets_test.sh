#!/usr/bin/env bash
# The packing tool against the outside tools: the same output on every run, every entry a
# Brotli stream `brotli -d` turns back into its source, and script hashes that openssl agrees
# with, sorted, inline scripts included.
#   pack_assets_test.sh <pack_assets> <source directory of desktop/assets> <scratch directory>
set -euo pipefail
tool=$1 src=$2 work=$3
rm -rf "$work"; mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

inputs=("$src/placeholder" "$src/testdata/site")
"$tool" "$work/a.cpp" table "${inputs[@]}" --dump "$work/dump" > "$work/out.txt"
"$tool" "$work/b.cpp" table "${inputs[@]}" > /dev/null
cmp "$work/a.cpp" "$work/b.cpp" || fail "two runs differ"
grep -Eq '^packed total: [0-9]+ bytes$' "$work/out.txt" || fail "no packed total: $(cat "$work/out.txt")"

# Every entry decodes to its source (a later input directory wins).
declare -A source
for dir in "${inputs[@]}"; do
  while IFS= read -r -d '' f; do source["${f#"$dir"/}"]=$f; done < <(find "$dir" -type f -print0)
done
count=0
for rel in "${!source[@]}"; do
  brotli -d -c "$work/dump/$rel.br" | cmp - "${source[$rel]}" || fail "$rel does not decode to its source"
  count=$((count + 1))
done
[ "$(find "$work/dump" -name '*.br' | wc -l)" -eq "$count" ] || fail "entry count"

# Script hashes: every .js file, as openssl computes them, in ascending byte order.
expected=$(for rel in "${!source[@]}"; do
  [[ $rel == *.js ]] || continue
  echo "'sha256-$(openssl dgst -sha256 -binary "${source[$rel]}" | base64)'"
done | LC_ALL=C sort)
[ "$expected" = "$(cat "$work/dump/hashes.txt")" ] || fail "global hashes differ"

# Inline scripts of a page get their hashes; a script with src does not.
"$tool" "$work/inline.cpp" table "$src/testdata/inline" > /dev/null
for text in 'alert(1)' $'\nlet x = 1;\n' 'b()'; do
  h="'sha256-$(printf '%s' "$text" | openssl dgst -sha256 -binary | base64)'"
  grep -qF "\"$h\"" "$work/inline.cpp" || fail "inline script hash $h missing"
done
[ "$(grep -o "'sha256-[^']*'" "$work/inline.cpp" | wc -l)" -eq 3 ] || fail "inline hashes: expected 3"
echo "pack_assets: $count entries verified"
