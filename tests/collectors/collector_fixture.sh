#!/bin/sh
# The rsyslogd shared by the collector tests of a build (a ctest fixture):
#   collector_fixture.sh start DIR FIXTURE_PROGRAM
#   collector_fixture.sh stop DIR
# start: a fresh DIR, then the fixture program (rsyslog_fixture.cpp) writes
# the configuration, starts rsyslogd -n -f DIR/rsyslog.conf -i DIR/rsyslogd.pid
# on free loopback ports and writes them to DIR/collector.txt.
# stop: ends that rsyslogd by its pid, then removes DIR.
set -eu
mode=$1
dir=$2
case "$mode" in
start)
  rm -rf "$dir"
  mkdir -p "$dir"
  exec "$3" "$dir" </dev/null
  ;;
stop)
  if [ -f "$dir/rsyslogd.pid" ]; then
    pid=$(cat "$dir/rsyslogd.pid")
    # Running, and no zombie (an orphan is reaped by whoever adopted it).
    alive() {
      state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$pid/stat" 2>/dev/null || true)
      [ -n "$state" ] && [ "$state" != Z ]
    }
    kill "$pid" 2>/dev/null || true
    # Not our child: wait for it to be gone, at most 10 s, then end it.
    n=0
    while alive && [ $n -lt 100 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    if alive; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start DIR FIXTURE_PROGRAM | stop DIR" >&2
  exit 2
  ;;
esac
