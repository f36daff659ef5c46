#!/usr/bin/env bash
# What ships beside the tool: --version, the bash completion and the manual
# page, each checked against the tool's own help.
#
#   shipping_test.sh TOOL COMPLETION MANPAGE VERSION
set -u  # no pipefail: grep -q ends a pipe early and its writer gets SIGPIPE
tool=$1 completion=$2 man_page=$3 version=$4
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

out=$("$tool" --version) || fail "--version exits with $?"
[ "$out" = "koshadow $version" ] || fail "--version printed '$out'"

# The commands and a command's options, as the help lists them.
commands=$("$tool" --help | awk '/^[A-Z][A-Za-z ]*:$/ {s = $0; next} s == "Subcommands:" && /^  +[a-z]/ {print $1}')
[ -n "$commands" ] || fail "no commands in the help"
first=$(printf '%s\n' "$commands" | head -1)

# Completion: the commands after the tool's name, a prefix narrowed down,
# a command's options after a dash, file names elsewhere.
# shellcheck source=/dev/null
source "$completion"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _koshadow
  printf '%s\n' "${COMPREPLY[@]}"
}
got=$(complete_words "$tool" "")
[ "$got" = "$commands" ] || fail "completion offers '$got' for a command, the help lists '$commands'"
got=$(complete_words "$tool" "${first:0:2}")
printf '%s\n' "$got" | grep -qxF "$first" || fail "completion of '${first:0:2}' lacks $first: $got"
printf '%s\n' "$got" | grep -qv "^${first:0:2}" && fail "completion of '${first:0:2}' offers $got"
got=$(complete_words "$tool" "$first" --)
for opt in $("$tool" "$first" --help | sed -nE 's/^ +(-[^ ]+).*/\1/p' | tr ',' '\n' | grep '^--'); do
  printf '%s\n' "$got" | grep -qxF -- "$opt" || fail "completion of '$first --' lacks $opt"
done
got=$(complete_words "$tool" "$first" image)
[ -z "$got" ] || fail "completion of an image name offers words: $got"
# The values of the options that take a fixed list, each one the help names.
help=$("$tool" make --help)
for opt in --type --format --mask --preset --engine --filter; do
  got=$(complete_words "$tool" make "$opt" "")
  [ -n "$got" ] || fail "completion of make $opt offers no values"
  for v in $got; do
    printf '%s\n' "$help" | grep -qw -- "$v" || fail "completion of make $opt offers $v, which make's help does not name"
  done
done
got=$(complete_words "$tool" make --mask l)
[ "$got" = "luma" ] || fail "completion of make --mask l offers '$got'"

# The manual page: a section for every command, which formats without
# warnings where groff is at hand.
page=$(gzip -dc "$man_page") || fail "$man_page is not gzip data"
printf '%s\n' "$page" | head -1 | grep -q "^\.TH KOSHADOW 1 .*koshadow $version" || fail "the page's title line: $(printf '%s\n' "$page" | head -1)"
for c in $commands; do
  printf '%s\n' "$page" | grep -qxF ".SS $c" || fail "the manual page has no section for $c"
  printf '%s\n' "$page" | sed 's/\\-/-/g' | grep -qxF "$("$tool" "$c" --help | head -1)" ||
    fail "the manual page lacks the description of $c"
done
if command -v groff >/dev/null; then
  warnings=$(printf '%s\n' "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi

[ "$failures" -eq 0 ] && echo "shipping: ok"
exit $((failures != 0))
