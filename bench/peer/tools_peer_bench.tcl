# The tools against the programs a user would reach for instead, each run as its own process:
#   wrap of one folder of 20,000 small files        against tar czf of the same folder
#   import of a CSV file into a new datafile         against the sqlite3 shell's .import
#   export of that view as CSV                       against sqlite3 -csv -header SELECT *
#   sqlite-import of a SQLite table                  against the sqlite3 shell copying the table
#                                                    into a new database
#   sqlite-export of the imported view               against the same copy
# at 100,000 and 1,000,000 rows (100,000 only with VANDREL_BENCH_QUICK set). Times are medians of
# interleaved runs; peak memory is the largest resident size (from /usr/bin/time), which counts
# the pages of a datafile that the runtime maps and reads. VANDREL_BENCH_ONLY=<text> runs only the
# workloads whose name contains the text. Lines are tab-separated:
#   workload <TAB> rows <TAB> vandrel <TAB> peer <TAB> 0 <TAB> ms|bytes
# Run it with the runtime: vandrel tools_peer_bench.tcl

set runtime [info nameofexecutable]
set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set work [file join $tmp vandrel-tools-peer-[pid]]
file mkdir $work
cd $work

if {[auto_execok sqlite3] eq "" || ![file executable /usr/bin/time]} {
    puts "(no sqlite3 shell or no /usr/bin/time: the tools are not measured)"
    exit 0
}

proc median {values} {
    return [lindex [lsort -real $values] [expr {[llength $values] / 2}]]
}

# Runs the command (a list of words for exec; its output goes nowhere unless it says where) with
# `setup` run before it, untimed; returns {ms bytes}: its wall-clock time and its peak resident
# size.
proc measure {setup command} {
    uplevel #0 $setup
    if {">" ni $command} {
        lappend command > /dev/null
    }
    set start [clock microseconds]
    exec /usr/bin/time -f %M -o peak.txt {*}$command 2> /dev/null
    set ms [expr {([clock microseconds] - $start) / 1000.0}]
    set f [open peak.txt]
    set kb [lindex [split [string trim [read $f]] \n] end]
    close $f
    return [list $ms [expr {$kb * 1024}]]
}

# True when VANDREL_BENCH_ONLY is unset or names part of `workload`.
proc selected {workload} {
    global env
    return [expr {![info exists env(VANDREL_BENCH_ONLY)] ||
        [string first $env(VANDREL_BENCH_ONLY) $workload] >= 0}]
}

# Runs each {setup command} pair `rounds` times, taking turns, and prints the median time and
# the largest peak memory of the runtime's and the peer's.
proc race {workload rows rounds ours peer} {
    if {![selected $workload]} {
        return
    }
    set times {{} {}}
    set peaks {0 0}
    for {set i 0} {$i < $rounds} {incr i} {
        set k 0
        foreach pair [list $ours $peer] {
            lassign [measure {*}$pair] ms bytes
            lset times $k end+1 $ms
            lset peaks $k [expr {max([lindex $peaks $k], $bytes)}]
            incr k
        }
    }
    puts [format "%s\t%d\t%.3f\t%.3f\t0\tms" $workload $rows {*}[lmap t $times {median $t}]]
    puts [format "%s, peak memory\t%d\t%d\t%d\t0\tbytes" $workload $rows {*}$peaks]
    flush stdout
}

# A CSV file of `rows` records: an integer, two texts, a number and a quoted text with a comma;
# plain.csv holds the same records under a header without types, for sqlite3.
proc writeCsv {rows} {
    set typed [open rows.csv w]
    set plain [open plain.csv w]
    fconfigure $typed -translation lf
    fconfigure $plain -translation lf
    puts $typed "id:I,name,score:D,city,note"
    puts $plain "id,name,score,city,note"
    set cities {Oslo Lima Bern Kyiv}
    for {set i 0} {$i < $rows} {incr i} {
        set line [format {%d,name %d,%.3f,%s,"a note, with a comma"} $i \
            [expr {$i * 7919 % 1000003}] [expr {($i * 7907 % 100003) / 100.0}] \
            [lindex $cities [expr {$i % 4}]]]
        puts $typed $line
        puts $plain $line
    }
    close $typed
    close $plain
}

# 20,000 files of a few bytes in one folder, beside the application's main.tcl.
if {[selected "tools: wrap one folder of many files"]} {
    file mkdir many
    for {set i 0} {$i < 20000} {incr i} {
        set f [open many/f$i.txt w]
        puts $f "file $i"
        close $f
    }
    set f [open many/main.tcl w]
    puts $f {puts ok}
    close $f
    race "tools: wrap one folder of many files" 20000 3 \
        [list {file delete -force many.tvx} [list $runtime @tools wrap travix many many.tvx]] \
        [list {file delete -force many.tgz} {tar czf many.tgz many}]
    file delete -force many many.tvx many.tgz
}

set counts [expr {[info exists env(VANDREL_BENCH_QUICK)] ? {100000} : {100000 1000000}}]
foreach rows $counts {
    writeCsv $rows
    file delete -force rows.db rows.dat
    race "tools: CSV import" $rows 3 \
        [list {file delete -force rows.dat} [list $runtime @tools import rows.dat t rows.csv]] \
        [list {file delete -force rows.db} {sqlite3 rows.db {.import --csv plain.csv t}}]
    # The later workloads read what the imports made, also when the imports are not measured.
    if {![file exists rows.db]} {
        exec sqlite3 rows.db {.import --csv plain.csv t}
    }
    if {![file exists rows.dat]} {
        exec $runtime @tools import rows.dat t rows.csv
    }
    race "tools: CSV export" $rows 3 \
        [list {} [list $runtime @tools export rows.dat t csv out.csv]] \
        [list {} {sqlite3 -csv -header rows.db {SELECT * FROM t} > out.csv}]
    race "tools: sqlite-import" $rows 3 \
        [list {file delete -force copy.dat} [list $runtime @tools sqlite-import rows.db copy.dat]] \
        [list {file delete -force copy.db} \
            {sqlite3 copy.db {ATTACH 'rows.db' AS src} {CREATE TABLE t AS SELECT * FROM src.t}}]
    race "tools: sqlite-export" $rows 3 \
        [list {file delete -force back.db} [list $runtime @tools sqlite-export rows.dat back.db]] \
        [list {file delete -force copy.db} \
            {sqlite3 copy.db {ATTACH 'rows.db' AS src} {CREATE TABLE t AS SELECT * FROM src.t}}]
}

cd $tmp
file delete -force $work
