#!/usr/bin/env bash
# shut-folders.sh make|open DIR
# Terminal folders for the Wine tests that refuse every writer, root included, as Program Files
# refuses a trader: Wine runs as root here, whom permission bits do not stop, but an immutable
# folder (chattr +i) makes Wine answer "access denied" like Windows does.
#   DIR/folder/experts                          nothing can be made in it: experts\logs cannot be made
#   DIR/file/experts/logs/QvMT4Connector        the log folder is there, but no file can be made in it
# Where the file system or the process cannot set the flag, DIR/unsupported says why and the tests
# that need these folders skip. "open" clears the flag and removes DIR (a build folder that a killed
# run left behind is cleared by the next "make" too).
set -euo pipefail
action=$1 dir=$2
case "$action" in
  open)
    if [ -d "$dir" ]; then
      chattr -R -i "$dir" 2>/dev/null || true
      rm -rf "$dir"
    fi
    ;;
  make)
    bash "$0" open "$dir"
    mkdir -p "$dir/folder/experts" "$dir/file/experts/logs/QvMT4Connector"
    if ! chattr +i "$dir/folder/experts" "$dir/file/experts/logs/QvMT4Connector" 2>"$dir/unsupported"; then
      echo "shut-folders: chattr +i failed: $(cat "$dir/unsupported")"
    elif touch "$dir/folder/experts/probe" 2>/dev/null; then
      rm -f "$dir/folder/experts/probe"
      echo "an immutable folder still takes new files here" >"$dir/unsupported"
    else
      rm -f "$dir/unsupported"
    fi
    ;;
  *) echo "usage: shut-folders.sh make|open DIR" >&2; exit 2 ;;
esac
