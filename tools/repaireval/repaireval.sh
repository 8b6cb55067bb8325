#!/bin/sh
# Evaluate the repair on synthetic frames with exact ground truth (README.md).
#   tools/repaireval/repaireval.sh --clean DIR --artifacts DIR --seed N [options]
#   tools/repaireval/repaireval.sh --set independent --seed N [options]
# Options:
#   --set S           synth (default: the trainer's synthesis, frames.py) or independent
#                     (independent.py: other photographs, picture content and marks)
#   --data DIR        the shared data folder independent.py reads (default: shared/data beside the checkout or its parent)
#   --size N          frame side in pixels (default 640)
#   --damaged N       frames (default 24; 30 for the independent set)
#   --split S         train (default) or val
#   --only WHAT       run only these methods: core,pipeline,nopass2,auto
#   --withhold N      leave every N-th true mark out of the pipeline's map (its second pass may find them)
#   --models DIR      model folder (default: the shipped models/onnx beside quenby-repaireval)
#   --keep DIR        write the frames, results, crops and the run's log there and keep them
#   --frames DIR      score frames made before (with --keep) instead of making new ones
#   --build DIR       build folder (default: build in the repository)
# Builds quenby-repaireval when needed and installs what the synthesis and the reference fill
# use (Debian's python3-numpy, python3-pil, python3-scipy, python3-opencv, fonts-dejavu-core).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

clean="" artifacts="" seed="" keep="" frames="" build="$repo/build" size=640 damaged="" split=train set=synth data=""
run_args=""
while [ $# -gt 0 ]; do
    case "$1" in
        --clean) clean=$2; shift 2 ;;
        --artifacts) artifacts=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --set) set=$2; shift 2 ;;
        --data) data=$(realpath "$2"); shift 2 ;;
        --size) size=$2; shift 2 ;;
        --damaged) damaged=$2; shift 2 ;;
        --split) split=$2; shift 2 ;;
        --only) run_args="$run_args --only $2"; shift 2 ;;
        --withhold) run_args="$run_args --withhold $2"; shift 2 ;;
        --models) run_args="$run_args --models $(realpath "$2")"; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        --frames) frames=$(realpath "$2"); shift 2 ;;
        --build) build=$2; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "repaireval.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
case "$set" in
    synth|independent) ;;
    *) echo "repaireval.sh: --set synth or independent, not $set" >&2; exit 2 ;;
esac
if [ -z "$frames" ] && [ "$set" = synth ] && { [ -z "$clean" ] || [ -z "$artifacts" ] || [ -z "$seed" ]; }; then
    echo "repaireval.sh: --clean, --artifacts and --seed are required unless --frames is given (see --help)" >&2
    exit 2
fi
if [ -z "$frames" ] && [ -z "$seed" ]; then
    echo "repaireval.sh: --seed is required unless --frames is given (see --help)" >&2
    exit 2
fi
[ -n "$damaged" ] || { [ "$set" = independent ] && damaged=30 || damaged=24; }

need=""
pkgs="python3-numpy python3-pil python3-scipy python3-opencv fonts-dejavu-core"
[ "$set" = synth ] || pkgs="$pkgs lomiri-wallpapers-16.04 plasma-workspace-wallpapers"
for pkg in $pkgs; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
fi

if [ ! -f "$build/build.ninja" ]; then
    (cd "$repo" && bash scripts/setup >/dev/null && cmake -S . -B "$build" -G Ninja >/dev/null)
fi
cmake --build "$build" --target quenby-repaireval -j "${QUENBY_JOBS:-4}" >/dev/null

if [ -z "$frames" ]; then
    if [ -n "$keep" ]; then
        mkdir -p "$keep"
        frames=$(realpath "$keep")
    else
        frames=$(mktemp -d "${TMPDIR:-/tmp}/quenby-repaireval.XXXXXX")
        trap 'rm -rf "$frames"' EXIT INT TERM
    fi
    if [ "$set" = independent ]; then
        /usr/bin/python3 "$here/independent.py" --seed "$seed" --out "$frames" --size "$size" --frames "$damaged" \
            ${data:+--data "$data"}
    else
        /usr/bin/python3 "$here/frames.py" --clean "$clean" --artifacts "$artifacts" --seed "$seed" --out "$frames" \
            --size "$size" --damaged "$damaged" --split "$split"
    fi
fi
export QUENBY_LOG="${QUENBY_LOG:-$frames/quenby.log}"
# shellcheck disable=SC2086
"$build/bin/quenby-repaireval" --frames "$frames" $run_args
crops=""
[ -z "$keep" ] || crops="--crops $frames/crops"
# shellcheck disable=SC2086
/usr/bin/python3 "$here/score.py" --frames "$frames" --json "$frames/scores.json" $crops
