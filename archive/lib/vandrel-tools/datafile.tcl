# The commands that look into a datafile: views, rows, export (CSV or JSON) and import (CSV).

# Opens the datafile at path read-only as the storage `tag`.
proc tools::openDatafile {tag path} {
    requireFile DATAFILE $path
    openStorage $tag $path -readonly
}

# Opens the file at path as the storage `tag` with the options; a file that exists must hold a
# datafile: one is never appended to a file of another kind.
proc tools::openStorage {tag path args} {
    if {[file exists $path] && [file size $path] > 0 && [catch {lodex::file end $path}]} {
        error "DATAFILE \"$path\" holds no datafile"
    }
    if {[catch {lodex::file open $tag $path {*}$args} message]} {
        error "DATAFILE \"$path\": $message"
    }
}

# Refuses a view the storage `tag` does not have.
proc tools::requireView {tag view} {
    if {$view ni [lodex::file views $tag]} {
        error "no view \"$view\" in the datafile (its views: [join [lodex::file views $tag] {, }])"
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
    if {[llength $args] != 1} {
        usageError
    }
    openDatafile inspected [lindex $args 0]
    try {
        set total 0
        set names [lodex::file views inspected]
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
    if {[llength $args] != 2} {
        usageError
    }
    lassign $args path view
    openDatafile inspected $path
    try {
        requireView inspected $view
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

# Writes text to chan as UTF-8 with its lines ended by LF, whatever the system encoding; the
# channel is left configured as it was. A Windows console's channel takes characters, not bytes
# (Tcl gives it the encoding unicode): it gets the characters.
proc tools::writeUtf8 {chan text} {
    set encoding [fconfigure $chan -encoding]
    set translation [fconfigure $chan -translation]
    if {$encoding ne "unicode"} {
        fconfigure $chan -encoding utf-8 -translation lf
    }
    try {
        puts -nonewline $chan $text
        flush $chan
    } finally {
        fconfigure $chan -encoding $encoding -translation $translation
    }
}

proc tools::export {args} {
    if {[llength $args] ni {3 4} || [lindex $args 2] ni {csv json}} {
        usageError
    }
    lassign $args path view format out
    openDatafile exported $path
    try {
        requireView exported $view
        set text [[dict get {csv csvView json jsonText} $format] exported.$view]
        set size [lodex::view size exported.$view]
    } finally {
        lodex::file close exported
    }
    if {$out eq ""} {
        writeUtf8 stdout $text
        summaryToStderr
        return "exported [count $size row] as $format"
    }
    set f [open $out.partial wb]
    puts -nonewline $f [encoding convertto utf-8 $text]
    close $f
    file rename -force $out.partial $out
    return "exported [count $size row] as $format to \"$out\""
}

# The view at path as CSV: a header line of its property words (name:T), then one line a row.
# Bytes are written as hexadecimal digits, which import reads back. A subview has no place in
# CSV: such a view is refused rather than written without it.
proc tools::csvView {path} {
    set columns [viewColumns $path]
    foreach column $columns {
        if {[lindex $column 1] eq "V"} {
            error "view has the subview \"[lindex $column 0]\", which CSV cannot hold: export it\
                as json"
        }
    }
    set lines [list [join [lmap column $columns {csvField [join $column :]}] ,]]
    lodex::loop row $path {
        lappend lines [join [lmap column $columns {
            lassign $column name type
            set value [lodex::get $row $name]
            if {$type eq "B"} {
                set value [binary encode hex $value]
            }
            csvField $value
        }] ,]
    }
    return "[join $lines \r\n]\r\n"
}

# A CSV field: quoted when it holds a comma, a quote, a line break or white space at an end.
proc tools::csvField {text} {
    if {[regexp {[,"\r\n]|^\s|\s$} $text]} {
        return "\"[string map {\" \"\"} $text]\""
    }
    return $text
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

# Appends the rows of CSV-FILE to VIEW of DATAFILE (made when missing). The first line names the
# properties, each as name or name:T; a view that exists keeps its layout and the header must
# name its properties. Nothing is written unless every row is taken.
proc tools::import {args} {
    if {[llength $args] != 3} {
        usageError
    }
    lassign $args path view csv
    requireFile CSV-FILE $csv
    set records [csvRecords [encoding convertfrom utf-8 [readBytes $csv]]]
    if {![llength $records]} {
        error "CSV-FILE \"$csv\" is empty: its first line must name the properties"
    }
    set header [lindex $records 0]
    changeStorage imported $path {
        set columns [importColumns imported $view $header]
        set number 1
        foreach record [lrange $records 1 end] {
            incr number
            if {[llength $record] != [llength $columns]} {
                error "CSV-FILE record $number has [count [llength $record] field], the header\
                    [llength $columns]"
            }
            set pairs {}
            foreach column $columns value $record {
                lassign $column name type
                if {$type eq "B" && [catch {binary decode hex -strict $value} value]} {
                    error "CSV-FILE record $number, \"$name\": bytes are written as\
                        hexadecimal digits"
                }
                if {$type in {I L} && ![string is wide -strict $value] && $value ne ""} {
                    error "CSV-FILE record $number, \"$name\": \"$value\" is not an integer"
                }
                if {$type eq "I" && $value ne "" &&
                        ($value < -0x80000000 || $value > 0x7fffffff)} {
                    error "CSV-FILE record $number, \"$name\": $value does not fit the 32 bits of\
                        an I property (L takes 64)"
                }
                lappend pairs $name $value
            }
            if {[catch {lodex::row append imported.$view $pairs} message]} {
                error "CSV-FILE record $number: $message"
            }
        }
    }
    return "imported [count [expr {[llength $records] - 1}] row] into \"$view\""
}

# The columns {name type} that the CSV header names, the view made with them when missing.
proc tools::importColumns {tag view header} {
    requireName VIEW $view
    set columns [lmap word $header {
        if {![regexp {^([^:]*)(?::([SILFDB]))?$} $word -> name type]} {
            error "CSV-FILE header \"$word\" is not a property name, with :S, :I, :L, :F, :D\
                or :B after it for its type"
        }
        requireName "CSV-FILE header" $name
        list $name [expr {$type eq "" ? "S" : $type}]
    }]
    if {$view ni [lodex::file views $tag]} {
        lodex::view layout $tag.$view [lmap column $columns {join $column :}]
        return $columns
    }
    set existing [viewColumns $tag.$view]
    set names [lmap column $columns {lindex $column 0}]
    if {[lsort $names] ne [lsort [lmap column $existing {lindex $column 0}]]} {
        error "CSV-FILE header names [join $names {, }], the view \"$view\" has\
            [join [lmap column $existing {lindex $column 0}] {, }]"
    }
    return [lmap name $names {lindex $existing [lsearch -index 0 $existing $name]}]
}

# The records of a CSV text: fields separated by commas, records by line breaks (CR LF or LF),
# a field in double quotes holding commas, line breaks and doubled quotes.
proc tools::csvRecords {text} {
    set records {}
    set record {}
    set at 0
    set end [string length $text]
    while {$at < $end} {
        if {[string index $text $at] eq "\""} {
            set field {}
            incr at
            while 1 {
                set close [string first \" $text $at]
                if {$close < 0} {
                    error "CSV-FILE record [expr {[llength $records] + 1}] has a quote that is\
                        not closed"
                }
                append field [string range $text $at $close-1]
                set at [expr {$close + 1}]
                if {[string index $text $at] ne "\""} break
                append field \"
                incr at
            }
            regexp -start $at -indices {\A[^,\n]*} $text rest
        } else {
            regexp -start $at -indices {\A[^,\n]*} $text rest
            set field [string trimright [string range $text {*}$rest] \r]
        }
        lappend record $field
        set at [expr {[lindex $rest 1] + 1}]
        set separator [string index $text $at]
        incr at
        if {$separator ne ","} {
            lappend records $record
            set record {}
        }
    }
    # A text ending in a comma ends with an empty field.
    if {[llength $record]} {
        lappend records [linsert $record end {}]
    }
    return $records
}
