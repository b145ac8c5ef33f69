# Turns the comparison lines of `make bench` into one table of figures and ratios and writes
# bench/REPORT.md with it and one PNG plot per workload (drawn by gnuplot) of how each cost grows
# with the row count.
#   usage: bench_report.tcl <lines-file> <report-directory>
# Each input line: workload <TAB> rows <TAB> lodex <TAB> peer <TAB> second peer <TAB> unit, with 0
# for a workload without a second peer. Lines of other forms are ignored.

# The targets for Lodex/peer at the largest row count, by workload; a target followed by the word
# second is one for Lodex/second peer (the native filesystem for the archive reads).
set targets {
    "bulk load and commit" 0.35
    "reopen and sum one column" 0.25
    "file size" 0.7
    "100k point lookups by key" 1.0
    "range select on the integer" 0.5
    "one-row append and commit" 2.0
    "lodex file against its live data after 1000 append commits" 1.3
    "lodex file against its save after delete 90% and compact" 1.0
    "sort on the string" 1.0
    "script: load and commit" 0.6
    "script: read every row" 0.8
    "script: read rows, loop -bind" 0.4
    "script: read rows by index" 0.8
    "script: equality select on the string" 1.0
    "script: range select on the integer" 1.0
    "script: sorted select" 1.0
    "script: 1000 indexed point selects" 1.0
    "script: 1000 indexed range selects of 100 rows" 1.0
    "runtime: start-up" 1.0
    "runtime under Wine: start-up" 1.3
    "runtime: 1000 small files from an archive" 0.25
    "runtime: one 10 MB file from an archive" {2.0 second}
    "tools: CSV import" 2.0
    "tools: CSV export" 2.0
    "tools: sqlite-import" 2.0
    "tools: sqlite-export" 2.0
}

proc ratio {a b} {
    if {$b == 0} { return - }
    return [format %.2f [expr {double($a) / $b}]]
}

# Reads the lines into the dict `figures`: workload -> rows -> {lodex peer peer2 unit}, in order.
proc readFigures {path} {
    set figures [dict create]
    set f [open $path]
    foreach line [split [read $f] \n] {
        set fields [split $line \t]
        if {[llength $fields] != 6 || ![string is double -strict [lindex $fields 2]]} continue
        lassign $fields workload rows a b c unit
        dict set figures $workload $rows [list $a $b $c $unit]
    }
    close $f
    return $figures
}

proc targetCell {workload ratio secondRatio} {
    if {![dict exists $::targets $workload]} { return "" }
    lassign [dict get $::targets $workload] target against
    if {$against eq "second"} {
        set ratio $secondRatio
    }
    set verdict [expr {$ratio ne "-" && $ratio <= $target ? "met" : "missed"}]
    return "≤ $target[expr {$against eq "second" ? " of the second peer" : ""}] ($verdict)"
}

proc formatFigure {value unit} {
    if {$unit eq "bytes"} { return "[format %.1f [expr {$value / 1048576.0}]] MB" }
    return "[format %.1f $value] $unit"
}

# The markdown table: every workload at every row count, the figures and both ratios.
proc table {figures} {
    set out "| workload | rows | Lodex | peer | second peer | Lodex/peer | Lodex/second peer | target (at the largest count) |\n"
    append out "|---|---:|---:|---:|---:|---:|---:|---|\n"
    dict for {workload byRows} $figures {
        set largest [lindex [lsort -integer [dict keys $byRows]] end]
        foreach rows [lsort -integer [dict keys $byRows]] {
            lassign [dict get $byRows $rows] a b c unit
            set r1 [ratio $a $b]
            set second -
            set r2 -
            if {$c != 0} {
                set second [formatFigure $c $unit]
                set r2 [ratio $a $c]
            }
            set target ""
            if {$rows == $largest} {
                set target [targetCell $workload $r1 $r2]
            }
            append out "| $workload | [expr {$rows == 0 ? "-" : $rows}] | [formatFigure $a $unit] | [formatFigure $b $unit] |\
                $second | $r1 | $r2 | $target |\n"
        }
    }
    return $out
}

# One PNG per workload measured at more than one row count; returns the markdown image lines.
proc plots {figures directory} {
    if {[auto_execok gnuplot] eq ""} { return "(gnuplot is not installed: no plots)\n" }
    set out ""
    set n 0
    dict for {workload byRows} $figures {
        if {[dict size $byRows] < 2} continue
        set name plot[incr n].png
        set data [file join $directory plot$n.dat]
        set f [open $data w]
        foreach rows [lsort -integer [dict keys $byRows]] {
            lassign [dict get $byRows $rows] a b c unit
            puts $f "$rows $a $b $c"
        }
        close $f
        set script [join [list \
            "set terminal png size 640,400" \
            "set output '[file join $directory $name]'" \
            "set title '$workload'" \
            "set logscale xy" "set key left top" \
            "set xlabel 'rows'" "set ylabel '$unit'" \
            "plot '$data' using 1:2 with linespoints title 'Lodex',\
                  '$data' using 1:3 with linespoints title 'peer',\
                  '$data' using 1:4 with linespoints title 'second peer'"] \n]
        exec gnuplot << $script
        file delete $data
        append out "!\[$workload\]($name)\n"
    }
    return $out
}

lassign $argv linesFile directory
set figures [readFigures $linesFile]
set tableText [table $figures]
puts $tableText

set report [open [file join $directory REPORT.md] w]
puts $report "# Benchmarks against the peers users would pick instead\n"
puts $report "Written by `make bench` on [exec uname -n], [clock format [clock seconds] -gmt 1]. Each figure\
    is the median of several runs, Lodex and its peers interleaved in the same run; absolute times are for\
    information, the ratios are the results. Engine workloads: the peer is SQLite through its C API in one\
    transaction with prepared statements and default journal and synchronous settings, the second peer the\
    same with synchronous=OFF (a Lodex commit syncs the file, as SQLite's default does). Script workloads:\
    lodex:: commands against Tcl's sqlite3 package on a table without index. Runtime workloads: vandrel\
    against tclsh8.6 for start-up; a mounted datafile against a zip archive mounted with vfs::zip in the\
    same runtime, and against the native filesystem as second peer.\n"
if {[info exists env(VANDREL_BENCH_LOAD)]} {
    lassign [split $env(VANDREL_BENCH_LOAD) |] atStart atEnd processors
    puts $report "The machine's load averages (1, 5 and 15 minutes) were $atStart at the start and\
        $atEnd at the end, on $processors processors.\n"
}
puts $report "## Figures and ratios\n"
puts $report $tableText
if {[file exists [file join $directory NOTES.md]]} {
    set notes [open [file join $directory NOTES.md]]
    puts $report [read $notes]
    close $notes
}
puts $report "## How the costs grow with the row count\n"
puts $report [plots $figures $directory]
close $report
