#!/usr/bin/env bash
# Checks that each layer of the library (a folder of logging/) includes only
# the layers it may use, as the table "layer | may use" of
# docs/architecture.md says, and that the public headers include nothing but
# each other. The table is read from the document itself, so the two cannot
# drift apart. Exits 1 and names each include that breaks a rule.
#
#   scripts/layer-check.sh [--table] [--objects DIR [--nm NM]] [ROOT]
#
# --table also prints, as a Markdown table, how many #include "..." lines of
# each folder name each folder. --objects checks the built library as well:
# DIR holds its object files in the folders of their sources (a CMake
# build's logging/CMakeFiles/uled.dir), and no object may refer to a symbol
# that only a layer it may not use defines (a global declared in one layer
# and defined in another breaks the layers as surely as an include). ROOT is
# the source tree (default: this script's tree).
set -euo pipefail

table=0
objects=
nm=nm
while [ $# -gt 0 ]; do
  case $1 in
    --table) table=1; shift ;;
    --objects) objects=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    *) break ;;
  esac
done
root=${1:-"$(dirname "$0")/.."}
doc=$root/docs/architecture.md
lib=$root/logging
[ -f "$doc" ] || { echo "layer-check: no $doc" >&2; exit 2; }
[ -d "$lib" ] || { echo "layer-check: no $lib" >&2; exit 2; }

# The rules: one line per layer, "LAYER USED...", from the table's rows in
# their order. "everything below" stands for the layers of the rows above,
# "everything" for every layer.
rules=$(awk '
  /^\| layer \| may use \|/ { in_table = 1; next }
  in_table && /^\|---/ { next }
  in_table && !/^\|/ { exit }
  in_table {
    split($0, cell, "|")
    layer = cell[2]; uses = cell[3]
    gsub(/[ `\/]/, "", layer)
    line = layer
    if (uses ~ /everything below/) {
      for (i = 1; i <= n; ++i) line = line " " order[i]
    } else if (uses ~ /everything/) {
      line = line " *"
    }
    # Every `name/` in the cell: a layer (a sub-folder counts as its layer).
    rest = uses
    while (match(rest, /`[a-z_]+\//)) {
      line = line " " substr(rest, RSTART + 1, RLENGTH - 2)
      rest = substr(rest, RSTART + RLENGTH)
    }
    order[++n] = layer
    print line
  }' "$doc")
[ -n "$rules" ] || { echo "layer-check: no \"layer | may use\" table in $doc" >&2; exit 2; }

declare -A allowed
layers=()
while read -r layer uses; do
  layers+=("$layer")
  allowed[$layer]=" $layer $uses "
done <<<"$rules"

# Every layer folder of logging/ must have a row.
failed=0
for dir in "$lib"/*/; do
  name=$(basename "$dir")
  [ "$name" = include ] && continue
  if [ -z "${allowed[$name]+x}" ]; then
    echo "layer-check: logging/$name/ has no row in the table of $doc" >&2
    failed=1
  fi
done

declare -A count
# Each quoted include of each source: "FILE:LINE:TARGET".
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  [[ ${rest#*:} =~ \"([^\"]*)\" ]] && target=${BASH_REMATCH[1]}
  rel=${file#"$lib"/}
  from=${rel%%/*}
  if [ "$from" = include ]; then
    # A public header is installed alone: it may include its siblings only.
    if [[ "$target" == */* ]]; then
      echo "layer-check: logging/$rel:$line: a public header includes \"$target\"" >&2
      failed=1
    fi
    continue
  fi
  to=${target%%/*}
  if [ "$to" = "$target" ]; then
    echo "layer-check: logging/$rel:$line: \"$target\" names no folder" >&2
    failed=1
    continue
  fi
  count[$from/$to]=$((${count[$from/$to]:-0} + 1))
  rule=${allowed[$from]:-}
  if [[ "$rule" != *" * "* && "$rule" != *" $to "* ]]; then
    echo "layer-check: logging/$rel:$line: $from/ includes \"$target\", and $from/ may not use $to/" >&2
    failed=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$lib" --include='*.h' --include='*.cpp' | sort)

# Each object's references to symbols that another folder's object defines.
if [ -n "$objects" ]; then
  [ -d "$objects" ] || { echo "layer-check: no $objects" >&2; exit 2; }
  mapfile -t object_files < <(cd "$objects" && find . -name '*.o' -o -name '*.obj' | sed 's#^\./##' | sort)
  [ ${#object_files[@]} -gt 0 ] || { echo "layer-check: no object files under $objects" >&2; exit 2; }
  rule_lines=$(for layer in "${layers[@]}"; do echo "$layer ${allowed[$layer]}"; done)
  # One pass over every object's symbols: each strong definition (the inline
  # functions and templates that many objects carry are weak, and belong to
  # none of them) names its folder; each reference to one that a folder may
  # not use is a line "OBJECT SYMBOL FOLDER".
  symbols=$(cd "$objects" && "$nm" -A -P "${object_files[@]}")
  while read -r obj sym to; do
    name=$(c++filt "$sym" 2>/dev/null || echo "$sym")
    echo "layer-check: logging/${obj%.o}: refers to $name, defined in $to/, which ${obj%%/*}/ may not use" >&2
    failed=1
  done < <(awk -v rules="$rule_lines" '
    BEGIN {
      n = split(rules, line, "\n")
      for (i = 1; i <= n; ++i) {
        m = split(line[i], word, " ")
        for (j = 2; j <= m; ++j) ok[word[1], word[j]] = 1
      }
    }
    {
      file = $1; sub(/:$/, "", file)
      folder = file; sub(/\/.*/, "", folder)
      if ($3 ~ /^[TDBR]$/) defined[$2] = folder
      else if ($3 == "U") refs[++r] = file SUBSEP $2
    }
    END {
      for (i = 1; i <= r; ++i) {
        split(refs[i], part, SUBSEP)
        from = part[1]; sub(/\/.*/, "", from)
        to = defined[part[2]]
        if (to != "" && !ok[from, to] && !ok[from, "*"]) print part[1], part[2], to
      }
    }' <<<"$symbols")
fi

if [ "$table" = 1 ]; then
  printf '| includes → |'
  for to in "${layers[@]}"; do printf ' %s |' "$to"; done
  printf '\n|---|'
  for _ in "${layers[@]}"; do printf -- '---:|'; done
  printf '\n'
  for from in "${layers[@]}"; do
    printf '| **%s** |' "$from"
    for to in "${layers[@]}"; do printf ' %s |' "${count[$from/$to]:-}"; done
    printf '\n'
  done
fi

if [ "$failed" != 0 ]; then
  echo "layer-check: includes or references that break the layers (docs/architecture.md)" >&2
  exit 1
fi
echo "layer-check: every include of logging/${objects:+ and every reference of its objects} keeps to the layers" \
  "of docs/architecture.md"
