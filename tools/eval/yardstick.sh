#!/bin/sh
# Every figure of a detector in one run: the trainer-made frames the README's table uses (seeds
# 19001 and 19002), the independent frames (independent_frames.py), and the sample scan, each
# beside the digest of its frame set.
#   tools/eval/yardstick.sh [--models DIR] [--detector FILE] [options]
# Options:
#   --models DIR       model folder (default: the shipped models/onnx beside quenby-eval)
#   --detector FILE    detector in place of the folder's DustDetector.onnx
#   --data DIR         shared data folder with clean/ and artifacts/ (default: ../shared/data)
#   --seed N           seed of the independent frames (default 57001)
#   --slider           also the independent frames at the slider's lowest and highest (5 and 95 %)
#   --only LIST        some of: today,independent,sample (default: all three)
#   --today-road R     road of seeds 19001/19002: gate (default, as the README's table) or window
#   --keep DIR         keep frames, maps and logs there (default: a temporary folder)
#   --build DIR        build folder (default: build in the repository)
# The networks run on QUENBY_JOBS threads (default 6), as the build does.
# The independent frames and the sample scan go the window's road (Detect, then its second wave);
# marks are what the window draws at the sensitivity. Installs what it needs with apt-get
# (python3-numpy, python3-pil, python3-scipy, fonts-dejavu-core and the wallpaper packages the
# independent frames take photographs from). The frame sets are made side by side.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

models="" detector="" data="" seed=57001 slider="" only="today,independent,sample" keep="" build="$repo/build"
today_road=gate
while [ $# -gt 0 ]; do
    case "$1" in
        --models) models=$(realpath "$2"); shift 2 ;;
        --detector) detector=$(realpath "$2"); shift 2 ;;
        --data) data=$(realpath "$2"); shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --slider) slider=1; shift ;;
        --only) only=$2; shift 2 ;;
        --today-road) today_road=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        -h|--help) sed -n '2,/^set -eu/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "yardstick.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
case "$today_road" in gate|window) ;; *) echo "yardstick.sh: --today-road is gate or window" >&2; exit 2 ;; esac
want() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
if [ -z "$data" ]; then
    for d in "$repo/../shared/data" /work/shared/data; do [ -d "$d/clean" ] && { data=$(realpath "$d"); break; }; done
fi
[ -n "$data" ] && [ -d "$data/clean" ] && [ -d "$data/artifacts" ] || { echo "yardstick.sh: no data folder (give --data)" >&2; exit 2; }

need=""
for pkg in python3-numpy python3-pil python3-scipy fonts-dejavu-core lomiri-wallpapers-16.04 lomiri-wallpapers-20.04; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -q >/dev/null
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need >/dev/null
fi

if [ ! -f "$build/build.ninja" ]; then
    (cd "$repo" && bash scripts/setup >/dev/null && cmake -S . -B "$build" -G Ninja >/dev/null)
fi
cmake --build "$build" --target quenby-eval make_sample_scan -j "${QUENBY_JOBS:-6}" >/dev/null
if [ -z "$models$detector" ] && [ ! -f "$build/bin/models/onnx/DustDetector.onnx" ]; then
    echo "yardstick.sh: no detector is shipped in $build/bin/models/onnx; give --models or --detector" >&2
    exit 1
fi

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    work=$(realpath "$keep")
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-yardstick.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
fi
set --
[ -z "$models" ] || set -- "$@" --models "$models"
[ -z "$detector" ] || set -- "$@" --detector "$detector"
py=/usr/bin/python3
start=$(date +%s)

# The frame sets, side by side (each maker is one process).
pids=""
if want today; then
    rm -rf "$work/f19001" "$work/f19002"
    $py "$here/make_frames.py" --clean "$data/clean" --artifacts "$data/artifacts" --seed 19001 --out "$work/f19001" \
        --size 1024 --damaged 48 --clean-frames 64 --thin 32 >"$work/f19001.log" 2>&1 &
    pids="$pids $!"
    $py "$here/make_frames.py" --clean "$data/clean" --artifacts "$data/artifacts" --seed 19002 --out "$work/f19002" \
        --recipe 2 --size 1024 --clean-frames 16 --thin 32 >"$work/f19002.log" 2>&1 &
    pids="$pids $!"
fi
if want independent; then
    rm -rf "$work/independent"
    $py "$here/independent_frames.py" --clean "$data/clean" --artifacts "$data/artifacts" --seed "$seed" \
        --out "$work/independent" >"$work/independent.log" 2>&1 &
    pids="$pids $!"
fi
if want sample; then
    rm -rf "$work/sample" && mkdir -p "$work/sample"
    "$build/bin/make_sample_scan" "$work/sample/SampleScan-copy.jpg" --frames "$work/sample"
    rm -f "$work/sample/SampleScan-copy.jpg"
fi
failed=0
for p in $pids; do wait "$p" || failed=1; done
[ "$failed" = 0 ] || { echo "yardstick.sh: a frame maker failed; its log is in $work (use --keep)" >&2; tail -3 "$work"/*.log >&2; exit 1; }

eval_set() {  # name, folder, extra quenby-eval arguments...
    name=$1 dir=$2; shift 2
    QUENBY_LOG="$dir/quenby.log" "$build/bin/quenby-eval" --frames "$dir" --maps "$dir/maps" --no-mosaic \
        --threads "${QUENBY_JOBS:-6}" "$@" \
        >"$dir/eval.txt" 2>"$dir/eval.err" || { cat "$dir/eval.err" >&2; exit 1; }
}

if want today; then
    for s in 19001 19002; do
        if [ "$today_road" = gate ]; then eval_set "seed $s" "$work/f$s" --no-second-wave "$@"
        else eval_set "seed $s" "$work/f$s" "$@"; fi
        echo "== trainer-made frames, seed $s (make_frames.py; road: $today_road)"
        grep -v -E "^(verifier|detector):" "$work/f$s/eval.txt"
    done
fi
if want independent; then
    sens=50; [ -z "$slider" ] || sens=50,5,95
    eval_set independent "$work/independent" --sensitivity "$sens" "$@"
    echo "== independent frames, seed $seed (independent_frames.py; the window's road)"
    grep -E "^(frames|road|-- sensitivity|pixels|time per MP)" "$work/independent/eval.txt"
    for s in $(echo "$sens" | tr , ' '); do
        m="$work/independent/maps"; [ "$sens" = 50 ] || m="$m/s$s"
        cut=$($py -c "print(1 - $s / 100)")
        echo "-- sensitivity $s %"
        $py "$here/score_frames.py" --frames "$work/independent" --maps "$m" --cut "$cut" --json "$work/independent/score-$s.json"
    done
fi
if want sample; then
    eval_set sample "$work/sample" "$@"
    echo "== the sample scan (tools/samplescan; the window's road, sensitivity 50 %)"
    $py "$here/score_frames.py" --frames "$work/sample" --maps "$work/sample/maps" --cut 0.5 \
        | grep -E "^(frames|marks)|by (size|kind|polarity|contrast):|false"
fi
echo "== $(($(date +%s) - start)) s; detector: $(grep -h "^detector:" "$work"/*/eval.txt | head -1 | cut -d' ' -f2-)"
