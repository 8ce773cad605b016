# Sourced by the package tests: the check that installed documentation travels with its links.
# The relative links of the Markdown files of a tree that lead to no file of that tree, one a line:
# FILE: TARGET.
dead_links() {
  local md target
  while IFS= read -r md; do
    while IFS= read -r target; do
      target=${target%%#*}
      [ -z "$target" ] && continue
      [ -e "$(dirname "$md")/$target" ] || echo "${md#"$1"/}: $target"
    done < <(grep -oE '\]\([^)[:space:]]+\)' "$md" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:')
  done < <(find "$1" -name '*.md')
}
