#!/bin/sh
# Train the verifier on the detection path's own large candidates and export it.
#   tools/train/verifier.sh [--export-only]
# Makes synthetic frames once (training split, and the held-out split for the figures), runs the
# shipped detector over them with quenby-eval --candidates, then trains with verifier.py.
# Frames, candidates and checkpoints live in ${XDG_CACHE_HOME:-$HOME/.cache}/quenby-train/verifier.
# Run through train.sh --verifier, which installs the packages first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=${XDG_CACHE_HOME:-$HOME/.cache}/quenby-train/verifier
data=${QUENBY_DATA:-$repo/../shared/data}
build=${QUENBY_BUILD:-$repo/build}
# the gate's own level and three lower ones: a more eager detector sends larger, fainter marks
cuts=0.5,0.2,0.08,0.03
sets="train-1 train-2 train-3 train-4 train-5 train-6 train-7 train-8 train-9 train-10 train-11 train-12 val"
mkdir -p "$work"

if [ "${1:-}" != "--export-only" ]; then
    if [ ! -f "$build/build.ninja" ]; then
        (cd "$repo" && bash scripts/setup >/dev/null && cmake -S . -B "$build" -G Ninja >/dev/null)
    fi
    cmake --build "$build" --target quenby-eval -j "${QUENBY_JOBS:-6}" >/dev/null

    # frames: the training streams, three at a time, and one held-out set; each made once
    make() {  # name seed split damaged clean thin [recipe]
        [ -f "$work/frames-$1/manifest.json" ] && return 0
        OMP_NUM_THREADS=1 /usr/bin/python3 "$repo/tools/eval/make_frames.py" --clean "$data/clean" \
            --artifacts "$data/artifacts" --seed "$2" --split "$3" --size 1024 --damaged "$4" \
            --clean-frames "$5" --thin "$6" --recipe "${7:-1}" --out "$work/frames-$1" 2>"$work/frames-$1.log"
    }
    make train-1 66003 train 60 10 30 &
    make train-2 66005 train 60 10 30 &
    make train-3 66007 train 60 10 30 &
    wait
    make train-4 66009 train 60 10 30 &
    # picture content is rare among large candidates: streams of thin content alone
    make train-5 66011 train 0 0 80 &
    make train-6 66013 train 0 0 80 &
    wait
    make train-7 66015 train 0 0 150 &
    make train-8 66017 train 0 0 150 &
    make train-9 66019 train 0 0 150 &
    wait
    # the detector's training recipe: more kinds of picture content (flowers, drops, white
    # cloth, mesh, grass) and more photographs, whose large false marks the gate must veto
    make train-10 66021 train 60 20 40 2 &
    make train-11 66023 train 0 40 150 2 &
    make train-12 66025 train 0 60 150 2 &
    wait
    make val 66002 val 60 10 30 &
    wait
    for f in $sets; do
        [ -f "$work/frames-$f/manifest.json" ] || { echo "verifier.sh: frames-$f were not made (see $work/frames-$f.log)" >&2; exit 1; }
    done

    # candidates of the shipped detector, remade when it is newer than they are
    detector="$repo/Resources/models/onnx/DustDetector.onnx"
    for f in $sets; do
        out="$work/candidates-$f.bin"
        if [ ! -f "$out" ] || [ "$detector" -nt "$out" ]; then
            QUENBY_LOG="$work/quenby.log" "$build/bin/quenby-eval" --frames "$work/frames-$f" --detector "$detector" \
                --no-mosaic --candidates "$out.tmp" --cuts "$cuts" >"$work/eval-$f.txt"
            mv "$out.tmp" "$out"
        fi
    done
fi
exec /usr/bin/python3 "$here/verifier.py" "$@"
