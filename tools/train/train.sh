#!/bin/sh
# Train the dust detector (resuming from the last checkpoint) and export it.
#   tools/train/train.sh                 train in the foreground
#   tools/train/train.sh --background    train under nohup, log to the work folder
#   tools/train/train.sh --export-only   export the best checkpoint to Resources/models/onnx
#   tools/train/train.sh --verifier [--export-only]   train and export the verifier (verifier.sh)
# Checkpoints, the validation set and the log live in ${XDG_CACHE_HOME:-$HOME/.cache}/quenby-train.
set -e
here=$(cd "$(dirname "$0")" && pwd)
work=${XDG_CACHE_HOME:-$HOME/.cache}/quenby-train

need=""
# the wallpaper packages hold photographs the training reads where apt puts them (synth.py)
for pkg in python3-torch python3-numpy python3-onnx python3-pil python3-scipy fonts-dejavu-core \
           mate-backgrounds plasma-workspace-wallpapers; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
fi

# share the machine: the trainer sets its own compute threads (torch_threads in detector.json);
# everything else, the synthesis workers included, keeps to one thread each
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
# threads sleep rather than spin while they wait: the machine is shared
export OMP_WAIT_POLICY=PASSIVE
if [ "${1:-}" = "--verifier" ]; then
    shift
    exec sh "$here/verifier.sh" "$@"
fi
run=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("run", "detector"))' "$here/detector.json")
mkdir -p "$work/$run"
if [ "$1" = "--background" ]; then
    shift
    # a session of its own: the scheduler then shares the processors between it and the
    # sessions that started it as between any two jobs
    rm -f "$work/$run/train.pid"
    nohup setsid /usr/bin/python3 "$here/train.py" "$@" >>"$work/$run/train.log" 2>&1 &
    i=0; while [ ! -s "$work/$run/train.pid" ] && [ $i -lt 100 ]; do sleep 0.2; i=$((i+1)); done
    echo "training in the background, pid $(cat "$work/$run/train.pid" 2>/dev/null), log $work/$run/train.log"
else
    exec /usr/bin/python3 "$here/train.py" "$@"
fi
