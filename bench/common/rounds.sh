# Shell helpers of the benchmark scripts: timing one whole process and
# summing up paired rounds. Source it; it defines functions only.
#
#   whole_process OUT_FILE COMMAND...   runs the command with its output to
#       /dev/null and writes "<wall seconds> <peak RSS kB>" to OUT_FILE;
#       the command's error text goes to standard error when it fails.
#   paired_ratios NAME OURS_FILE THEIRS_FILE   both files hold one figure a
#       line, line i of each from round i; prints
#       "ratio NAME <median> min=<> max=<> rounds=<n> load="<1 5 15 min>"" of
#       ours_i / theirs_i, with the machine's load averages at the end.
#   spread NAME FILE   prints "NAME median=<> min=<> max=<>" of a column of figures.

whole_process() {
  local out=$1 err
  shift
  err=$(mktemp)
  if ! /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null 2>"$err"; then
    cat "$err" >&2
    rm -f "$err"
    return 1
  fi
  rm -f "$err"
}

# median_min_max: reads figures on standard input, prints "median min max".
median_min_max() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "0 0 0"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

paired_ratios() {
  local name=$1 ours=$2 theirs=$3 n stats
  n=$(wc -l <"$ours")
  stats=$(paste "$ours" "$theirs" | awk '$2 > 0 { print $1 / $2 }' | median_min_max)
  read -r med lo hi <<<"$stats"
  echo "ratio $name $med min=$lo max=$hi rounds=$n load=\"$(cut -d' ' -f1-3 /proc/loadavg)\""
}

spread() {
  local name=$1 file=$2 stats
  stats=$(median_min_max <"$file")
  read -r med lo hi <<<"$stats"
  echo "$name median=$med min=$lo max=$hi"
}
