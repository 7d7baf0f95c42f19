#!/bin/sh
# Starts Veldrun from its program directory, P/lib/veldrun beside this
# launcher's P/bin. The program reads veldrun.ini there and saves each map
# it downloads there too, so where the directory is not writable (an
# install for all users) each user runs a program directory of their own,
# ${XDG_DATA_HOME:-~/.local/share}/veldrun: the program and the legends
# follow the install, veldrun.ini is copied once and is then the user's to
# edit.
set -e
here=$(dirname "$(readlink -f "$0")")
dir=$(readlink -f "$here/../lib/veldrun")
if [ -w "$dir" ]; then
  exec "$dir/veldrun" "$@"
fi
own=${XDG_DATA_HOME:-$HOME/.local/share}/veldrun
mkdir -p "$own"
for f in "$dir/veldrun" "$dir"/han_*.gif; do
  if [ -f "$f" ] && ! cmp -s "$f" "$own/${f##*/}"; then
    cp -f "$f" "$own/"
  fi
done
if [ ! -e "$own/veldrun.ini" ]; then
  cp "$dir/veldrun.ini" "$own/veldrun.ini"
fi
exec "$own/veldrun" "$@"
