#!/bin/sh
# Runs a compile command with -fsyntax-only: the file is parsed and checked, and no object is
# made. An empty file is left where the object was asked for, so the build counts the step as
# done and runs it again only when the file or a header it includes changes (its dependency
# file is still written).
out=
prev=
for arg; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit
[ -n "$out" ] && : >"$out"
