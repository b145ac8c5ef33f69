# The commands that look into a datafile: views, rows, export (CSV or JSON), import (CSV) and
# compact.

namespace eval tools {
    # How long, in milliseconds, a tool that reads a datafile waits for it while another program
    # writes into it (commits, or holds it open read-write); -timeout MS sets it.
    variable readWait 5000
}

# Takes a leading `-timeout MS` off the words in the variable `wordsVar` and makes MS the wait
# of the datafile's open.
proc tools::takeTimeout {wordsVar} {
    upvar 1 $wordsVar words
    if {[lindex $words 0] ne "-timeout"} {
        return
    }
    set wait [lindex $words 1]
    if {![string is entier -strict $wait] || $wait < 0} {
        error "-timeout needs a number of milliseconds, 0 or more"
    }
    variable readWait $wait
    set words [lrange $words 2 end]
}

# Opens the datafile at path read-only as the storage `tag`, waiting for a writer at most the
# tools' read wait.
proc tools::openDatafile {tag path} {
    variable readWait
    requireFile DATAFILE $path
    openStorage $tag $path -readonly -timeout $readWait
}

# Opens the file at path as the storage `tag` with the options; a file that exists must hold a
# datafile: one is never appended to a file of another kind.
proc tools::openStorage {tag path args} {
    if {![file exists $path]} {
        requireOutputFolder DATAFILE $path
    } elseif {![file readable $path]} {
        error "DATAFILE \"$path\" cannot be read: permission denied"
    } elseif {[file size $path] > 0 && [catch {lodex::file end $path}]} {
        error "DATAFILE \"$path\" holds no datafile"
    }
    if {[catch {lodex::file open $tag $path {*}$args} message]} {
        set wait [lsearch -exact $args -timeout]
        if {[lrange $::errorCode 0 1] eq {LODEX INUSE} && $wait >= 0} {
            append message " (waited [lindex $args $wait+1] ms)"
        }
        error "DATAFILE \"$path\": $message"
    }
}

# Refuses a view the storage `tag`, the datafile at path, does not have.
proc tools::requireView {tag path view} {
    if {$view ni [userViews $tag]} {
        error "DATAFILE \"$path\" has no view \"$view\" (its views:\
            [join [userViews $tag] {, }])"
    }
}

# The properties of the view at path as a list of {name type}, type a letter (V for a subview).
proc tools::viewColumns {path} {
    lmap word [lodex::view properties $path] {
        if {![regexp {^(.*):([A-Z])$} $word -> name type]} {
            set name $word
            set type S
        }
        list $name $type
    }
}

proc tools::views {args} {
    takeTimeout args
    if {[llength $args] != 1} {
        usageError
    }
    openDatafile inspected [lindex $args 0]
    try {
        set total 0
        set names [userViews inspected]
        foreach view $names {
            set rows [lodex::view size inspected.$view]
            incr total $rows
            puts "$view: [count $rows row], [list [lodex::view layout inspected.$view]]"
        }
    } finally {
        lodex::file close inspected
    }
    return "[count [llength $names] view], [count $total row]"
}

# The text of a cell for the rows command: bytes as hexadecimal digits, a subview as the count
# of its rows.
proc tools::cellText {row name type} {
    switch -- $type {
        V { return "\[[count [lodex::view size $row.$name] row]\]" }
        B { return [binary encode hex [lodex::get $row $name]] }
        default { return [lodex::get $row $name] }
    }
}

proc tools::rows {args} {
    takeTimeout args
    if {[llength $args] != 2} {
        usageError
    }
    lassign $args path view
    openDatafile inspected $path
    try {
        requireView inspected $path $view
        set columns [viewColumns inspected.$view]
        puts [join [lmap column $columns {lindex $column 0}] \t]
        set size [lodex::view size inspected.$view]
        for {set r 0} {$r < $size} {incr r} {
            puts [join [lmap column $columns {
                string map {\\ \\\\ \t \\t \n \\n \r \\r} [cellText inspected.$view!$r {*}$column]
            }] \t]
        }
    } finally {
        lodex::file close inspected
    }
    summaryToStderr
    return [count $size row]
}

# Runs `script` in the caller with chan writing UTF-8 with its lines ended by LF, whatever the
# system encoding; the channel is left configured as it was. A Windows console's channel takes
# characters, not bytes (Tcl gives it the encoding unicode): it gets the characters.
proc tools::withUtf8 {chan script} {
    set encoding [fconfigure $chan -encoding]
    set translation [fconfigure $chan -translation]
    if {$encoding ne "unicode"} {
        fconfigure $chan -encoding utf-8 -translation lf
    }
    try {
        uplevel 1 $script
        flush $chan
    } finally {
        fconfigure $chan -encoding $encoding -translation $translation
    }
}

# Writes the view at path to chan in the format: CSV a batch of rows at a time, JSON whole.
proc tools::writeView {path format chan} {
    if {$format eq "csv"} {
        lodex::csv write $path $chan
    } else {
        puts -nonewline $chan [jsonText $path]
    }
}

# Exports the view as CSV (a header line of its property words, name:T, then one line a row, bytes
# as hexadecimal digits, which import reads back; a view with a subview is refused, as CSV has no
# place for it) or as JSON, to standard output or to the file OUT, which is replaced only by a
# whole export.
proc tools::export {args} {
    takeTimeout args
    if {[llength $args] ni {3 4} || [lindex $args 2] ni {csv json}} {
        usageError
    }
    lassign $args path view format out
    if {$out ne ""} {
        checkOutput $out $path
    }
    openDatafile exported $path
    try {
        requireView exported $path $view
        set size [lodex::view size exported.$view]
        if {$out eq ""} {
            withUtf8 stdout {writeView exported.$view $format stdout}
            summaryToStderr
            return "exported [count $size row] as $format"
        }
        set f [open $out.partial wb]
        try {
            fconfigure $f -encoding utf-8 -translation lf
            writeView exported.$view $format $f
            close $f
        } on error {message options} {
            catch {close $f}
            file delete $out.partial
            return -options $options $message
        }
        file rename -force $out.partial $out
    } finally {
        lodex::file close exported
    }
    return "exported [count $size row] as $format to \"$out\""
}

# Refuses an OUT that export would not write as a file of its own: a directory, or the datafile
# it reads, which the export would replace.
proc tools::checkOutput {out datafile} {
    if {[file isdirectory $out]} {
        error "OUT \"$out\" is a directory"
    }
    if {[file normalize $out] eq [file normalize $datafile] || [sameFile $out $datafile]} {
        error "OUT \"$out\" is the datafile \"$datafile\" itself"
    }
    requireOutputFolder OUT $out
}

# True when the paths a and b name one existing file, through links as well.
proc tools::sameFile {a b} {
    if {![file exists $a] || ![file exists $b]} {
        return 0
    }
    file stat $a sa
    file stat $b sb
    return [expr {$sa(dev) == $sb(dev) && $sa(ino) == $sb(ino)}]
}

# The view at path as JSON: an array of one object a row; numbers as numbers, texts as strings,
# bytes as base64 strings, a subview as an array of its rows.
proc tools::jsonView {path} {
    set columns [viewColumns $path]
    set rows {}
    lodex::loop row $path {
        set members [lmap column $columns {
            lassign $column name type
            string cat [jsonString $name] : [jsonValue $row $name $type]
        }]
        lappend rows "\{[join $members ,]\}"
    }
    return "\[[join $rows ,]\]"
}

# The view at path as a JSON text: its array on one line.
proc tools::jsonText {path} {
    return "[jsonView $path]\n"
}

proc tools::jsonValue {row name type} {
    switch -- $type {
        V { return [jsonView $row.$name] }
        B { return [jsonString [binary encode base64 [lodex::get $row $name]]] }
        S { return [jsonString [lodex::get $row $name]] }
        F - D {
            set value [lodex::get $row $name]
            # JSON has no infinity or NaN: those are written as strings.
            if {![regexp {^[-0-9.eE+]+$} $value]} {
                return [jsonString $value]
            }
            return $value
        }
        default { return [lodex::get $row $name] }
    }
}

# A JSON string: the quote, the backslash and the control characters escaped.
proc tools::jsonString {text} {
    variable jsonEscapes
    if {![info exists jsonEscapes]} {
        set jsonEscapes {\\ \\\\ \" \\\"}
        for {set c 0} {$c < 32} {incr c} {
            lappend jsonEscapes [format %c $c] [format \\u%04x $c]
        }
    }
    return "\"[string map $jsonEscapes $text]\""
}

# Opens the datafile at path as the storage `tag`, runs `script` in the caller and commits what it
# changed. When the script fails nothing is committed, and a datafile that the call made is
# removed again.
proc tools::changeStorage {tag path script} {
    set made [expr {![file exists $path]}]
    openStorage $tag $path -nocommit
    try {
        uplevel 1 $script
        lodex::file commit $tag
    } on error {message options} {
        lodex::file close $tag
        if {$made} {
            file delete $path
        }
        return -options $options $message
    }
    lodex::file close $tag
}

namespace eval tools {
    # The rows an import appends between two commits: its memory stays that of one batch, however
    # long the file.
    variable importBatch 100000
}

# Appends the rows of CSV-FILE to VIEW of DATAFILE (made when missing). The first line names the
# properties, each as name or name:T; a view that exists keeps its layout and the header must
# name its properties. The rows are read and committed a batch at a time; when a record is
# refused, the rows committed before it are taken out again, so that the datafile holds what it
# held before (and a datafile the import made is removed).
proc tools::import {args} {
    if {[llength $args] != 3} {
        usageError
    }
    lassign $args path view csv
    requireFile CSV-FILE $csv
    set in [open $csv rb]
    try {
        lassign [readCsv $csv header $in] header lines
        if {![llength $header]} {
            error "CSV-FILE \"$csv\" is empty: its first line must name the properties"
        }
        changeStorage imported $path {
            set existed [expr {$view in [lodex::file views imported]}]
            set columns [importColumns imported $view $csv $header]
            set before [lodex::view size imported.$view]
            try {
                set rows [appendBatches $csv imported.$view $in $columns $lines]
            } on error {message options} {
                takeBack imported $view $existed $before
                return -options $options $message
            }
        }
    } finally {
        close $in
    }
    return "imported [count $rows row] into \"$view\""
}

# Runs `lodex::csv subcommand ...`, its refusals named as those of the CSV file at path.
proc tools::readCsv {path subcommand args} {
    if {[catch {lodex::csv $subcommand {*}$args} result]} {
        error "CSV-FILE \"$path\" $result"
    }
    return $result
}

# Appends the records that follow the header (which took `lines` lines) to the view at target,
# committing after every batch; the count of rows. Told the file's length, each batch tells the
# view how many rows the rest of the file will bring, so that the commits append to its columns
# in room left for them instead of moving them.
proc tools::appendBatches {csv target in columns lines} {
    variable importBatch
    set tag [lindex [split $target .] 0]
    set words [lmap column $columns {join $column :}]
    set number 2
    set total [file size $csv]
    while 1 {
        lassign [readCsv $csv append $target $in $words $number $lines $importBatch $total] \
            rows lines
        incr number $rows
        if {$rows < $importBatch} {
            return [expr {$number - 2}]
        }
        lodex::file commit $tag
    }
}

# Returns the view of the storage `tag` to the rows it had before an import (or removes it, when
# the import made it) and commits that.
proc tools::takeBack {tag view existed before} {
    lodex::file rollback $tag
    if {$existed} {
        lodex::view size $tag.$view $before
    } else {
        lodex::view layout $tag.$view {}
    }
    lodex::file commit $tag
}

# The columns {name type} that the CSV header names, the view made with them when missing. Two
# headers may not name one property: property names ignore letter case, so "Name" and "name" are
# one.
proc tools::importColumns {tag view csv header} {
    requireName VIEW $view
    requireUserView VIEW $view
    set seen {}
    set columns [lmap word $header {
        if {![regexp {^([^:]*)(?::([SILFDB]))?$} $word -> name type]} {
            error "CSV-FILE \"$csv\" header \"$word\" is not a property name, with :S, :I, :L,\
                :F, :D or :B after it for its type"
        }
        requireName "CSV-FILE \"$csv\" header" $name
        set key [string tolower $name]
        if {[dict exists $seen $key]} {
            set first [dict get $seen $key]
            if {$first eq $name} {
                error "CSV-FILE \"$csv\" header names \"$name\" twice"
            }
            error "CSV-FILE \"$csv\" header names \"$first\" and \"$name\", one property:\
                property names ignore letter case"
        }
        dict set seen $key $name
        list $name [expr {$type eq "" ? "S" : $type}]
    }]
    if {$view ni [lodex::file views $tag]} {
        lodex::view layout $tag.$view [lmap column $columns {join $column :}]
        return $columns
    }
    set existing [viewColumns $tag.$view]
    set names [lmap column $columns {lindex $column 0}]
    if {[lsort $names] ne [lsort [lmap column $existing {lindex $column 0}]]} {
        error "CSV-FILE \"$csv\" header names [join $names {, }], the view \"$view\" has\
            [join [lmap column $existing {lindex $column 0}] {, }]"
    }
    return [lmap name $names {lindex $existing [lsearch -index 0 $existing $name]}]
}

# Rewrites DATAFILE as compactly as a save writes it; other programs waiting to open it meanwhile
# find the compacted file. The running runtime's own file cannot be compacted.
proc tools::compact {args} {
    if {[llength $args] != 1} {
        usageError
    }
    set path [lindex $args 0]
    requireFile DATAFILE $path
    if {[isRunningRuntime $path]} {
        error "DATAFILE \"$path\" is the running runtime, which cannot be compacted"
    }
    set before [file size $path]
    openStorage compacted $path -nocommit
    try {
        lodex::file compact compacted
    } finally {
        lodex::file close compacted
    }
    return "[count $before byte] before, [count [file size $path] byte] after"
}
