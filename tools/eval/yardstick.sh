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
#   --only LIST        some of: today,independent,sample,infrared (default: all four; infrared is
#                      infrared_pairs.py: the two real scans whose infrared half labels their damage)
#   --today-road R     road of seeds 19001/19002: gate (default, as the README's table) or window
#   --keep DIR         keep maps and logs there (default: a temporary folder)
#   --cache DIR        where the frame sets are kept between runs (default: BUILD/eval-frames);
#                      a set is made again when its command or a file that makes it changed
#   --fresh            make every frame set again
#   --build DIR        build folder (default: build in the repository)
# The networks run on QUENBY_JOBS threads (default 6), as the build does.
# The independent frames and the sample scan go the window's road (Detect, then its second wave);
# marks are what the window draws at the sensitivity. Installs what it needs with apt-get
# (python3-numpy, python3-pil, python3-scipy, fonts-dejavu-core and the wallpaper packages the
# independent frames take photographs from). The frame sets are made side by side.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

models="" detector="" data="" seed=57001 slider="" only="today,independent,sample,infrared" keep="" build="$repo/build" fresh="" cache=""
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
        --cache) cache=$2; shift 2 ;;
        --fresh) fresh=1; shift ;;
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
jobs=${QUENBY_JOBS:-6}
cache=${cache:-$build/eval-frames}
mkdir -p "$cache"

# A frame set is made again unless the cache holds one made by the same command from the same
# makers: the key is the command and the git blobs of every file that could change its frames
# (for the trainer-made sets, the training code and its settings too).
key_of() {  # files... ; the command in $cmd
    { echo "$cmd"; for f in "$@"; do git -C "$repo" hash-object "$f"; done; } | sha256sum | cut -c1-16
}
make_set() {  # name, key, command...
    name=$1 key=$2; shift 2
    if [ -z "$fresh" ] && [ -f "$cache/$name/manifest.json" ] && [ "$(cat "$cache/$name/key" 2>/dev/null)" = "$key" ]; then
        return 0
    fi
    rm -rf "$cache/$name"
    "$@" --out "$cache/$name" >"$cache/$name.log" 2>&1 && echo "$key" >"$cache/$name/key"
}

pids=""
train_files=$(ls "$here/make_frames.py" "$repo"/tools/train/*.py "$repo"/tools/train/*.json)
if want today; then
    # shellcheck disable=SC2086
    cmd="19001 --size 1024 --damaged 48 --clean-frames 64 --thin 32 $data"
    make_set f19001 "$(key_of $train_files)" $py "$here/make_frames.py" --clean "$data/clean" \
        --artifacts "$data/artifacts" --seed 19001 --size 1024 --damaged 48 --clean-frames 64 --thin 32 &
    pids="$pids $!"
    cmd="19002 --recipe 2 --size 1024 --clean-frames 16 --thin 32 $data"
    # shellcheck disable=SC2086
    make_set f19002 "$(key_of $train_files)" $py "$here/make_frames.py" --clean "$data/clean" \
        --artifacts "$data/artifacts" --seed 19002 --recipe 2 --size 1024 --clean-frames 16 --thin 32 &
    pids="$pids $!"
fi
if want independent; then
    cmd="$seed $data"
    make_set "independent-$seed" "$(key_of "$here/independent_frames.py" "$here/independent.json")" \
        $py "$here/independent_frames.py" --clean "$data/clean" --artifacts "$data/artifacts" --seed "$seed" &
    pids="$pids $!"
fi
if want infrared; then
    rm -rf "$work/infrared" && mkdir -p "$work/infrared"
    $py "$here/infrared_pairs.py" --data "$data/real-scans" --split "$work/infrared/halves" >/dev/null
fi
if want sample; then
    rm -rf "$work/sample" && mkdir -p "$work/sample"
    "$build/bin/make_sample_scan" "$work/sample/SampleScan-copy.jpg" --frames "$work/sample"
    rm -f "$work/sample/SampleScan-copy.jpg"
fi
failed=0
for p in $pids; do wait "$p" || failed=1; done
[ "$failed" = 0 ] || { echo "yardstick.sh: a frame maker failed; its log is in $cache" >&2; tail -3 "$cache"/*.log >&2; exit 1; }

# The sets run side by side, the threads shared among them.
sets=""
want today && sets="$sets f19001 f19002"
want independent && sets="$sets independent-$seed"
want sample && sets="$sets sample"
n=$(echo $sets | wc -w)
want infrared && n=$((n + 1))
per=$(( jobs / n )); [ "$per" -ge 1 ] || per=1
sens=50; [ -z "$slider" ] || sens=50,5,95
pids=""
for name in $sets; do
    frames="$cache/$name"; [ "$name" = sample ] && frames="$work/sample"
    out="$work/$name"; mkdir -p "$out"
    road=""; [ "$name" != f19001 ] && [ "$name" != f19002 ] || [ "$today_road" = window ] || road=--no-second-wave
    s=50; [ "$name" = "independent-$seed" ] && s=$sens
    # shellcheck disable=SC2086
    QUENBY_LOG="$out/quenby.log" "$build/bin/quenby-eval" --frames "$frames" --maps "$out/maps" --no-mosaic \
        --threads "$per" --sensitivity "$s" $road "$@" >"$out/eval.txt" 2>"$out/eval.err" &
    pids="$pids $!"
done
if want infrared; then
    QUENBY_LOG="$work/infrared/quenby.log" "$build/bin/quenby-eval" --pictures "$work/infrared/halves" \
        --maps "$work/infrared/maps" --threads "$per" "$@" >"$work/infrared/eval.txt" 2>"$work/infrared/eval.err" &
    pids="$pids $!"
fi
failed=0
for p in $pids; do wait "$p" || failed=1; done
[ "$failed" = 0 ] || { echo "yardstick.sh: quenby-eval failed:" >&2; cat "$work"/*/eval.err >&2; exit 1; }

if want today; then
    for s in 19001 19002; do
        echo "== trainer-made frames, seed $s (make_frames.py; road: $today_road)"
        grep -v -E "^(verifier|detector):" "$work/f$s/eval.txt"
    done
fi
if want independent; then
    echo "== independent frames, seed $seed (independent_frames.py; the window's road)"
    grep -E "^(frames|road|-- sensitivity|pixels|time per MP)" "$work/independent-$seed/eval.txt"
    for s in $(echo "$sens" | tr , ' '); do
        m="$work/independent-$seed/maps"; [ "$sens" = 50 ] || m="$m/s$s"
        cut=$($py -c "print(1 - $s / 100)")
        echo "-- sensitivity $s %"
        $py "$here/score_frames.py" --frames "$cache/independent-$seed" --maps "$m" --cut "$cut" \
            --json "$work/independent-$seed/score-$s.json"
    done
fi
if want sample; then
    echo "== the sample scan (tools/samplescan; the window's road, sensitivity 50 %)"
    $py "$here/score_frames.py" --frames "$work/sample" --maps "$work/sample/maps" --cut 0.5 \
        | grep -E "^(frames|marks)|by (size|kind|polarity|contrast):|false"
fi
if want infrared; then
    echo "== real damage labelled by the infrared half (infrared_pairs.py; the window's road, 50 %)," \
        "files $(cat "$data"/real-scans/videogorillas__*R1A.jpg "$data"/real-scans/videogorillas__*R3B.jpg | sha256sum | cut -c1-16)"
    $py "$here/infrared_pairs.py" --data "$data/real-scans" --score "$work/infrared/maps" --cut 0.5
fi
echo "== $(($(date +%s) - start)) s; detector: $(grep -h "^detector:" "$work"/*/eval.txt | head -1 | cut -d' ' -f2-)"
