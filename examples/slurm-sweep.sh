#!/usr/bin/env bash
# A sweep as a job array on a SLURM cluster: each job of the array runs one
# shard of the runs (orvanta-batch --shard I/N), and a merge job, started when
# every shard has finished well, joins them into the output a single run would
# have written (runs.csv byte for byte).
#
#   examples/slurm-sweep.sh            submits the array and the merge (sbatch)
#   examples/slurm-sweep.sh --local    runs every shard and the merge here, in turn
#
# The array's jobs run this script again with SLURM_ARRAY_TASK_ID set; the merge
# job runs it with --merge. Settings (environment):
#   ORVANTA_BATCH        the program (default: orvanta-batch on the PATH)
#   ORVANTA_SWEEP_OUT    the folder of the whole sweep (default: sweep); the shards
#                        go to its part-I folders beside it
#   ORVANTA_SWEEP_DESIGN the sweep's options (default below)
#SBATCH --job-name=orvanta-sweep
#SBATCH --array=0-3
#SBATCH --cpus-per-task=2
#SBATCH --time=01:00:00
set -euo pipefail

shards=4  # as many as the --array above
batch=${ORVANTA_BATCH:-orvanta-batch}
out=${ORVANTA_SWEEP_OUT:-sweep}
read -r -a design <<<"${ORVANTA_SWEEP_DESIGN:---threshold 10:30:2 --random-cells on --repetitions 20 --steps 300 --die-with-age never --seed 2026}"

run_shard() {  # --resume: a job the scheduler restarts goes on where it stopped; its log tells its progress
    "$batch" "${design[@]}" --shard "$1/$shards" --out "$out.part-$1" --resume
}

merge() {
    local parts=()
    for ((shard = 0; shard < shards; ++shard)); do parts+=("$out.part-$shard"); done
    "$batch" merge --overwrite --out "$out" "${parts[@]}"  # the shards hold every run: a merge can be redone
}

if [ "${1:-}" = --local ]; then
    for ((shard = 0; shard < shards; ++shard)); do run_shard "$shard"; done
    merge
elif [ "${1:-}" = --merge ]; then
    merge
elif [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
    run_shard "$SLURM_ARRAY_TASK_ID"
else
    array=$(sbatch --parsable --export=ALL "$0")
    sbatch --dependency="afterok:$array" --job-name=orvanta-merge --export=ALL --wrap "$0 --merge"
fi
