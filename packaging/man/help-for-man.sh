#!/usr/bin/env bash
# help2man runs this in place of the program that KXT_MAN_PROGRAM names, so that
# the man page is made of the program's own texts and follows its options:
#   --version  the first line of the program's --version (name and version);
#   --help     the program's --help; then, when it has commands, a "Commands"
#              section of every command's own --help ("rd update" too); then the
#              firmware images that the rest of its --version lists, and the
#              exit statuses that end its --help.
set -euo pipefail
program=${KXT_MAN_PROGRAM:?KXT_MAN_PROGRAM must name the program to describe}
name=$(basename "$program")

# The command names listed under "Subcommands:" in a help text.
subcommands() { sed -n '/^Subcommands:$/,/^$/s/^  \([^ -][^ ]*\) .*/\1/p'; }

# One command as a sub-section titled by its usage ("kxtfw rd [OPTIONS] SUBCOMMAND:"):
# its description indented under the title, then its options and positionals
# without the group titles, the help option or the list of its own commands,
# each of which follows as a sub-section of its own.
describe_command() {
  local help sub
  help=$("$program" "$@" --help)
  sed -n "s|^Usage: [^ ]*\(.*\)|$name\1:|p" <<<"$help"
  sed -n '/^Usage:/q; s/ *$//; s/^/ /p' <<<"$help"
  sed -e '1,/^Usage:/d' -e '/^Subcommands:$/,/^$/d' -e '/^[A-Z][A-Za-z ]*:$/d' \
    -e '/^  -h,--help /d' -e '/^$/d' <<<"$help"
  echo
  for sub in $(subcommands <<<"$help"); do
    describe_command "$@" "$sub"
  done
}

version=$("$program" --version)
case "${1:-}" in
--version)
  head -n 1 <<<"$version"
  ;;
--help)
  help=$("$program" --help)
  # The exit statuses that end the program's help make a section of their own.
  printf '%s\n\n' "$(sed '/^Exit status:$/,$d' <<<"$help")"
  commands=$(subcommands <<<"$help")
  if [ -n "$commands" ]; then
    printf '*Commands*\n'
    for command in $commands; do
      describe_command "$command"
    done
  fi
  printf '*Firmware images*\n%s\n' "$(tail -n +2 <<<"$version")"
  statuses=$(sed -n '/^Exit status:$/,$p' <<<"$help" | tail -n +2)
  if [ -n "$statuses" ]; then
    printf '\n*Exit status*\n%s\n' "$statuses"
  fi
  ;;
*)
  echo "usage: KXT_MAN_PROGRAM=PROGRAM $0 --help|--version" >&2
  exit 2
  ;;
esac
