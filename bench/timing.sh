# Sourced by the benchmarks: whole-process timing of two commands in turn, and
# a free loopback port for a server of their own (free_port).
#   compare_runs LABEL RUNS 'COMMAND A' 'COMMAND B'
# Runs A and B alternately RUNS times each (after one warm-up of each) and
# prints both medians in milliseconds and the median of the pairwise ratios
# A/B, which holds when the machine's speed drifts between pairs.
now_us() { echo $(( $(date +%s%N) / 1000 )); }
time_once() {
  local start; start=$(now_us)
  eval "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; return 1; }
  echo $(( $(now_us) - start ))
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
compare_runs() {
  local label=$1 runs=$2 a=$3 b=$4 ta tb as=() bs=() ratios=()
  time_once "$a" >/dev/null; time_once "$b" >/dev/null
  for _ in $(seq "$runs"); do
    ta=$(time_once "$a"); tb=$(time_once "$b")
    as+=("$ta"); bs+=("$tb"); ratios+=("$(awk -v x="$ta" -v y="$tb" 'BEGIN {print x/y}')")
  done
  printf '%s: %.2f ms vs %.2f ms, ratio %.2f (median of %d pairs; ratios %.2f-%.2f)\n' "$label" \
    "$(printf '%s\n' "${as[@]}" | median | awk '{print $1/1000}')" \
    "$(printf '%s\n' "${bs[@]}" | median | awk '{print $1/1000}')" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$runs" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)"
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
