# Script-level work through lodex:: commands against the same work through Tcl's sqlite3 package,
# interleaved several times at each row count; prints the medians as tab-separated lines:
#   workload <TAB> rows <TAB> lodex ms <TAB> sqlite3 package ms <TAB> 0 <TAB> ms
# Rows hold an integer key, a 16-byte string and a double; SQLite's table has no index, except
# for the indexed workloads, where both sides have an index on the string and one on the integer.
# Run it with the runtime: vandrel script_peer_bench.tcl; VANDREL_BENCH_QUICK=1 stops at 100k rows.

load /usr/lib/tcltk/sqlite3/libtclsqlite3.so Sqlite3

set runs 3
set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set work [file join $tmp vandrel-script-peer-[pid]]
file mkdir $work

proc median {values} {
    return [lindex [lsort -real $values] [expr {[llength $values] / 2}]]
}

# Row k's string: 16 characters in an order unrelated to k.
proc nameOf {k} {
    return [format n%015u [expr {($k * 2654435761) % 4294967296}]]
}

proc lodexLoad {path n} {
    file delete $path
    lodex::file open bench $path
    lodex::view layout bench.rows {id:I name weight:D}
    for {set k 0} {$k < $n} {incr k} {
        lodex::row append bench.rows id $k name [nameOf $k] weight [expr {$k * 0.5}]
    }
    lodex::file commit bench
    lodex::file close bench
    return
}
proc sqliteLoad {path n} {
    file delete $path
    sqlite3 sdb $path
    sdb eval {CREATE TABLE rows(id INTEGER, name TEXT, weight REAL)}
    sdb transaction {
        for {set k 0} {$k < $n} {incr k} {
            set name [nameOf $k]
            set weight [expr {$k * 0.5}]
            sdb eval {INSERT INTO rows VALUES($k, $name, $weight)}
        }
    }
    sdb close
    return
}

proc lodexRead {path n} {
    lodex::file open bench $path -readonly
    set sum 0
    lodex::loop c bench.rows {
        lassign [lodex::get $c id name weight] id name weight
        incr sum $id
    }
    lodex::file close bench
    return $sum
}
# The loop form that binds the properties to variables, as db eval binds columns.
proc lodexBoundRead {path n} {
    lodex::file open bench $path -readonly
    set sum 0
    lodex::loop c bench.rows -bind {id name weight} {
        incr sum $id
    }
    lodex::file close bench
    return $sum
}
# Rows by number, the text of each row's path made anew in the loop.
proc lodexIndexRead {path n} {
    lodex::file open bench $path -readonly
    set sum 0
    set size [lodex::view size bench.rows]
    for {set k 0} {$k < $size} {incr k} {
        lassign [lodex::get bench.rows!$k id name weight] id name weight
        incr sum $id
    }
    lodex::file close bench
    return $sum
}
proc sqliteRead {path n} {
    sqlite3 sdb $path -readonly 1
    set sum 0
    sdb eval {SELECT id, name, weight FROM rows} {
        incr sum $id
    }
    sdb close
    return $sum
}

# Each select returns the matching row numbers, opening the file first as a user would.
proc lodexSelect {path args} {
    lodex::file open bench $path -readonly
    set rows [lodex::select bench.rows {*}$args]
    lodex::file close bench
    return $rows
}
proc sqliteSelect {path sql} {
    sqlite3 sdb $path -readonly 1
    set rows [sdb eval $sql]
    sdb close
    return $rows
}

# The same loads with indexes declared before the rows go in: a hash index on the string and an
# ordered one on the integer, as SQLite's two CREATE INDEX. With `select`, the load ends with one
# select through each index, which brings the indexes up to date and stores them at close.
proc lodexLoadIndexed {path n {select 0}} {
    file delete $path
    lodex::file open bench $path
    lodex::view layout bench.rows {id:I name weight:D}
    lodex::index add bench.rows name
    lodex::index add bench.rows -ordered id
    for {set k 0} {$k < $n} {incr k} {
        lodex::row append bench.rows id $k name [nameOf $k] weight [expr {$k * 0.5}]
    }
    lodex::file commit bench
    set rows {}
    if {$select} {
        lappend rows [lodex::select bench.rows name [nameOf 7]] [lodex::select bench.rows id 7]
    }
    lodex::file close bench
    return $rows
}
proc sqliteLoadIndexed {path n {select 0}} {
    file delete $path
    sqlite3 sdb $path
    sdb eval {CREATE TABLE rows(id INTEGER, name TEXT, weight REAL)}
    sdb eval {CREATE INDEX rows_name ON rows(name)}
    sdb eval {CREATE INDEX rows_id ON rows(id)}
    sdb transaction {
        for {set k 0} {$k < $n} {incr k} {
            set name [nameOf $k]
            set weight [expr {$k * 0.5}]
            sdb eval {INSERT INTO rows VALUES($k, $name, $weight)}
        }
    }
    set rows {}
    if {$select} {
        set name [nameOf 7]
        lappend rows [sdb eval {SELECT rowid - 1 FROM rows WHERE name = $name}]
        lappend rows [sdb eval {SELECT rowid - 1 FROM rows WHERE id = 7}]
    }
    sdb close
    return $rows
}

# Selects on a storage and a database kept open (`ibench` and `idb`): one equality select per
# key, and one range select of `width` rows from each low bound.
proc lodexPoints {keys} {
    set rows {}
    foreach key $keys { lappend rows [lodex::select ibench.rows name $key] }
    return $rows
}
proc sqlitePoints {keys} {
    set rows {}
    foreach key $keys { lappend rows [idb eval {SELECT rowid - 1 FROM rows WHERE name = $key}] }
    return $rows
}
proc lodexRanges {lows width} {
    set rows {}
    foreach low $lows {
        lappend rows [lodex::select ibench.rows -min id $low -max id [expr {$low + $width - 1}]]
    }
    return $rows
}
proc sqliteRanges {lows width} {
    set rows {}
    foreach low $lows {
        set high [expr {$low + $width - 1}]
        lappend rows [idb eval {SELECT rowid - 1 FROM rows WHERE id BETWEEN $low AND $high}]
    }
    return $rows
}

# Single-row writes between indexed selects, on a storage and a database kept open for writing
# (`wbench` and `wdb`, SQLite in one transaction): `count` times, one row appended with a new name
# and one equality select of that name through the index.
proc lodexAppendSelect {count} {
    set rows {}
    for {set i 0} {$i < $count} {incr i} {
        set name x[nameOf $i]
        lodex::row append wbench.rows id $i name $name weight 0.0
        lappend rows [lodex::select wbench.rows name $name]
    }
    return $rows
}
proc sqliteAppendSelect {count} {
    set rows {}
    wdb transaction {
        for {set i 0} {$i < $count} {incr i} {
            set name x[nameOf $i]
            wdb eval {INSERT INTO rows VALUES($i, $name, 0.0)}
            lappend rows [wdb eval {SELECT rowid - 1 FROM rows WHERE name = $name}]
        }
    }
    return $rows
}

# Single-row changes on a storage and a database kept open for writing (`ubench` and `udb`,
# SQLite in one transaction), both indexes up to date (warmed by a select through each and one
# change): `count` appends of new keys, sets of a column no index has, sets of the hashed string
# (a shorter text) or of the ordered integer, deletions of the last row, or appends of one and the
# same key. Each returns the row count it leaves.
proc lodexUpkeep {kind count} {
    set size [lodex::view size ubench.rows]
    for {set i 0} {$i < $count} {incr i} {
        switch $kind {
            append { lodex::row append ubench.rows id [expr {-1 - $i}] name u$i weight 0.0 }
            set { lodex::set ubench.rows![expr {($i * 7919) % $size}] weight 1.5 }
            setname { lodex::set ubench.rows![expr {($i * 7919) % $size}] name s$i }
            setid { lodex::set ubench.rows![expr {($i * 7919) % $size}] id $i }
            delete { lodex::row delete ubench.rows![expr {[lodex::view size ubench.rows] - 1}] }
            same { lodex::row append ubench.rows id 7 name same weight 0.0 }
        }
    }
    return [lodex::view size ubench.rows]
}
proc sqliteUpkeep {kind count} {
    set size [udb eval {SELECT count(*) FROM rows}]
    for {set i 0} {$i < $count} {incr i} {
        switch $kind {
            append {
                set id [expr {-1 - $i}]
                udb eval {INSERT INTO rows VALUES($id, 'u' || $i, 0.0)}
            }
            set {
                set row [expr {($i * 7919) % $size + 1}]
                udb eval {UPDATE rows SET weight = 1.5 WHERE rowid = $row}
            }
            setname {
                set row [expr {($i * 7919) % $size + 1}]
                udb eval {UPDATE rows SET name = 's' || $i WHERE rowid = $row}
            }
            setid {
                set row [expr {($i * 7919) % $size + 1}]
                udb eval {UPDATE rows SET id = $i WHERE rowid = $row}
            }
            delete { udb eval {DELETE FROM rows WHERE rowid = (SELECT max(rowid) FROM rows)} }
            same { udb eval {INSERT INTO rows VALUES(7, 'same', 0.0)} }
        }
    }
    return [udb eval {SELECT count(*) FROM rows}]
}

# One row changed and committed on a storage whose indexes are open (a select made them so), then
# the first indexed select after opening again: the commit stores the maps the change changed, so
# that opening checks them instead of building them. SQLite: the same update, close and reopen.
proc lodexChangeReopen {path name} {
    lodex::file open cbench $path
    lodex::select cbench.rows name $name
    lodex::set cbench.rows!0 weight 1.5
    lodex::file commit cbench
    lodex::file close cbench
    lodex::file open cbench $path -readonly
    set rows [lodex::select cbench.rows name $name]
    lodex::file close cbench
    return $rows
}
proc sqliteChangeReopen {path name} {
    sqlite3 cdb $path
    cdb eval {UPDATE rows SET weight = 1.5 WHERE rowid = 1}
    cdb close
    sqlite3 cdb $path -readonly 1
    set rows [cdb eval {SELECT rowid - 1 FROM rows WHERE name = $name}]
    cdb close
    return $rows
}

# The bytes of the named index of an open SQLite database, from its page statistics; 0 when the
# library was built without them.
proc sqliteIndexBytes {db index} {
    if {[catch {$db eval {SELECT SUM(pgsize) FROM dbstat WHERE name = $index}} bytes] || $bytes eq ""} {
        return 0
    }
    return $bytes
}

# Runs the two scripts `runs` times, taking turns, and prints the medians; a difference between
# their results is reported, as the figures would then compare different work.
proc measure {workload n lodexScript sqliteScript} {
    set a {}
    set b {}
    for {set i 0} {$i < $::runs} {incr i} {
        lappend a [expr {[lindex [time {set lodexResult [uplevel #0 $lodexScript]}] 0] / 1000.0}]
        lappend b [expr {[lindex [time {set sqliteResult [uplevel #0 $sqliteScript]}] 0] / 1000.0}]
    }
    if {$lodexResult ne $sqliteResult} {
        puts stderr "$workload at $n rows: the results differ"
    }
    puts [format "%s\t%d\t%.3f\t%.3f\t0\tms" $workload $n [median $a] [median $b]]
    flush stdout
}

# As measure, with a second peer script.
proc measure3 {workload n lodexScript sqliteScript secondScript} {
    set a {}
    set b {}
    set c {}
    for {set i 0} {$i < $::runs} {incr i} {
        lappend a [expr {[lindex [time {uplevel #0 $lodexScript}] 0] / 1000.0}]
        lappend b [expr {[lindex [time {uplevel #0 $sqliteScript}] 0] / 1000.0}]
        lappend c [expr {[lindex [time {uplevel #0 $secondScript}] 0] / 1000.0}]
    }
    puts [format "%s\t%d\t%.3f\t%.3f\t%.3f\tms" $workload $n [median $a] [median $b] [median $c]]
    flush stdout
}

foreach n {10000 100000 1000000} {
    if {[info exists env(VANDREL_BENCH_QUICK)] && $n > 100000} break
    set l [file join $work $n.lodex]
    set s [file join $work $n.sqlite]
    measure "script: load and commit" $n [list lodexLoad $l $n] [list sqliteLoad $s $n]
    measure "script: read every row" $n [list lodexRead $l $n] [list sqliteRead $s $n]
    measure "script: read rows, loop -bind" $n [list lodexBoundRead $l $n] [list sqliteRead $s $n]
    measure "script: read rows by index" $n [list lodexIndexRead $l $n] [list sqliteRead $s $n]
    set name [nameOf [expr {$n / 3}]]
    measure "script: equality select on the string" $n [list lodexSelect $l -exact name $name] \
        [list sqliteSelect $s "SELECT rowid - 1 FROM rows WHERE name = '$name'"]
    set low [expr {$n / 4}]
    set high [expr {$n / 2}]
    measure "script: range select on the integer" $n [list lodexSelect $l -min id $low -max id $high] \
        [list sqliteSelect $s "SELECT rowid - 1 FROM rows WHERE id BETWEEN $low AND $high"]
    measure "script: sorted select" $n [list lodexSelect $l -sort name] \
        [list sqliteSelect $s "SELECT rowid - 1 FROM rows ORDER BY name"]

    # What the two indexes cost on writes (second peer: the same load without indexes), and
    # with the first select through each, which brings them up to date.
    if {$n == 100000} {
        set plain [file join $work plain.lodex]
        measure3 "script: load and commit, two indexes" $n [list lodexLoadIndexed $l $n] \
            [list sqliteLoadIndexed $s $n] [list lodexLoad $plain $n]
        measure "script: load, commit and first indexed selects" $n \
            [list lodexLoadIndexed $l $n 1] [list sqliteLoadIndexed $s $n 1]
        file delete $plain
    } else {
        lodexLoadIndexed $l $n 1
        sqliteLoadIndexed $s $n 1
    }
    # Indexed selects on a storage opened once, whose first indexed select (which checks the
    # stored index against the view) is made before timing, against SQLite with its indexes.
    lodex::file open ibench $l -readonly
    sqlite3 idb $s -readonly 1
    set keys {}
    set lows {}
    for {set i 0} {$i < 1000} {incr i} {
        lappend keys [nameOf [expr {($i * 7919) % $n}]]
        lappend lows [expr {($i * 104729) % ($n - 100)}]
    }
    set key1 [lindex $keys 1]
    measure "script: open and first indexed select" $n \
        {lodex::file close ibench; lodex::file open ibench $l -readonly; lodexPoints [lrange $keys 0 0]} \
        {idb close; sqlite3 idb $s -readonly 1; sqlitePoints [lrange $keys 0 0]}
    measure "script: open and first ordered range select" $n \
        {lodex::file close ibench; lodex::file open ibench $l -readonly; lodexRanges [lrange $lows 0 0] 100} \
        {idb close; sqlite3 idb $s -readonly 1; sqliteRanges [lrange $lows 0 0] 100}
    # Broad ranges on the ordered index's key: a count that a scan reaches at once, and an
    # equality on the hashed string beside a range holding every row.
    measure "script: -min on the ordered key with -count 10" $n \
        {lodex::select ibench.rows -min id -1 -count 10} \
        {idb eval {SELECT rowid - 1 FROM rows WHERE id >= -1 ORDER BY rowid LIMIT 10}}
    measure "script: equality on the string and -min 0 on the ordered key" $n \
        {lodex::select ibench.rows name [lindex $keys 1] -min id 0} \
        {idb eval {SELECT rowid - 1 FROM rows WHERE name = $key1 AND id >= 0}}
    # The stored hash map against SQLite's index on the same string, in bytes a row.
    puts [format "%s\t%d\t%.3f\t%.3f\t0\tbytes/row" "script: hash index on disk" $n \
        [expr {[string length [lodex::get ibench._lodex_index!0 packed]] / double($n)}] \
        [expr {[sqliteIndexBytes idb rows_name] / double($n)}]]
    lodexRanges [lrange $lows 0 0] 100
    measure "script: 1000 indexed point selects" $n [list lodexPoints $keys] [list sqlitePoints $keys]
    measure "script: 1000 indexed range selects of 100 rows" $n [list lodexRanges $lows 100] \
        [list sqliteRanges $lows 100]
    measure "script: sorted select through an ordered index" $n \
        {lodex::select ibench.rows -sort id} {idb eval {SELECT rowid - 1 FROM rows ORDER BY id}}
    lodex::file close ibench
    idb close
    # Index upkeep: 1000 single-row changes of each kind, neither side committing.
    lodex::file open ubench $l -nocommit
    sqlite3 udb $s
    udb eval BEGIN
    lodex::select ubench.rows name [lindex $keys 0]
    lodex::select ubench.rows id 0
    lodexUpkeep append 1
    sqliteUpkeep append 1
    foreach {kind label} {append "1000 appends" set "1000 sets of an unindexed column"
                          setname "1000 sets of the hashed string" setid "1000 sets of the ordered integer"
                          delete "1000 deletions of the last row" same "1000 appends of one key"} {
        set ::runs 1
        measure "script: $label with two indexes" $n [list lodexUpkeep $kind 1000] \
            [list sqliteUpkeep $kind 1000]
        set ::runs 3
    }
    udb eval ROLLBACK
    udb close
    lodex::file close ubench
    measure "script: commit a one-row change, reopen and first indexed select" $n \
        [list lodexChangeReopen $l [lindex $keys 0]] [list sqliteChangeReopen $s [lindex $keys 0]]
    if {$n == 100000} {
        lodex::file open wbench $l -nocommit
        sqlite3 wdb $s
        lodexAppendSelect 1
        sqliteAppendSelect 1
        measure "script: 1000 appends, each followed by an indexed select" $n \
            [list lodexAppendSelect 1000] [list sqliteAppendSelect 1000]
        lodex::file close wbench
        wdb close
    }
}
file delete -force $work
