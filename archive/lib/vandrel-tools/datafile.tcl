# The commands that look into a datafile: views, rows, export (CSV or JSON) and import (CSV).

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
    if {[file exists $path] && [file size $path] > 0 && [catch {lodex::file end $path}]} {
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

# Refuses an OUT that export would not write as a file of its own: a directory, or the datafile
# it reads, which the export would replace.
proc tools::checkOutput {out datafile} {
    if {[file isdirectory $out]} {
        error "OUT \"$out\" is a directory"
    }
    if {[file normalize $out] eq [file normalize $datafile] || [sameFile $out $datafile]} {
        error "OUT \"$out\" is the datafile \"$datafile\" itself"
    }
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
    set records [csvRecords $csv [csvText $csv]]
    if {![llength $records]} {
        error "CSV-FILE \"$csv\" is empty: its first line must name the properties"
    }
    set header [lindex $records 0]
    changeStorage imported $path {
        set columns [importColumns imported $view $csv $header]
        set number 1
        foreach record [lrange $records 1 end] {
            incr number
            set at "CSV-FILE \"$csv\" record $number"
            if {[llength $record] != [llength $columns]} {
                error "$at has [count [llength $record] field], the header [llength $columns]"
            }
            set pairs {}
            foreach column $columns value $record {
                lassign $column name type
                lappend pairs $name [csvValue "$at, \"$name\"" $type $value]
            }
            if {[catch {lodex::row append imported.$view $pairs} message]} {
                error "$at: $message"
            }
        }
    }
    return "imported [count [expr {[llength $records] - 1}] row] into \"$view\""
}

# The value of a CSV field for a property of `type`; `at` starts an error's text. Bytes are
# hexadecimal digits. Numbers are decimal, as every CSV reader takes them: a leading zero is
# no octal and 0x1F no hexadecimal. An empty field is the property's default.
proc tools::csvValue {at type value} {
    if {$value eq ""} {
        return $value
    }
    switch -- $type {
        B {
            if {[catch {binary decode hex -strict $value} bytes]} {
                error "$at: bytes are written as hexadecimal digits"
            }
            return $bytes
        }
        I - L {
            if {![regexp {^[-+]?[0-9]+$} $value]} {
                error "$at: \"$value\" is not a decimal integer"
            }
            set value [decimalText $value]
            if {$type eq "I" && ($value < -2147483648 || $value > 2147483647)} {
                error "$at: $value does not fit the 32 bits of an I property (L takes 64)"
            }
            if {$value < -9223372036854775808 || $value > 9223372036854775807} {
                error "$at: $value does not fit the 64 bits of an L property"
            }
            return $value
        }
        F - D {
            if {![regexp -nocase {^[-+]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[-+]?[0-9]+)?|inf|infinity)$} $value]} {
                error "$at: \"$value\" is not a decimal number"
            }
            return [decimalText $value]
        }
    }
    return $value
}

# A decimal number without its leading zeros and "+", which Tcl would take for octal.
proc tools::decimalText {text} {
    regsub {^\+} $text {} text
    regsub {^(-?)0+(?=[0-9])} $text {\1} text
    return $text
}

namespace eval tools {
    # The largest CSV file import reads: its text takes two bytes a character in memory, where a
    # value holds at most 2 GiB.
    variable csvLimit 1073741823
}

# The text of the CSV file at path, which must be UTF-8 (ASCII included): a byte that is not is
# refused, naming its line, rather than read as another character. A byte-order mark at the start
# and blank lines at the end are left out.
proc tools::csvText {path} {
    variable csvLimit
    set size [file size $path]
    if {$size > $csvLimit} {
        error "CSV-FILE \"$path\" is $size bytes, over the $csvLimit bytes (1 GiB) that import\
            reads"
    }
    set bytes [readBytes $path]
    set text [encoding convertfrom utf-8 $bytes]
    # Bytes that come back unchanged from a round trip are UTF-8, unless they encode a surrogate
    # (which Tcl passes through): the byte-wise check runs only on the others, to find the first
    # byte that is not.
    set suspect [expr {[encoding convertto utf-8 $text] ne $bytes || [regexp {\xed[\xa0-\xbf]} $bytes]}]
    if {$suspect && [set bad [firstNonUtf8 $bytes]] >= 0} {
        set line [expr {[regexp -all \n [string range $bytes 0 $bad]] + 1}]
        error [format "CSV-FILE \"%s\" line %d holds the byte 0x%02X, which is not UTF-8: save\
            the file as UTF-8" $path $line [scan [string index $bytes $bad] %c]]
    }
    regsub {^\uFEFF} $text {} text
    regsub {(?:\r?\n)+$} $text {} text
    return $text
}

# The offset of the first byte of `bytes` that is not part of a well-formed UTF-8 sequence, or
# -1 when they are all UTF-8.
proc tools::firstNonUtf8 {bytes} {
    if {![regexp {[\x80-\xff]} $bytes]} {
        return -1
    }
    regexp -indices {^(?:[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})*} $bytes valid
    set end [expr {[lindex $valid 1] + 1}]
    return [expr {$end < [string length $bytes] ? $end : -1}]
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

# The records of the CSV text of the file at path: fields separated by commas, records by line
# breaks (CR LF or LF), a field in double quotes holding commas, line breaks and doubled quotes.
# Text between a closing quote and the end of its field is refused: it would be lost.
proc tools::csvRecords {path text} {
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
                    error "CSV-FILE \"$path\" record [expr {[llength $records] + 1}] has a quote\
                        that is not closed"
                }
                append field [string range $text $at $close-1]
                set at [expr {$close + 1}]
                if {[string index $text $at] ne "\""} break
                append field \"
                incr at
            }
            regexp -start $at -indices {\A[^,\n]*} $text rest
            set after [string trimright [string range $text {*}$rest] \r]
            if {$after ne ""} {
                error "CSV-FILE \"$path\" record [expr {[llength $records] + 1}] has\
                    \"$after\" after the closing quote of field [expr {[llength $record] + 1}]"
            }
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
