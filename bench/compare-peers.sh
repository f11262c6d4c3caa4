#!/usr/bin/env bash
# Side-by-side timing of VizivivazeZE and the programs that do the same jobs,
# on one bracket, run in turn on the same machine so that their ratios can be
# compared even when the machine is busy.
#
#   bench/compare-peers.sh [-n runs] [-e VizivivazeZE] [-j jobs] [bracket-folder]
#
#   bracket-folder  default ../shared/testdata/brackets/cr2-tower-3 (from the
#                   project root); its JPEG and TIFF images, in name order,
#                   are the sources; the raw job takes the first raw file
#                   in it or in its ../../raw
#   -n runs         runs of every job and its peer (default 3); the table
#                   shows medians
#   -e path         the VizivivazeZE to time (default build/bin/VizivivazeZE)
#   -j list         comma-separated job names to run (default: all): merge,
#                   natural, intensive, interior, average, zezi, deriduri,
#                   zivevur, doze, align, raw, several; a name not in this
#                   list runs nothing
#
# It installs nothing. It needs these Debian packages, and skips with a note
# every job whose program is missing:
#   time (/usr/bin/time), enfuse, luminance-hdr (luminance-hdr-cli),
#   hugin-tools (align_image_stack), libraw-bin (dcraw_emu),
#   imagemagick (convert).
# Our runs get one worker per core (-mp). A job whose method this build does
# not have yet is skipped with a note and is picked up once it exists.
#
# Columns: median wall time, median CPU time (user + system) and median peak
# memory (maximum resident set size) of each side, and the ratio peer / ours
# (above 1: we are faster or smaller).
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
exe="$root/build/bin/VizivivazeZE"
only=""
while getopts "n:e:j:h" opt; do
    case $opt in
        n) runs=$OPTARG ;;
        e) exe=$OPTARG ;;
        j) only=",$OPTARG," ;;
        *) sed -n '2,30p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
testdata="$root/../shared/testdata"
bracket=${1:-"$testdata/brackets/cr2-tower-3"}

timer=/usr/bin/time
if [ ! -x "$timer" ]; then
    echo "Needs /usr/bin/time (Debian package: time)." >&2
    exit 2
fi
if [ ! -x "$exe" ]; then
    echo "No VizivivazeZE at $exe: build it first (or give -e)." >&2
    exit 2
fi
if [ $# -eq 0 ] && [ ! -d "$testdata" ]; then
    # Without a folder of its own the benchmark takes the real bracket of the
    # shared test files, and skips as the other benchmarks do when they are
    # not there.
    echo "Skipped: needs the real test files of $testdata, which is absent"
    exit 0
fi
if [ ! -d "$bracket" ]; then
    echo "No bracket folder $bracket." >&2
    exit 2
fi
bracket=$(cd "$bracket" && pwd)
mapfile -t sources < <(find "$bracket" -maxdepth 1 -type f \
    \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.tif' -o -iname '*.tiff' \) | sort)
if [ ${#sources[@]} -lt 2 ]; then
    echo "The bracket folder $bracket holds fewer than two images." >&2
    exit 2
fi
raw=$(find "$bracket" "$bracket/../../raw" -maxdepth 1 -type f \
    \( -iname '*.cr2' -o -iname '*.nef' -o -iname '*.dng' -o -iname '*.arw' \) 2>/dev/null | sort | head -n 1)

cores=$(nproc)
workers=$cores
[ "$workers" -gt 32 ] && workers=32
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert  # the real ImageMagick, not a stand-in earlier on PATH
[ -x "$convert" ] || convert=$(command -v convert || true)

# job name | title | our arguments (before the sources; @RAW@: the raw file
# alone) | peer program | peer command (@OUT@: output folder, @SRC@: sources)
jobs=(
    "merge|HDR merge (-3) vs luminance-hdr-cli|-3|luminance-hdr-cli|luminance-hdr-cli -s @OUT@/peer.hdr @SRC@"
    "natural|Fusion Natural vs enfuse|-x Natural|enfuse|enfuse -o @OUT@/peer.jpg @SRC@"
    "intensive|Intensive blend (-x Intensive), ours alone, beside Natural|-x Intensive||"
    "interior|Fusion Interior vs enfuse|-x Interior|enfuse|enfuse -o @OUT@/peer.jpg @SRC@"
    "average|Average (-0) vs convert mean|-0|convert|$convert @SRC@ -evaluate-sequence mean @OUT@/peer.jpg"
    "zezi|Zezi Revezavaro (-t2) vs --tmo reinhard02|-t2|luminance-hdr-cli|luminance-hdr-cli --tmo reinhard02 -o @OUT@/peer.jpg @SRC@"
    "deriduri|Deriduri Zererariv vs --tmo mantiuk06|-x Optimizer|luminance-hdr-cli|luminance-hdr-cli --tmo mantiuk06 -o @OUT@/peer.jpg @SRC@"
    "zivevur|Zivevur Ezudiver (-t1) vs --tmo fattal|-t1|luminance-hdr-cli|luminance-hdr-cli --tmo fattal -o @OUT@/peer.jpg @SRC@"
    "doze|Doze Dozozara vs --tmo durand|-x Balancer|luminance-hdr-cli|luminance-hdr-cli --tmo durand -o @OUT@/peer.jpg @SRC@"
    "align|Alignment (-a3 -3) vs align_image_stack|-a3 -3|align_image_stack|align_image_stack -a @OUT@/peer_ @SRC@"
    "raw|Raw development (-3, one raw file) vs dcraw_emu -4 -T|-3 @RAW@|dcraw_emu|dcraw_emu -w -4 -T -Z @OUT@/peer.tif @RAW@"
    "several|Several methods (-3 -t2 -0 -1 -x Natural -x Interior), ours alone|-3 -t2 -0 -1 -x Natural -x Interior||"
)

wanted() { [ -z "$only" ] || [[ $only == *",$1,"* ]]; }

# Runs a command under /usr/bin/time -v in a fresh folder; prints
# "wall cpu peakKB status".
measure() {
    local out=$1
    shift
    rm -rf "$out"
    mkdir -p "$out"
    "$timer" -v -o "$out.time" "$@" >"$out.log" 2>&1
    awk -v status=$? '
        /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); wall = 0; for (i = 1; i <= n; ++i) wall = wall * 60 + p[i] }
        /User time/ { cpu += $NF }
        /System time/ { cpu += $NF }
        /Maximum resident set size/ { kb = $NF }
        /Exit status/ { status = $NF }
        END { printf "%.3f %.3f %d %d\n", wall, cpu, kb, status }' "$out.time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

expand() {  # expand TEMPLATE OUTDIR
    local t=$1 src="" s
    for s in "${sources[@]}"; do src+=" $(printf '%q' "$s")"; done
    t=${t//@OUT@/$2}
    t=${t//@RAW@/$(printf '%q' "$rawCopy")}
    t=${t//@SRC@/$src}
    printf '%s' "$t"
}

rawCopy=""
if [ -n "$raw" ]; then
    rawCopy="$work/$(basename "$raw")"
    cp "$raw" "$rawCopy"
fi

echo "Bracket: $bracket (${#sources[@]} images); raw: ${raw:-none}"
echo "Cores: $cores; our worker count: $workers; runs per job: $runs"
echo "Load average (1, 5, 15 min) before: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A skip note
active=()
for j in "${jobs[@]}"; do
    IFS='|' read -r name title ours peer peercmd <<<"$j"
    wanted "$name" || continue
    if [[ $ours == *@RAW@* && -z $raw ]]; then
        note[$name]="no raw file beside the bracket"
        continue
    fi
    if [ -n "$peer" ] && ! command -v "${peercmd%% *}" >/dev/null 2>&1; then
        case $peer in
            luminance-hdr-cli) pkg=luminance-hdr ;;
            align_image_stack) pkg=hugin-tools ;;
            dcraw_emu) pkg=libraw-bin ;;
            convert) pkg=imagemagick ;;
            *) pkg=$peer ;;
        esac
        note[$name]="peer $peer missing (Debian package $pkg)"
        continue
    fi
    # One trial run tells whether this build has the method.
    out="$work/trial-$name"
    mkdir -p "$out"
    args=$(expand "$ours" "$out")
    [[ $ours == *@RAW@* ]] || args+=$(expand " @SRC@" "$out")
    eval "\"$exe\" -mp $workers -d \"$out/\" $args" >"$out.log" 2>&1
    st=$?
    if grep -q "not available in this version\|can not be read by this version" "$out.log" ||
        [ $st -ne 0 ]; then
        note[$name]="not built yet in this VizivivazeZE (exit status $st): skipped"
        continue
    fi
    active+=("$j")
done

declare -A samples
for ((r = 1; r <= runs; ++r)); do
    for j in "${active[@]}"; do
        IFS='|' read -r name title ours peer peercmd <<<"$j"
        out="$work/ours-$name"
        args=$(expand "$ours" "$out")
        [[ $ours == *@RAW@* ]] || args+=$(expand " @SRC@" "$out")
        read -r w c m s < <(eval "measure \"$out\" \"$exe\" -mp $workers -d \"$out/\" $args")
        samples[$name,ours,wall]+="$w "
        samples[$name,ours,cpu]+="$c "
        samples[$name,ours,mem]+="$m "
        [ "$s" != 0 ] && note[$name]="our run ended with status $s"
        [ -z "$peer" ] && continue
        out="$work/peer-$name"
        read -r w c m s < <(eval "measure \"$out\" $(expand "$peercmd" "$out")")
        samples[$name,peer,wall]+="$w "
        samples[$name,peer,cpu]+="$c "
        samples[$name,peer,mem]+="$m "
        [ "$s" != 0 ] && note[$name]="peer ended with status $s"
    done
done

med() { tr ' ' '\n' <<<"${samples[$1]:-}" | grep -v '^$' | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || a + 0 == 0) print "-"; else printf "%.2f", b / a }'; }

printf '\n%-66s %9s %9s %7s %8s %8s %7s %8s %8s %7s\n' "job" "ours s" "peer s" "x" "ours cpu" "peer cpu" "x" "ours MB" "peer MB" "x"
for j in "${jobs[@]}"; do
    IFS='|' read -r name title ours peer peercmd <<<"$j"
    wanted "$name" || continue
    if [ -z "${samples[$name,ours,wall]:-}" ]; then
        printf '%-66s %s\n' "$title" "(${note[$name]:-skipped})"
        continue
    fi
    ow=$(med "$name,ours,wall"); oc=$(med "$name,ours,cpu"); om=$(med "$name,ours,mem")
    if [ -n "$peer" ]; then
        pw=$(med "$name,peer,wall"); pc=$(med "$name,peer,cpu"); pm=$(med "$name,peer,mem")
    else
        pw=nan; pc=nan; pm=nan
    fi
    mb() { awk -v k="$1" 'BEGIN { if (k == "nan") print "-"; else printf "%.0f", k / 1024 }'; }
    num() { awk -v v="$1" 'BEGIN { if (v == "nan") print "-"; else printf "%.2f", v }'; }
    printf '%-66s %9s %9s %7s %8s %8s %7s %8s %8s %7s%s\n' "$title" "$(num "$ow")" "$(num "$pw")" "$(ratio "$ow" "$pw")" \
        "$(num "$oc")" "$(num "$pc")" "$(ratio "$oc" "$pc")" "$(mb "$om")" "$(mb "$pm")" "$(ratio "$om" "$pm")" \
        "${note[$name]:+  (${note[$name]})}"
done
echo "Load average (1, 5, 15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"
