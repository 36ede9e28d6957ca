#!/usr/bin/env bash
# The photographer's journey under Xvfb:
#   run_journey.sh <vesk-tolv> <vesk_journey> <outdir>
# 1. the program itself starts on a virtual X display, its window is found
#    with xdotool, grabbed with ImageMagick's import and ended;
# 2. the journey driver runs twice, each time in a fresh process on its own
#    display, over one temporary HOME under a German locale: the second run
#    starts from what the first saved;
# 3. the exported files are checked against ffmpeg, OpenColorIO and NumPy.
# Window grabs and exported files stay in <outdir> (files in <outdir>/files).
# Exits non-zero on the first failing step, naming it.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <vesk-tolv> <vesk_journey> <outdir>" >&2
  exit 2
fi
app=$1
driver=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)

step="set-up"
fail() {
  echo "journey FAILED at step: $step${1:+: $1}" >&2
  exit 1
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

for tool in xvfb-run xdotool import identify convert pngcheck ffmpeg ocioconvert openssl; do
  command -v "$tool" > /dev/null || fail "$tool is missing (scripts/deps installs it)"
done
locale -a 2> /dev/null | grep -qix 'de_DE\.utf-\?8' || fail "the locale de_DE.UTF-8 is missing (scripts/deps makes it)"
[ -x "$app" ] || fail "no program at $app"
[ -x "$driver" ] || fail "no driver at $driver"
/usr/bin/python3 -c "import numpy" 2> /dev/null || fail "/usr/bin/python3 with NumPy is missing (scripts/deps installs it)"

mkdir -p "$out" || fail "cannot make $out"
out=$(cd "$out" && pwd)
# Only what an earlier run left here.
rm -f "$out"/[0-9][0-9]-*.png "$out"/*.log
rm -rf "$out/files"
mkdir -p "$out/files"

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-journey.XXXXXX") || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT

# A private HOME with its XDG folders, so that nothing of the user's own
# settings is read or written.
make_home() {
  local home=$1
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime"
  chmod 700 "$home/runtime"
}

screen="-screen 0 1600x1000x24"
# xvfb-run -a: the first free display. Two runs starting at once may pick the
# same one, and one Xvfb then fails to start: that run is tried again.
on_display() {
  local log=$1
  shift
  local code=0
  for attempt in 1 2 3; do
    xvfb-run -a -s "$screen" "$@" > "$log" 2>&1
    code=$?
    if [ "$code" -ne 0 ] && grep -q "Xvfb failed to start" "$log"; then
      echo "Xvfb did not start (attempt $attempt)" >&2
      continue
    fi
    break
  done
  return "$code"
}
total_start=$(now)

# ---- 1. launch ----------------------------------------------------------------------------------
step="launch"
launch_start=$(now)
make_home "$work/launch-home"
cat > "$work/launch.sh" << 'EOF'
#!/usr/bin/env bash
# Runs on the virtual display: start, find, grab, end.
set -uo pipefail
app=$1
grab=$2
deadline() { awk -v s="$SECONDS" -v d="$1" 'BEGIN { exit !(s < d) }'; }

"$app" > "$LAUNCH_LOG" 2>&1 &
pid=$!

win=""
limit=$((SECONDS + 60))
while deadline "$limit"; do
  kill -0 "$pid" 2> /dev/null || { echo "the program ended before showing its window" >&2; exit 1; }
  win=$(xdotool search --onlyvisible --pid "$pid" --name '^VESK TOLV$' 2> /dev/null | head -n 1)
  [ -n "$win" ] && break
  win=$(xdotool search --onlyvisible --name '^VESK TOLV$' 2> /dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.2
done
if [ -z "$win" ]; then
  echo "no window named VESK TOLV within 60 s" >&2
  kill "$pid" 2> /dev/null
  exit 1
fi
echo "window $win: $(xdotool getwindowgeometry "$win" | tr '\n' ' ')"

# The first frames may still be empty: grab until the window shows more
# than a handful of colours, or give up.
colours=0
limit=$((SECONDS + 60))
while deadline "$limit"; do
  if import -window "$win" "$grab" 2> /dev/null; then
    colours=$(identify -format '%k' "$grab" 2> /dev/null || echo 0)
    [ "${colours:-0}" -ge 16 ] && break
  fi
  kill -0 "$pid" 2> /dev/null || { echo "the program ended while being grabbed" >&2; exit 1; }
  sleep 0.2
done
echo "grab $(identify -format '%w x %h, %k colours' "$grab" 2> /dev/null)"
if [ "${colours:-0}" -lt 16 ]; then
  echo "the window grab is blank ($colours colours)" >&2
  kill "$pid" 2> /dev/null
  exit 1
fi

# End it as a session would, and make sure it went.
kill -TERM "$pid"
limit=$((SECONDS + 30))
while kill -0 "$pid" 2> /dev/null && deadline "$limit"; do sleep 0.1; done
if kill -0 "$pid" 2> /dev/null; then
  echo "the program did not end within 30 s of SIGTERM" >&2
  kill -KILL "$pid"
  exit 1
fi
wait "$pid"
code=$?
# 143: ended by the SIGTERM sent above.
if [ "$code" -ne 0 ] && [ "$code" -ne 143 ]; then
  echo "the program ended with code $code" >&2
  exit 1
fi
echo "ended (code $code)"
EOF
# xvfb-run sets DISPLAY for what it runs; the rest comes in through env.
on_display "$out/launch.log" env -u WAYLAND_DISPLAY -u VESK_LOOKS_ROOT \
  HOME="$work/launch-home" XDG_CONFIG_HOME="$work/launch-home/.config" \
  XDG_DATA_HOME="$work/launch-home/.local/share" XDG_CACHE_HOME="$work/launch-home/.cache" \
  XDG_RUNTIME_DIR="$work/launch-home/runtime" \
  QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software LAUNCH_LOG="$out/launch-app.log" \
  bash "$work/launch.sh" "$app" "$out/00-launch.png"
code=$?
cat "$out/launch.log"
[ "$code" -eq 0 ] || fail "see $out/launch.log and the program's output in $out/launch-app.log"
echo "launch: $(elapsed "$launch_start" "$(now)") s"

# ---- 2. the journey's two processes ------------------------------------------------------------
home="$work/home"
make_home "$home"
run_driver() {
  local part=$1
  step="journey $part"
  local start
  start=$(now)
  on_display "$out/$part.log" env -u WAYLAND_DISPLAY -u LANGUAGE -u VESK_LOOKS_ROOT \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" \
    LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 \
    QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software \
    "$driver" "$part" "$out"
  local code=$?
  cat "$out/$part.log"
  [ "$code" -eq 0 ] || fail "the driver ended with code $code (log: $out/$part.log)"
  echo "journey $part: $(elapsed "$start" "$(now)") s"
}
run_driver first
run_driver second

# ---- 3. independent checks of the exported files ----------------------------------------------
step="oracles"
oracle_start=$(now)
/usr/bin/python3 "$here/journey_oracles.py" "$out" || fail "see the lines above"
echo "oracles: $(elapsed "$oracle_start" "$(now)") s"

echo "journey passed in $(elapsed "$total_start" "$(now)") s; grabs and files in $out"
