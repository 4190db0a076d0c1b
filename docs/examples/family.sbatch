#!/bin/sh
#SBATCH --job-name=family
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%A_%a.out
# Task I of the array grows shard I of SHARDS: siblings I, I+SHARDS,
# I+2*SHARDS ... of the family, their files as the whole run would write
# them, and the part index lib/fam-shard-I-of-SHARDS.json.
set -e
verdix --quiet -t 2 --family "${SIBLINGS:-256}" --seed 5 \
  --shard "$SLURM_ARRAY_TASK_ID/${SHARDS:-8}" -o lib/fam.glb
