#!/bin/sh
# Starts two background jobs, the second ignoring SIGTERM, writes their pids to the file named
# by its argument and ends; on its exit it signals its whole process group, as scripts clean up
# their jobs. The second job outlives that.
trap 'kill 0' EXIT
sleep 600 &
echo "$!" > "$1.part"
(trap '' TERM; exec sleep 600) &
echo "$!" >> "$1.part"
mv "$1.part" "$1"
