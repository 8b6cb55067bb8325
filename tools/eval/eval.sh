#!/bin/sh
# Evaluate the detection path on synthetic frames of the held-out split.
#   tools/eval/eval.sh --clean DIR --artifacts DIR --seed N [options]
# Options:
#   --models DIR       model folder (default: the shipped models/onnx beside quenby-eval)
#   --detector FILE    detector in place of the folder's DustDetector.onnx
#   --size N           frame side in pixels (default 512, as the trainer's validation)
#   --damaged N        damaged frames (48)
#   --clean-frames N   clean grainy frames (64)
#   --thin N           frames of thin picture content only (16)
#   --recipe 1|2       1 (default): the frames of every sitting's figures; 2: the training mixture of round 3
#   --keep DIR         write the frames (and the run's log) there and keep them
#   --build DIR        build folder (default: build in the repository)
#   --no-mosaic        skip the timing on a scan-sized picture
#   --second-wave      the window's whole road, second wave included (default: without it, the
#                      road of every sitting's figures in HISTORY.md)
# Builds quenby-eval when needed and installs the Python packages the frame synthesis uses
# (Debian's python3-numpy, python3-pil, python3-scipy, fonts-dejavu-core).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

clean="" artifacts="" seed="" keep="" build="$repo/build" models="" detector="" mosaic="" road=--no-second-wave
frame_args=""
while [ $# -gt 0 ]; do
    case "$1" in
        --clean) clean=$2; shift 2 ;;
        --artifacts) artifacts=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --size|--damaged|--clean-frames|--thin|--recipe) frame_args="$frame_args $1 $2"; shift 2 ;;
        --models) models=$(realpath "$2"); shift 2 ;;
        --detector) detector=$(realpath "$2"); shift 2 ;;
        --no-mosaic) mosaic=--no-mosaic; shift ;;
        --second-wave) road=""; shift ;;
        --keep) keep=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        -h|--help) sed -n '2,/^set -eu/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "eval.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
if [ -z "$clean" ] || [ -z "$artifacts" ] || [ -z "$seed" ]; then
    echo "eval.sh: --clean, --artifacts and --seed are required (see --help)" >&2
    exit 2
fi

need=""
for pkg in python3-numpy python3-pil python3-scipy fonts-dejavu-core; do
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
cmake --build "$build" --target quenby-eval -j "${QUENBY_JOBS:-6}" >/dev/null
if [ -z "$models$detector" ] && [ ! -f "$build/bin/models/onnx/DustDetector.onnx" ]; then
    echo "eval.sh: no detector is shipped in $build/bin/models/onnx; give --models or --detector" >&2
    exit 1
fi

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    frames=$(realpath "$keep")
else
    frames=$(mktemp -d "${TMPDIR:-/tmp}/quenby-eval.XXXXXX")
    trap 'rm -rf "$frames"' EXIT INT TERM
fi

# shellcheck disable=SC2086
/usr/bin/python3 "$here/make_frames.py" --clean "$clean" --artifacts "$artifacts" --seed "$seed" --out "$frames" $frame_args
# The run's log (catchlight and verifier lines) stays with the frames.
export QUENBY_LOG="${QUENBY_LOG:-$frames/quenby.log}"
set -- --frames "$frames"
[ -z "$models" ] || set -- "$@" --models "$models"
[ -z "$detector" ] || set -- "$@" --detector "$detector"
[ -z "$mosaic" ] || set -- "$@" "$mosaic"
[ -z "$road" ] || set -- "$@" "$road"
"$build/bin/quenby-eval" "$@"
