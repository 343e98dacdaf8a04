#!/usr/bin/env bash
# Start-up figures: time of `shot --at 0` from process start to the PNG written, peak resident memory
# of shot and play, and play's window-and-context and context-to-first-frame times (from
# `play --startup-times`). Medians of RUNS runs on one core (timings on a shared machine are noisy).
#
# Usage: bench/first-frame.sh [BINARY]   (default: build/release/hourglass-road)
# Environment: RUNS (default 7), CORE (default 6), DISPLAY_NUMBER for the Xvfb it starts when DISPLAY is
# unset (default 77). Warm figures: one untimed run first fills the font cache and Mesa's shader cache.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${1:-build/release/hourglass-road}
runs=${RUNS:-7}
core=${CORE:-6}
work=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -n | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : "n/a")}'; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Milliseconds from the exec of the game to the rename that puts the PNG in place (strace timestamps only
# those two calls); without strace, to the end of the process.
shot_ms() { # SIZE
  if command -v strace >/dev/null; then
    strace -f --seccomp-bpf -e trace=execve,rename -ttt -o "$work/strace" taskset -c "$core" "$binary" \
      shot --at 0 --size "$1" --out "$work/shot.png" --data-dir "$work/data" >/dev/null 2>&1
    awk '/execve\(/ {s = $2} /rename\(.*shot\.png/ {r = $2} END {printf "%.0f\n", (r - s) * 1000}' \
      "$work/strace"
    return
  fi
  local start end
  start=$(now_ms)
  taskset -c "$core" "$binary" shot --at 0 --size "$1" --out "$work/shot.png" --data-dir "$work/data" \
    >/dev/null 2>&1
  end=$(now_ms)
  echo $((end - start))
}

peak_kb() { # COMMAND...
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  tail -1 "$work/time"
}

for size in 270x480 1080x1920; do
  shot_ms "$size" >/dev/null # warm
  ms=$(for _ in $(seq "$runs"); do shot_ms "$size"; done | median)
  rss=$(peak_kb "$binary" shot --at 0 --size "$size" --out "$work/shot.png" --data-dir "$work/data")
  echo "shot --at 0 --size $size: ${ms} ms to the PNG written (median of $runs), peak RSS $((rss / 1024)) MB"
done

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=":${DISPLAY_NUMBER:-77}"
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
fi
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw"

# One launch of play: its --startup-times line, then it is closed (SIGTERM ends SDL's loop cleanly).
play_once() { # extra command prefix...
  rm -f "$work/play.out"
  "$@" taskset -c "$core" "$binary" play --data-dir "$work/data" --size 540x960 --startup-times \
    >"$work/play.out" 2>/dev/null &
  local pid=$!
  for _ in $(seq 200); do
    [ -s "$work/play.out" ] && break
    sleep 0.05
  done
  sleep "${PLAY_SECONDS:-0}"
  # Under /usr/bin/time the game is its child: end the game, and time reports.
  local game
  game=$(pgrep -P "$pid" | head -1 || true)
  kill -TERM "${game:-$pid}" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  cat "$work/play.out"
}

play_once >/dev/null # warm
: >"$work/times"
for _ in $(seq "$runs"); do play_once >>"$work/times"; done
window=$(grep -o '"windowMs":[0-9]*' "$work/times" | cut -d: -f2 | median)
first=$(grep -o '"firstFrameMs":[0-9]*' "$work/times" | cut -d: -f2 | median)
PLAY_SECONDS=3 play_once /usr/bin/time -f "%M" -o "$work/time" >/dev/null
rss=$(tail -1 "$work/time")
echo "play --size 540x960: window and GL context ${window} ms, context to first frame ${first} ms" \
  "(medians of $runs), peak RSS over 3 s $((rss / 1024)) MB"
