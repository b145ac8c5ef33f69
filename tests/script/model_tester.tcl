# A model-based random tester of the lodex:: commands. From a seed it runs a long random sequence
# of writes (good and refused), layout changes, view-object operations, computed views, memo
# channels, selects and indexes, commits, rollbacks, transactions, reopens in every mode, second
# opens of the file, saves and loads, and aside stores against one datafile, and keeps a plain Tcl
# model of what the storage must hold. After every commit and reopen it compares the whole
# datafile (a copy of the file, opened read-only) and the storage with the model; after every
# refused write, that nothing changed. A mismatch ends the run with an error that names the seed,
# the step and the last operations, so that the run can be replayed.
#
#   model::run seed steps ?directory?    runs `steps` operations; returns the number of commands
#
# The model state is a dict: view name -> {layout LAYOUT rows ROWS}. LAYOUT is a list of
# {name type inner} triples (inner: the triples of a subview), ROWS a list of row dicts from
# property name to the value as lodex::get reads it (a subview's value: its list of row dicts).
# A row dict may keep a property its view's layout dropped: the storage keeps that column until the
# next commit, and adding the property again before then brings its values back.

namespace eval model {
    # The views a run may create, with every property they may have (subview layouts are fixed).
    variable schema {
        people {name age:I score:D big:L ratio:F photo:B {emails {address kind:I}}}
        items  {sku qty:I price:D blob:B {parts {pname count:L {notes {text}}}}}
        logs   {msg at:L}
    }

    # How often each operation kind is drawn.
    variable weights {
        set 20 append 10 bulk 1 insert 7 delete 6 replace 3 size 3 layout 4 newview 1 delview 1
        badview 3 badsub 2 unopened 2 object 7 channel 4 select 4 read 2 index 1
        commit 4 rollback 2 reopen 3 transaction 3 aside 1 second 1 save 1 load 1
    }

    # Storage modes: the words of lodex::file open, whether commits are allowed, and whether the
    # storage commits by itself when it is closed.
    variable modes {
        rw       {words {}                writable 1 auto 1}
        readonly {words -readonly         writable 0 auto 0}
        extend   {words -extend           writable 1 auto 1}
        nocommit {words -nocommit         writable 1 auto 0}
        extendnc {words {-extend -nocommit} writable 1 auto 0}
        recover  {words -recover          writable 0 auto 0}
    }

    variable maxRows 12
    # The view logs (two small columns) may grow long, past the sizes where columns change form.
    variable maxLogRows 400
    variable maxSubRows 5
    variable recentCount 12
}

# ---- Random choices (Tcl's rand, seeded by the run) ----

proc model::rnd {n} { expr {int(rand() * $n)} }
proc model::chance {p} { expr {rand() < $p} }
proc model::pick {list} { lindex $list [rnd [llength $list]] }

proc model::pickWeighted {weights} {
    set total 0
    foreach {kind w} $weights { incr total $w }
    set r [rnd $total]
    foreach {kind w} $weights {
        if {$r < $w} { return $kind }
        incr r -$w
    }
}

proc model::shuffle {list} {
    set shuffled {}
    while {[llength $list]} {
        set k [rnd [llength $list]]
        lappend shuffled [lindex $list $k]
        set list [lreplace $list $k $k]
    }
    return $shuffled
}

# ---- Layouts and values ----

# The triples {name type inner} of a layout list as lodex::view layout takes it.
proc model::parseLayout {layout} {
    set triples {}
    foreach word $layout {
        if {[llength $word] == 2} {
            lappend triples [list [lindex $word 0] V [parseLayout [lindex $word 1]]]
        } elseif {[string match *:? $word]} {
            lappend triples [list [string range $word 0 end-2] [string index $word end] {}]
        } else {
            lappend triples [list $word S {}]
        }
    }
    return $triples
}

# The layout list of triples, in the form lodex::view layout gives back.
proc model::layoutText {triples} {
    set words {}
    foreach t $triples {
        lassign $t name type inner
        switch $type {
            V { lappend words "$name {[layoutText $inner]}" }
            S { lappend words $name }
            default { lappend words $name:$type }
        }
    }
    return $words
}

proc model::defaultOf {type} {
    dict get {S {} B {} I 0 L 0 D 0.0 F 0.0 V {}} $type
}

proc model::defaultRow {triples} {
    set row {}
    foreach t $triples { dict set row [lindex $t 0] [defaultOf [lindex $t 1]] }
    return $row
}

proc model::names {triples} { lmap t $triples { lindex $t 0 } }

# The bytes a cell of type S or B holds for a value: a text's in UTF-8.
proc model::bytesOf {type value} {
    if {$type eq "S"} { return [encoding convertto utf-8 $value] }
    return $value
}

proc model::typeIn {triples name} {
    foreach t $triples {
        if {[lindex $t 0] eq $name} { return [lindex $t 1] }
    }
}

# What a cell of `type` holds after `text` is written to it: {ok value} or {error message}; the
# message "*" stands for any refusal (a value out of range whose message is not fixed).
proc model::convert {type text} {
    if {$text eq "" && $type ne "V"} { return [list ok [defaultOf $type]] }
    switch $type {
        S - B { return [list ok $text] }
        I - L {
            if {![string is entier -strict $text]} {
                return [list error "expected integer but got \"$text\""]
            }
            set bits [expr {$type eq "I" ? 31 : 63}]
            if {$text < -(2**$bits) || $text >= 2**$bits} {
                return [list error "integer value too large to represent"]
            }
            return [list ok [expr {$text + 0}]]
        }
        D - F {
            if {![string is double -strict $text]} {
                return [list error "expected floating-point number but got \"$text\""]
            }
            set d [expr {double($text)}]
            if {$type eq "D"} { return [list ok $d] }
            if {abs($d) > 3.4028234663852886e38} { return [list error *] }
            binary scan [binary format f $d] f f
            return [list ok $f]
        }
        V { return [list error "unsupported property type"] }
    }
}

# A value to write into a cell of `type`: mostly one that converts, now and then one that does not.
proc model::genValue {type} {
    set bad [chance 0.08]
    switch $type {
        S { return [pick [list {} Alice {Bob Smith} "left\{brace" "tab\there" "\u00e9 \u00fc \u6f22" "x\0y" -5 12 "back\\slash"]] }
        B {
            if {[chance 0.5]} { return [pick [list {} "\0\1\xff" abc]] }
            # Now and then more than a column segment (4096 bytes) holds.
            if {[chance 0.05]} { return [string repeat [binary format c* [list [rnd 256] [rnd 256] 7]] [expr {1000 + [rnd 3000]}]] }
            return [binary format c* [lmap i [lrepeat [rnd 20] 0] { expr {[rnd 256] - 128} }]]
        }
        I {
            if {$bad} { return [pick {2147483648 -2147483649 abc 5.5 99999999999999999999}] }
            return [pick [list [expr {[rnd 2001] - 1000}] [expr {[rnd 2001] - 1000}] 2147483647 -2147483648 0x1f {}]]
        }
        L {
            if {$bad} { return [pick {9223372036854775808 -9223372036854775809 xyz 1.5}] }
            return [pick [list [expr {[rnd 2001] - 1000}] 9223372036854775807 -9223372036854775808 \
                [expr {[rnd 1000000] * 1000000007}] -0x10 {}]]
        }
        D {
            if {$bad} { return [pick {abc 1.2.3}] }
            return [pick [list [expr {([rnd 4001] - 2000) / 4.0}] 0.1 1e300 -0.0 1e-5 [rnd 100] {}]]
        }
        F {
            if {$bad} {
                if {[chance 0.5]} { return [pick {1e39 -4e38}] }
                return [pick {abc --1}]
            }
            return [pick [list [expr {([rnd 4001] - 2000) / 4.0}] 0.1 3.4e38 -2.5 {}]]
        }
    }
}

# ---- Model state: rows at a path ----

# A view path is {view ?row sub row sub ...?}: a top-level view, or the subview `sub` of a row.

proc model::rowsAt {state vpath} {
    set rows [dict get $state [lindex $vpath 0] rows]
    foreach {r sub} [lrange $vpath 1 end] { set rows [dict get [lindex $rows $r] $sub] }
    return $rows
}

proc model::withRows {state vpath rows} {
    set view [lindex $vpath 0]
    dict set state $view rows [replaceRows [dict get $state $view rows] [lrange $vpath 1 end] $rows]
    return $state
}

proc model::replaceRows {rows rest new} {
    if {![llength $rest]} { return $new }
    lassign $rest r sub
    set row [lindex $rows $r]
    dict set row $sub [replaceRows [dict get $row $sub] [lrange $rest 2 end] $new]
    lset rows $r $row
    return $rows
}

proc model::layoutAt {state vpath} {
    set triples [dict get $state [lindex $vpath 0] layout]
    foreach {r sub} [lrange $vpath 1 end] {
        foreach t $triples {
            if {[lindex $t 0] eq $sub} { set triples [lindex $t 2]; break }
        }
    }
    return $triples
}

proc model::pathText {vpath} {
    variable tag
    set text $tag.[lindex $vpath 0]
    foreach {r sub} [lrange $vpath 1 end] { append text !$r.$sub }
    return $text
}

# The state as a commit stores it: only the properties of each view's layout.
proc model::stripped {state} {
    dict for {view spec} $state {
        set keep [names [dict get $spec layout]]
        set rows [lmap row [dict get $spec rows] { dict filter $row script {k v} { expr {$k in $keep} } }]
        dict set state $view rows $rows
    }
    return $state
}

# A random view path of the working state with its layout: a top-level view, or now and then a
# subview of one of its rows. Empty when there is no view.
proc model::pickTarget {} {
    variable W
    if {![dict size $W]} { return {} }
    set vpath [list [pick [dict keys $W]]]
    set triples [layoutAt $W $vpath]
    while {[chance 0.35]} {
        set rows [rowsAt $W $vpath]
        set subs [lmap t $triples { if {[lindex $t 1] ne "V"} continue; lindex $t 0 }]
        if {![llength $rows] || ![llength $subs]} break
        set r [rnd [llength $rows]]
        set sub [pick $subs]
        if {![dict exists [lindex $rows $r] $sub]} break
        lappend vpath $r $sub
        set triples [layoutAt $W $vpath]
    }
    return [list $vpath $triples]
}

# ---- Dumps: what the storage holds and what the model holds, in one form ----

proc model::dumpStorage {tag} {
    set out {}
    foreach view [lsort [lodex::file views $tag]] {
        if {$view eq "_lodex_index"} continue
        set layout [lodex::view layout $tag.$view]
        lappend out $view $layout [dumpRows $tag.$view [parseLayout $layout]]
    }
    return $out
}

proc model::dumpRows {path triples} {
    set plain [lmap t $triples { if {[lindex $t 1] eq "V"} continue; lindex $t 0 }]
    set rows {}
    set n [lodex::view size $path]
    for {set i 0} {$i < $n} {incr i} {
        # One property gives its bare value, several a list.
        set values [lodex::get $path!$i {*}$plain]
        if {[llength $plain] == 1} { set values [list $values] }
        set row {}
        foreach t $triples {
            lassign $t name type inner
            if {$type eq "V"} {
                lappend row [dumpRows $path!$i.$name $inner]
            } else {
                lappend row [lindex $values [lsearch -exact $plain $name]]
            }
        }
        lappend rows $row
    }
    return $rows
}

proc model::dumpModel {state} {
    set out {}
    foreach view [lsort [dict keys $state]] {
        set triples [dict get $state $view layout]
        lappend out $view [layoutText $triples] [dumpModelRows [dict get $state $view rows] $triples]
    }
    return $out
}

proc model::dumpModelRows {rows triples} {
    lmap row $rows {
        lmap t $triples {
            lassign $t name type inner
            set value [if {[dict exists $row $name]} { dict get $row $name } else { defaultOf $type }]
            if {$type eq "V"} { dumpModelRows $value $inner } else { set value }
        }
    }
}

# Fails when the dumps differ, naming the first view that differs.
proc model::compare {what actual expected} {
    if {$actual eq $expected} return
    set have [dict create]
    set want [dict create]
    foreach {view layout rows} $actual { dict set have $view [list $layout $rows] }
    foreach {view layout rows} $expected { dict set want $view [list $layout $rows] }
    foreach view [lsort -unique [concat [dict keys $have] [dict keys $want]]] {
        set h [if {[dict exists $have $view]} { dict get $have $view } else { list (no such view) }]
        set w [if {[dict exists $want $view]} { dict get $want $view } else { list (no such view) }]
        if {$h ne $w} {
            fail "$what: view $view holds\n  [string range $h 0 800]\nbut the model holds\n  [string range $w 0 800]"
        }
    }
}

proc model::checkMemory {what} {
    variable tag
    variable W
    compare "$what, in memory" [dumpStorage $tag] [dumpModel $W]
}

# Compares a copy of the datafile (and of its aside store) with the committed state, and the
# base file of an aside store with what it held when the store was set aside.
proc model::checkFile {what} {
    variable file
    variable asideFile
    variable aside
    variable C
    variable F
    file copy -force $file $file.copy
    lodex::file open check $file.copy -readonly
    try {
        if {$aside} {
            compare "$what, in the base file" [dumpStorage check] [dumpModel $F]
            file copy -force $asideFile $asideFile.copy
            lodex::file open checkaside $asideFile.copy -nocommit
            lodex::file aside check checkaside
        }
        compare "$what, in the file" [dumpStorage check] [dumpModel $C]
    } finally {
        closeIfOpen check checkaside
    }
}

proc model::closeIfOpen {args} {
    foreach t $args {
        if {[dict exists [lodex::file open] $t]} { lodex::file close $t }
    }
}

# ---- Running commands ----

proc model::fail {reason} {
    variable seed
    variable step
    variable recent
    variable failure
    set failure "model mismatch: seed $seed, step $step: $reason\nlast operations (step: command):"
    foreach entry $recent { append failure "\n  $entry" }
    append failure "\nreplay: vandrel tools/model_run.tcl $seed $step"
    return -code error $failure
}

proc model::record {cmd} {
    variable recent
    variable recentCount
    variable step
    variable commands
    incr commands
    set text [string map {\0 \\0 \n \\n} $cmd]
    if {[string length $text] > 300} { set text "[string range $text 0 300]..." }
    lappend recent "$step: $text"
    set recent [lrange $recent end-[expr {$recentCount - 1}] end]
}

# Runs `cmd` and checks its outcome against the alternatives, each {code message state}: code 0
# (message: the result, or * for any) or 1 (message: the error, or * for any refusal), and the
# working state that follows. The first alternative that matches becomes the model's state; after
# a refusal the storage must hold exactly that state. Returns the command's result.
proc model::attempt {cmd alternatives} {
    variable W
    record $cmd
    # Expanded, not evaluated as text: a temporary row's cursor lives in its value only.
    set code [catch {{*}$cmd} result]
    foreach alt $alternatives {
        lassign $alt want message state
        if {$code == $want && ($message eq "*" || $message eq $result)} {
            set W $state
            if {$code} { checkMemory "after the refused command" }
            return $result
        }
    }
    set wanted [lmap alt $alternatives { lrange $alt 0 1 }]
    fail "the command gave code $code \"$result\", expected one of: $wanted"
}

# ---- Row writes ----

# The property word for `name` of `type`: now and then with its own type letter or in capitals.
proc model::propWord {name type} {
    if {[chance 0.1] && $type ne "V"} { return $name:$type }
    if {[chance 0.05]} { return [string toupper $name] }
    return $name
}

# Random property and value pairs for a row of the layout, with their effect: {words effects},
# effects being {name outcome} pairs in order (outcome as convert gives it).
proc model::genPairs {triples count} {
    set words {}
    set effects {}
    set writable [lmap t $triples { if {[lindex $t 1] eq "V"} continue; set t }]
    for {set i 0} {$i < $count} {incr i} {
        if {[chance 0.04] || ![llength $writable]} {
            lappend words [pick {nmae agee zzz}] x
            lappend effects {} [list error "property is not in the view's layout"]
        } elseif {[chance 0.03] && [llength $writable] < [llength $triples]} {
            set subs [lmap t $triples { if {[lindex $t 1] ne "V"} continue; lindex $t 0 }]
            lappend words [pick $subs] [pick {{} 1 x}]
            lappend effects {} [list error "unsupported property type"]
        } else {
            lassign [pick $writable] name type
            set value [genValue $type]
            lappend words [propWord $name $type] $value
            lappend effects $name [convert $type $value]
        }
    }
    return [list $words $effects]
}

# Applies pair effects to a row dict until the first refusal: {row ok {}} or {row error message}.
proc model::applyEffects {row effects} {
    foreach {name outcome} $effects {
        lassign $outcome status value
        if {$status eq "error"} { return [list $row error $value] }
        dict set row $name $value
    }
    return [list $row ok {}]
}

proc model::op:set {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set n [llength $rows]
    if {[chance 0.03]} {
        set cursor [pathText $vpath]![expr {-1 - [rnd 3]}]
        attempt [list lodex::set $cursor name x] [list [list 1 "view index is negative" $W]]
        return
    }
    set r [expr {[growable $vpath $n] ? [rnd [expr {$n + 3}]] : [rnd [expr {max($n, 1)}]]}]
    if {[maybeMismatchedLetter $vpath $triples $r]} return
    lassign [genPairs $triples [expr {1 + [rnd 3]}]] words effects
    set grown $rows
    while {[llength $grown] <= $r} { lappend grown [defaultRow $triples] }
    lassign [applyEffects [lindex $grown $r] $effects] row status message
    lset grown $r $row
    set cursor [pathText $vpath]!$r
    if {$status eq "ok"} {
        attempt [list lodex::set $cursor {*}$words] [list [list 0 $cursor [withRows $W $vpath $grown]]]
    } else {
        # The row count returns to what it was; pairs written before the refused one stay.
        set after [if {$r < $n} { withRows $W $vpath [lrange $grown 0 $n-1] } else { set W }]
        attempt [list lodex::set $cursor {*}$words] [list [list 1 $message $after]]
    }
}

# Now and then writes one value with a type letter other than its column's: the value converts
# as without the letter, or the write is refused and changes nothing. Returns whether it did.
proc model::maybeMismatchedLetter {vpath triples r} {
    variable W
    if {![chance 0.05]} { return 0 }
    set writable [lmap t $triples { if {[lindex $t 1] eq "V"} continue; set t }]
    if {![llength $writable]} { return 0 }
    lassign [pick $writable] name type
    set letter [pick [lsearch -all -inline -not -exact {S I L F D B} $type]]
    set value [genValue $type]
    set rows [rowsAt $W $vpath]
    set cursor [pathText $vpath]!$r
    set alternatives [list [list 1 * $W]]
    lassign [convert $type $value] status converted
    if {$status eq "ok"} {
        while {[llength $rows] <= $r} { lappend rows [defaultRow $triples] }
        lset rows $r [dict replace [lindex $rows $r] $name $converted]
        lappend alternatives [list 0 $cursor [withRows $W $vpath $rows]]
    } else {
        lappend alternatives [list 1 $converted $W]
    }
    attempt [list lodex::set $cursor $name:$letter $value] $alternatives
    return 1
}

# Whether a view may take more rows (the runs keep views small, so that every check is cheap).
proc model::growable {vpath n} {
    variable maxRows
    variable maxSubRows
    variable maxLogRows
    if {$vpath eq "logs"} { return [expr {$n < $maxLogRows}] }
    expr {$n < ([llength $vpath] > 1 ? $maxSubRows : $maxRows)}
}

proc model::op:append {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set n [llength $rows]
    if {![growable $vpath $n]} { return [op:delete] }
    lassign [genPairs $triples [rnd 4]] words effects
    lassign [applyEffects [defaultRow $triples] $effects] row status message
    set path [pathText $vpath]
    # One word after the path is the list of pairs.
    set cmd [if {[chance 0.3]} { list lodex::row append $path $words } else { list lodex::row append $path {*}$words }]
    if {$status eq "ok"} {
        attempt $cmd [list [list 0 $path!$n [withRows $W $vpath [linsert $rows end $row]]]]
    } else {
        attempt $cmd [list [list 1 $message $W]]
    }
}

# A source row for insert and replace: {cursor kind held}, empty for no source. Kinds: same (a
# row of the same view; held: its number once the new rows are in place), temp (a row made with
# lodex::row create; held: the row dict it holds), refused (a row with a property the view
# lacks), lenient (a row of another view whose only properties are empty subviews: nothing of it
# would be lost, so the copy may be refused or made, with the view's defaults).
proc model::genSource {vpath triples rows} {
    variable W
    if {[chance 0.3]} { return {} }
    if {[llength $rows] && [chance 0.5]} {
        set s [rnd [llength $rows]]
        return [list [pathText $vpath]!$s same $s]
    }
    if {[chance 0.1]} {
        # A row of another view: the views share no property name.
        set other [lsearch -all -inline -not -exact [dict keys $W] [lindex $vpath 0]]
        if {[llength $other]} {
            set view [pick $other]
            set count [llength [dict get $W $view rows]]
            if {$count} {
                set s [rnd $count]
                set row [lindex [dict get $W $view rows] $s]
                set kind lenient
                foreach t [dict get $W $view layout] {
                    lassign $t name type
                    if {$type ne "V" || [llength [dict get $row $name]]} { set kind refused }
                }
                return [list [pathText [list $view]]!$s $kind {}]
            }
        }
    }
    set words {}
    set row [defaultRow $triples]
    foreach t $triples {
        lassign $t name type
        if {$type eq "V" || [chance 0.4]} continue
        set value [genValue $type]
        lassign [convert $type $value] status converted
        if {$status ne "ok"} continue
        lappend words [if {$type eq "S"} { set name } else { string cat $name : $type }] $value
        dict set row $name $converted
    }
    if {[chance 0.05]} {
        record [list lodex::row create {*}$words stray:I 1]
        return [list [lodex::row create {*}$words stray:I 1] refused {}]
    }
    record [list lodex::row create {*}$words]
    return [list [lodex::row create {*}$words] temp $row]
}

# Runs a row command that copies from a source of `kind`: it must leave `rows` at vpath and return
# the cursor, or, for a lenient source, may be refused with `refusal` instead.
proc model::attemptRowCopy {cmd cursor vpath rows kind refusal} {
    variable W
    set alternatives [list [list 0 $cursor [withRows $W $vpath $rows]]]
    if {$kind eq "lenient"} { lappend alternatives $refusal }
    attempt $cmd $alternatives
}

proc model::op:insert {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set n [llength $rows]
    if {![growable $vpath $n]} { return [op:delete] }
    if {[chance 0.04]} {
        attempt [list lodex::row insert [pathText $vpath]![expr {$n + 1 + [rnd 3]}]] \
            [list [list 1 "view index is too large" $W]]
        return
    }
    set pos [rnd [expr {$n + 1}]]
    set count [expr {1 + [rnd 3]}]
    set cursor [pathText $vpath]!$pos
    lassign [genSource $vpath $triples $rows] source kind held
    set cmd [list lodex::row insert $cursor]
    # A temporary row's cursor is kept as the value it is: taken as a list it would lose its row.
    if {$count > 1 || $kind ne "" || [chance 0.5]} { lappend cmd $count }
    if {$kind ne ""} { lappend cmd $source }
    set refusal [list 1 "property is not in the view's layout" $W]
    if {$kind eq "refused"} {
        attempt $cmd [list $refusal]
        return
    }
    set new [linsert $rows $pos {*}[lrepeat $count [defaultRow $triples]]]
    if {$kind ne ""} {
        if {$kind eq "same"} {
            # The source is looked up once the new rows are in place.
            set copy [lindex $new $held]
            set at $held
        } else {
            set copy [dict merge [defaultRow $triples] $held]
            set at -1
        }
        for {set k $pos} {$k < $pos + $count} {incr k} {
            if {$k != $at} { lset new $k $copy }
        }
    }
    attemptRowCopy $cmd $cursor $vpath $new $kind $refusal
}

proc model::op:replace {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set n [llength $rows]
    if {!$n} { return [op:append] }
    set r [rnd $n]
    set cursor [pathText $vpath]!$r
    lassign [genSource $vpath $triples $rows] source kind held
    set refusal [list 1 "property is not in the view's layout" $W]
    switch $kind {
        refused {
            attempt [list lodex::row replace $cursor $source] [list $refusal]
            return
        }
        same { set row [lindex $rows $held] }
        temp { set row [dict merge [defaultRow $triples] $held] }
        default { set row [defaultRow $triples] }
    }
    lset rows $r $row
    set cmd [list lodex::row replace $cursor]
    if {$kind ne ""} { lappend cmd $source }
    attemptRowCopy $cmd $cursor $vpath $rows $kind $refusal
}

proc model::op:delete {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set n [llength $rows]
    if {!$n || [chance 0.04]} {
        attempt [list lodex::row delete [pathText $vpath]!$n] [list [list 1 "view index is out of range" $W]]
        return
    }
    set r [rnd $n]
    set count [expr {1 + [rnd [expr {$n > 50 ? 60 : 3}]]}]
    set cursor [pathText $vpath]!$r
    set cmd [list lodex::row delete $cursor]
    if {$count > 1 || [chance 0.5]} { lappend cmd $count }
    attempt $cmd [list [list 0 $cursor [withRows $W $vpath [lreplace $rows $r [expr {$r + $count - 1}]]]]]
}

proc model::op:size {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set n [llength $rows]
    set path [pathText $vpath]
    if {[chance 0.05]} {
        attempt [list lodex::view size $path -1] [list [list 1 "view index is negative" $W]]
        return
    }
    set size [expr {[growable $vpath $n] ? [rnd [expr {$n + 3}]] : [rnd [expr {$n + 1}]]}]
    set new [lrange $rows 0 $size-1]
    while {[llength $new] < $size} { lappend new [defaultRow $triples] }
    attempt [list lodex::view size $path $size] [list [list 0 $size [withRows $W $vpath $new]]]
}

# Appends many rows to the view logs at once, through lodex::row append in a loop.
proc model::op:bulk {} {
    variable W
    variable tag
    if {![dict exists $W logs]} return
    set triples [dict get $W logs layout]
    set rows [dict get $W logs rows]
    if {![growable logs [llength $rows]]} { return [op:delete] }
    set pairs {}
    for {set k [rnd 120]} {$k > 0} {incr k -1} {
        set row [defaultRow $triples]
        set words {}
        foreach t $triples {
            lassign $t name type
            if {$type eq "V"} continue
            set value [if {$type eq "L"} { expr {[rnd 1000] * (1 << [rnd 53])} } else { pick {a bb {} ccc} }]
            lappend words $name $value
            dict set row $name [lindex [convert $type $value] 1]
        }
        lappend pairs $words
        lappend rows $row
    }
    attempt [list ::model::appendAll $tag.logs $pairs] [list [list 0 {} [withRows $W logs $rows]]]
}

proc model::appendAll {path pairs} {
    incr ::model::commands [expr {[llength $pairs] - 1}]
    foreach words $pairs { lodex::row append $path {*}$words }
}

# ---- Layouts and views ----

proc model::op:layout {} {
    variable W
    variable schema
    variable mode
    variable tag
    variable droppedKept
    if {![dict size $W]} { return [op:newview] }
    set view [pick [dict keys $W]]
    set triples [dict get $W $view layout]
    set universe [parseLayout [dict get $schema $view]]
    set missing [lmap t $universe {
        set name [lindex $t 0]
        if {$name in [names $triples]} continue
        set t
    }]
    set state $W
    set choice [pick {add drop permute}]
    if {$choice eq "add" && [llength $missing]} {
        set t [pick $missing]
        lappend triples $t
        set rows [lmap row [dict get $W $view rows] {
            if {![dict exists $row [lindex $t 0]]} { dict set row [lindex $t 0] [defaultOf [lindex $t 1]] }
            set row
        }]
        dict set state $view rows $rows
    } elseif {$choice eq "drop" && [llength $triples] > 1} {
        set k [rnd [llength $triples]]
        if {[keepsDropped]} { lappend droppedKept $view.[lindex $triples $k 0] }
        set triples [lreplace $triples $k $k]
    } else {
        set triples [shuffle $triples]
    }
    dict set state $view layout $triples
    attempt [list lodex::view layout $tag.$view [layoutText $triples]] [list [list 0 $tag.$view $state]]
    checkMemory "after a layout change"
}

# Whether a commit in this mode keeps what a layout change dropped (see dropped-readd).
proc model::keepsDropped {} {
    variable mode
    variable aside
    expr {$mode in {extend extendnc} || ($aside && $mode eq "readonly")}
}

proc model::op:newview {} {
    variable W
    variable schema
    variable tag
    variable deletedViews
    variable droppedKept
    set absent [lmap v [dict keys $schema] { if {[dict exists $W $v]} continue; set v }]
    if {![llength $absent]} { return [op:layout] }
    set view [pick $absent]
    set universe [parseLayout [dict get $schema $view]]
    set triples [lmap t $universe { if {[chance 0.4]} continue; set t }]
    if {![llength $triples]} { set triples [list [lindex $universe 0]] }
    # A view deleted since the last commit comes back with its rows.
    set rows {}
    if {[dict exists $deletedViews $view]} {
        set rows [lmap row [dict get $deletedViews $view] { dict merge [defaultRow $triples] $row }]
    }
    attempt [list lodex::view layout $tag.$view [layoutText $triples]] \
        [list [list 0 $tag.$view [dict replace $W $view [dict create layout $triples rows $rows]]]]
    checkMemory "after a new view"
}

proc model::op:delview {} {
    variable W
    variable tag
    variable mode
    variable deletedViews
    variable droppedKept
    if {[dict size $W] < 2} { return [op:newview] }
    set view [pick [dict keys $W]]
    set rows [dict get $W $view rows]
    attempt [list lodex::view delete $tag.$view] [list [list 0 $tag.$view [dict remove $W $view]]]
    # The rows as they are now (with any values a layout change dropped) come back with the view.
    dict set deletedViews $view $rows
    if {[keepsDropped]} { lappend droppedKept $view }
}

# ---- Writes that must be refused ----

proc model::op:badview {} {
    variable W
    variable deletedViews
    variable droppedKept
    variable schema
    variable tag
    set names [list peolpe itmes lgos [string reverse [pick [dict keys $schema]]]]
    foreach v [dict keys $schema] { if {![dict exists $W $v]} { lappend names $v } }
    set name [pick $names]
    set bad $tag.$name
    set cmd [pick [list \
        [list lodex::row append $bad name x] \
        [list lodex::set $bad!0 name x] \
        [list lodex::view size $bad 3] \
        [list lodex::row insert $bad!0]]]
    set alternatives [list [list 1 "no view with this name" $W]]
    if {[dict exists $deletedViews $name] || $name in $droppedKept} {
        # The rows of a deleted view are kept (until the next commit) with no layout.
        lappend alternatives [list 1 "property is not in the view's layout" $W]
    }
    attempt $cmd $alternatives
}

proc model::op:badsub {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    if {![llength $rows]} return
    set sub [pathText $vpath]![rnd [llength $rows]].[pick {emials prats notse zz}]
    set cmd [pick [list \
        [list lodex::row append $sub [lindex [names $triples] 0] x] \
        [list lodex::set $sub!0 [lindex [names $triples] 0] x] \
        [list lodex::view size $sub 2]]]
    attempt $cmd [list [list 1 * $W]]
}

proc model::op:unopened {} {
    variable W
    set view [pick {people items logs}]
    set cmd [pick [list \
        [list lodex::row append gone.$view name x] \
        [list lodex::set gone.$view!0 name x] \
        [list lodex::row insert gone.$view!0]]]
    attempt $cmd [list [list 1 * $W]]
}

# ---- View objects ----

proc model::op:object {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set n [llength $rows]
    record [list lodex::view open [pathText $vpath]]
    set obj [lodex::view open [pathText $vpath]]
    if {[chance 0.2]} {
        # A dup shares the rows: a change through it is a change to the storage.
        set base $obj
        record [list $base view dup]
        set obj [$base view dup]
        $base close
    }
    try {
        switch [pick {set set insert delete size readonly}] {
            set {
                if {!$n} {
                    attempt [list $obj set 0 name x] [list [list 1 "view index is out of range" $W]]
                    return
                }
                set r [rnd $n]
                lassign [genPairs $triples [expr {1 + [rnd 2]}]] words effects
                lassign [applyEffects [lindex $rows $r] $effects] row status message
                lset rows $r $row
                set state [withRows $W $vpath $rows]
                set word [expr {$r == $n - 1 && [chance 0.3] ? "end" : $r}]
                attempt [list $obj set $word {*}$words] [list [list [expr {$status ne "ok"}] $message $state]]
            }
            insert {
                if {![growable $vpath $n]} return
                set pos [rnd [expr {$n + 1}]]
                lassign [genPairs $triples [rnd 3]] words effects
                lassign [applyEffects [defaultRow $triples] $effects] row status message
                # The new row takes every value first and meets the layout when it is inserted:
                # a value that does not convert is reported before a property the layout lacks.
                foreach {name outcome} $effects {
                    lassign $outcome result text
                    if {$result eq "error" && $text ne "property is not in the view's layout"} {
                        set message $text
                        break
                    }
                }
                set word [expr {$pos == $n && [chance 0.5] ? "end" : $pos}]
                if {$status eq "ok"} {
                    attempt [list $obj insert $word {*}$words] \
                        [list [list 0 $pos [withRows $W $vpath [linsert $rows $pos $row]]]]
                } else {
                    attempt [list $obj insert $word {*}$words] [list [list 1 $message $W]]
                }
            }
            delete {
                if {!$n} return
                set r [rnd $n]
                set last [expr {min($r + [rnd 3], $n)}]
                attempt [list $obj delete $r $last] \
                    [list [list 0 {} [withRows $W $vpath [lreplace $rows $r $last]]]]
            }
            size {
                set size [rnd [expr {$n + ([growable $vpath $n] ? 2 : 1)}]]
                set new [lrange $rows 0 $size-1]
                while {[llength $new] < $size} { lappend new [defaultRow $triples] }
                attempt [list $obj size $size] [list [list 0 $size [withRows $W $vpath $new]]]
            }
            readonly {
                # Changes through a read-only view are ignored, or refused; nothing changes.
                set frozen [$obj view readonly]
                try {
                    set name [lindex [names $triples] 0]
                    attempt [pick [list [list $frozen set 0 $name 1] [list $frozen insert end $name 1] \
                        [list $frozen delete 0] [list $frozen size 0]]] [list [list 0 * $W] [list 1 * $W]]
                    checkMemory "after a write through a read-only view"
                } finally {
                    $frozen close
                }
            }
        }
    } finally {
        $obj close
    }
}

# ---- Memo channels ----

# Writes `data` through a channel on the cell in mode `mode` and closes it; the close reports a
# write the cell refused.
proc model::channelWrite {cursor prop mode data} {
    set ch [lodex::channel $cursor $prop $mode]
    fconfigure $ch -translation binary
    puts -nonewline $ch $data
    close $ch
}

# Overwrites the cell's bytes from `offset` on with `data` through a channel opened for appending.
proc model::channelOverwrite {cursor prop offset data} {
    set ch [lodex::channel $cursor $prop append]
    fconfigure $ch -translation binary
    seek $ch $offset
    puts -nonewline $ch $data
    close $ch
}

proc model::channelRead {cursor prop} {
    set ch [lodex::channel $cursor $prop]
    fconfigure $ch -translation binary
    try { return [read $ch] } finally { close $ch }
}

proc model::op:channel {} {
    variable W
    lassign [pickTarget] vpath triples
    if {$vpath eq ""} return
    set rows [rowsAt $W $vpath]
    set cells [lmap t $triples { if {[lindex $t 1] ni {S B}} continue; set t }]
    if {![llength $rows] || ![llength $cells]} return
    set r [rnd [llength $rows]]
    lassign [pick $cells] name type
    set cursor [pathText $vpath]!$r
    set old [dict get [lindex $rows $r] $name]
    set mode [pick {write append read overwrite}]
    if {$mode eq "overwrite"} {
        if {$type ne "B"} return
        set offset [rnd [expr {[string length $old] + 1}]]
        set data [genValue B]
        set new [string range $old 0 $offset-1]$data[string range $old [expr {$offset + [string length $data]}] end]
        lset rows $r [dict replace [lindex $rows $r] $name $new]
        attempt [list ::model::channelOverwrite $cursor $name $offset $data] [list [list 0 {} [withRows $W $vpath $rows]]]
        return
    }
    if {$mode eq "read"} {
        if {[string first \0 $old] >= 0 && $type eq "S"} return
        set want [bytesOf $type $old]
        attempt [list ::model::channelRead $cursor $name] [list [list 0 $want $W]]
        return
    }
    set value [genValue $type]
    set data [bytesOf $type $value]
    set kept [if {$mode eq "write"} { list } else { set old }]
    if {$type eq "S" && [string first \0 $value] >= 0} {
        # A text holds no zero byte: the write fails and the text keeps what it had.
        lset rows $r [dict replace [lindex $rows $r] $name $kept]
        attempt [list ::model::channelWrite $cursor $name $mode $data] \
            [list [list 1 * [withRows $W $vpath $rows]]]
        return
    }
    lset rows $r [dict replace [lindex $rows $r] $name $kept$value]
    attempt [list ::model::channelWrite $cursor $name $mode $data] [list [list 0 {} [withRows $W $vpath $rows]]]
}

# ---- Selects and indexes ----

proc model::op:select {} {
    variable W
    variable tag
    if {![dict size $W]} return
    set view [pick [dict keys $W]]
    set triples [dict get $W $view layout]
    set rows [dict get $W $view rows]
    set keys [lmap t $triples { if {[lindex $t 1] ni {S I L D}} continue; set t }]
    if {![llength $rows] || ![llength $keys]} return
    lassign [pick $keys] name type
    set value [dict get [lindex $rows [rnd [llength $rows]]] $name]
    if {$type eq "S"} {
        if {![string is ascii $value] || [string first \0 $value] >= 0} return
        set kind [pick {equal exact}]
    } else {
        set kind [pick {equal min max}]
    }
    set condition [if {$kind eq "equal"} { list $name $value } else { list -$kind $name $value }]
    set first [expr {[chance 0.2] ? [rnd [llength $rows]] : 0}]
    set count [expr {[chance 0.2] ? 1 + [rnd 3] : -1}]
    if {$first} { lappend condition -first $first }
    if {$count > 0} { lappend condition -count $count }
    set want {}
    for {set i $first} {$i < [llength $rows] && ($count < 0 || [llength $want] < $count)} {incr i} {
        set cell [dict get [lindex $rows $i] $name]
        if {[switch $kind {
            equal { expr {$type eq "S" ? [string equal -nocase $cell $value] : $cell == $value} }
            exact { string equal $cell $value }
            min { expr {$cell >= $value} }
            max { expr {$cell <= $value} }
        }]} { lappend want $i }
    }
    set numbers [lmap t $triples { if {[lindex $t 1] ni {I L D}} continue; lindex $t 0 }]
    if {![llength $numbers] || [chance 0.6]} {
        attempt [list lodex::select $tag.$view {*}$condition] [list [list 0 $want $W]]
        return
    }
    # Sorted on a number: the matches that -first and -count leave, in the order of their keys
    # (rows with equal keys in any order).
    set key [pick $numbers]
    set order [pick {-sort -rsort}]
    set got [attempt [list lodex::select $tag.$view {*}$condition $order $key] [list [list 0 * $W]]]
    set keys [lmap i $got { dict get [lindex $rows $i] $key }]
    set sorted [lsort -real {*}[expr {$order eq "-rsort" ? "-decreasing" : ""}] $keys]
    if {[lsort -integer $got] ne $want || $keys ne $sorted} {
        fail "the select gave rows $got (keys $keys), expected the rows $want in the order of their keys"
    }
}

# Reads a view with lodex::loop -bind, and a range or a projection of it through a view object.
proc model::op:read {} {
    variable W
    variable tag
    if {![dict size $W]} return
    set view [pick [dict keys $W]]
    set triples [dict get $W $view layout]
    set rows [dict get $W $view rows]
    set plain [lmap t $triples { if {[lindex $t 1] eq "V"} continue; lindex $t 0 }]
    if {![llength $plain]} return
    set props [lrange [shuffle $plain] 0 [rnd [llength $plain]]]
    set want [lmap row $rows { lmap p $props { dict get $row $p } }]
    switch [pick {loop range project size copy concat rename}] {
        size {
            # The stored size of a byte or text cell: its bytes, a text's in UTF-8.
            set cells [lmap t $triples { if {[lindex $t 1] ni {S B}} continue; lindex $t 0 }]
            if {![llength $rows] || ![llength $cells]} return
            set r [rnd [llength $rows]]
            set name [pick $cells]
            set value [dict get [lindex $rows $r] $name]
            if {[string first \0 $value] >= 0} return
            set value [bytesOf [typeIn $triples $name] $value]
            attempt [list lodex::get $tag.$view!$r -size $name] [list [list 0 [string length $value] $W]]
        }
        loop {
            attempt [list ::model::loopRead $tag.$view $props] [list [list 0 $want $W]]
        }
        range {
            if {![llength $rows]} return
            set a [rnd [llength $rows]]
            set b [expr {$a + [rnd [expr {[llength $rows] - $a}]]}]
            attempt [list ::model::derivedRead $tag.$view [list range $a $b] $props] \
                [list [list 0 [lrange $want $a $b] $W]]
        }
        project {
            attempt [list ::model::derivedRead $tag.$view [list project {*}$props] $props] [list [list 0 $want $W]]
        }
        copy {
            attempt [list ::model::derivedRead $tag.$view copy $props] [list [list 0 $want $W]]
        }
        concat {
            # The view followed by itself (the word "self" names the base object in derivedRead).
            attempt [list ::model::derivedRead $tag.$view {concat self} $props] [list [list 0 [concat $want $want] $W]]
        }
        rename {
            # The new name takes its type from its letter (a bare word would be text).
            set first [lindex $props 0]
            set renamed [lreplace $props 0 0 renamed]
            attempt [list ::model::derivedRead $tag.$view [list rename $first renamed:[typeIn $triples $first]] $renamed] \
                [list [list 0 $want $W]]
        }
    }
}

proc model::loopRead {path props} {
    set out {}
    lodex::loop c $path -bind $props {
        lappend out [lmap p $props { set $p }]
    }
    return $out
}

# The rows of a view computed from the one at `path` by `$obj view {*}$operation` (the word self
# in the operation stands for the object on the path), as lists of the values of `props`.
proc model::derivedRead {path operation props} {
    set base [lodex::view open $path]
    try {
        set derived [$base view {*}[lmap word $operation { if {$word eq "self"} { set base } else { set word } }]]
        try {
            set out {}
            for {set i 0} {$i < [$derived size]} {incr i} {
                set values [$derived get $i {*}$props]
                lappend out [if {[llength $props] == 1} { list $values } else { set values }]
            }
            return $out
        } finally {
            $derived close
        }
    } finally {
        $base close
    }
}

proc model::op:index {} {
    variable W
    variable tag
    if {![dict size $W]} return
    set view [pick [dict keys $W]]
    set keys [lmap t [dict get $W $view layout] { if {[lindex $t 1] ni {S I L D}} continue; set t }]
    if {![llength $keys]} return
    set kind [pick {-hash -ordered}]
    attempt [list lodex::index add $tag.$view $kind [lindex [pick $keys] 0]] [list [list 0 $tag.$view $W]]
}

# ---- Commits, rollbacks, transactions, reopens and aside stores ----

proc model::writable {} {
    variable modes
    variable mode
    variable aside
    expr {$aside || [dict get $modes $mode writable]}
}

# Commits the storage; when it is set aside the aside store is committed with it while that is
# needed to reach the disk.
proc model::commitStorage {args} {
    variable tag
    lodex::file commit $tag {*}$args
}

proc model::committed {} {
    variable W
    variable C
    set W [stripped $W]
    set C $W
    forgetDeleted
}

# The storage forgets the rows of deleted views, and of dropped properties, at every commit,
# rollback and open.
proc model::forgetDeleted {} {
    variable deletedViews
    set deletedViews {}
}

proc model::op:commit {} {
    variable W
    variable tag
    variable aside
    # A full commit writes the file itself, past an aside store.
    set full [expr {!$aside && [chance 0.2] ? "-full" : ""}]
    if {![writable]} {
        attempt [list lodex::file commit $tag {*}$full] [list [list 1 "I/O error during commit" $W]]
        return
    }
    attempt [list ::model::commitStorage {*}$full] [list [list 0 * $W]]
    committed
    checkMemory "after a commit"
    checkFile "after a commit"
}

proc model::op:rollback {} {
    variable tag
    variable C
    attempt [list lodex::file rollback $tag] [list [list 0 $tag $C]]
    forgetDeleted
    checkMemory "after a rollback"
}

# The body of a transaction: random writes, then the given ending. A mismatch found inside is
# kept in `failure` and reported once the transaction is over.
proc model::transactionBody {count ending} {
    variable tag
    for {set i 0} {$i < $count} {incr i} {
        switch [pick {write write write write nested close}] {
            write { randomWrite }
            nested {
                attempt [list lodex::file transaction $tag {}] \
                    [list [list 1 "a transaction on this storage is already running" $::model::W]]
            }
            close {
                attempt [list lodex::file close $tag] \
                    [list [list 1 "cannot close a storage while a transaction on it runs" $::model::W]]
            }
        }
    }
    switch $ending {
        error { error "model abort" }
        returnerror { return -code error "model abort" }
        break { return -code break }
        default { return done }
    }
}

proc model::op:transaction {} {
    variable W
    variable C
    variable tag
    variable aside
    variable failure
    if {![writable]} {
        attempt [list lodex::file transaction $tag {}] [list [list 1 "I/O error during commit" $W]]
        return
    }
    set ending [pick {ok ok error returnerror break}]
    set body [list ::model::transactionBody [expr {1 + [rnd 4]}] $ending]
    set script [list lodex::file transaction $tag $body]
    record $script
    committed
    set start $W
    set code [catch {{*}$script} result]
    if {$failure ne ""} { return -code error $failure }
    set expected [dict get {ok {0 done} error {1 {model abort}} returnerror {1 {model abort}} break {3 {}}} $ending]
    if {[list $code $result] ne $expected} {
        fail "the transaction gave code $code \"$result\", expected $expected"
    }
    if {$code == 1} {
        set W $start
        set C $start
        forgetDeleted
    } else {
        committed
    }
    checkMemory "after a transaction"
    checkFile "after a transaction"
}

proc model::randomWrite {} {
    op:[pickWeighted {set 6 append 3 insert 2 delete 2 replace 1 size 1 layout 1 object 2 channel 1 badview 1}]
}

# Closes the storage (and its aside store); a storage with automatic commit commits at close.
proc model::closeStorage {} {
    variable modes
    variable mode
    variable aside
    variable tag
    record [list lodex::file close $tag]
    lodex::file close $tag
    if {[dict get $modes $mode auto]} { committed }
    if {$aside} {
        record [list lodex::file close aside]
        lodex::file close aside
    }
}

proc model::openStorage {newMode} {
    variable modes
    variable mode
    variable file
    variable tag
    variable W
    variable C
    variable droppedKept
    set cmd [list lodex::file open $tag $file {*}[dict get $modes $newMode words]]
    record $cmd
    set code [catch $cmd result]
    if {$code || $result ne $tag} { fail "opening in mode $newMode gave \"$result\"" }
    set mode $newMode
    set W $C
    set droppedKept {}
    forgetDeleted
}

proc model::op:reopen {} {
    variable modes
    variable aside
    variable file
    variable asideFile
    variable tag
    variable W
    variable C
    variable F
    set held [holdCursor]
    closeStorage
    if {$aside && [chance 0.7]} {
        openAside
        checkMemory "after reopening the storage and its aside store"
        checkHeldCursor {*}$held
        return
    }
    if {$aside} {
        # The aside store is left behind: the base file holds what it held before.
        set aside 0
        set C $F
        file delete $asideFile
    }
    openStorage [pick [dict keys $modes]]
    checkMemory "after a reopen"
    checkFile "after a reopen"
    checkHeldCursor {*}$held
}

# A cursor on a row of a random view, kept across a reopen: {cursor view row}, or empty.
proc model::holdCursor {} {
    variable W
    variable tag
    if {![dict size $W]} { return {} }
    set view [pick [dict keys $W]]
    set row [rnd 3]
    record [list lodex::cursor create ::model::held $tag.$view $row]
    return [list [lodex::cursor create ::model::held $tag.$view $row] $view $row]
}

# A cursor kept across a reopen names the same row of the storage opened again under its tag.
proc model::checkHeldCursor {{cursor {}} {view {}} {row {}}} {
    variable W
    if {$cursor eq ""} return
    set alternatives [list [list 1 * $W]]
    if {[dict exists $W $view] && $row < [llength [dict get $W $view rows]]} {
        set plain [lmap t [dict get $W $view layout] { if {[lindex $t 1] eq "V"} continue; lindex $t 0 }]
        if {![llength $plain]} return
        set name [pick $plain]
        set alternatives [list [list 0 [dict get [lindex [dict get $W $view rows] $row] $name] $W]]
    } else {
        set name x
    }
    attempt [list lodex::get $cursor $name] $alternatives
}

proc model::openAside {} {
    variable asideFile
    variable tag
    variable aside
    openStorage [pick {rw readonly}]
    foreach cmd [list [list lodex::file open aside $asideFile] [list lodex::file aside $tag aside]] {
        record $cmd
        if {[catch $cmd result]} { fail "setting the storage aside: $result" }
    }
    set aside 1
}

proc model::op:aside {} {
    variable file
    variable aside
    variable asideFile
    variable mode
    variable C
    variable F
    if {$aside || $mode eq "recover"} { return [op:reopen] }
    closeStorage
    file delete $asideFile
    set F $C
    openAside
    checkMemory "after setting the storage aside"
}

# ---- Saving and loading over channels ----

# Saves the storage to a file through a channel and loads that into a storage in memory, which
# must hold what the storage holds.
proc model::op:save {} {
    variable tag
    variable file
    variable W
    attempt [list ::model::saveAndLoad $tag $file.saved] [list [list 0 {} $W]]
    try {
        compare "in a saved copy" [dumpStorage loaded] [dumpModel $W]
    } finally {
        lodex::file close loaded
        file delete $file.saved
    }
}

proc model::saveAndLoad {tag name} {
    set out [open $name wb]
    try { lodex::file save $tag $out } finally { close $out }
    lodex::file open loaded
    set in [open $name rb]
    try { lodex::file load loaded $in } finally { close $in }
    return
}

# Saves the storage to a file, makes a few writes, and loads the saved copy back: the storage
# then holds what it held at the save, and a commit stores that.
proc model::op:load {} {
    variable tag
    variable file
    variable W
    set saved [stripped $W]
    record [list lodex::file save $tag $file.saved]
    set out [open $file.saved wb]
    try { lodex::file save $tag $out } finally { close $out }
    for {set k [rnd 3]} {$k > 0} {incr k -1} { randomWrite }
    attempt [list ::model::loadFrom $tag $file.saved] [list [list 0 {} $saved]]
    forgetDeleted
    file delete $file.saved
    checkMemory "after a load"
}

proc model::loadFrom {tag name} {
    set in [open $name rb]
    try { lodex::file load $tag $in } finally { close $in }
    return
}

# ---- A second open of the same file ----

# Opens the datafile a second time, in a random mode, while the storage holds it: a reader shares
# it with readers and one -extend writer, a read-write writer with nobody, an -extend writer with
# readers. A reader opened so sees the version last committed to the file.
proc model::op:second {} {
    variable mode
    variable file
    variable aside
    variable W
    variable C
    variable F
    set second [pick {readonly recover rw extend}]
    set words [dict get {readonly -readonly recover -recover rw -nocommit extend {-extend -nocommit}} $second]
    set holderWrites [expr {$mode in {rw nocommit extend extendnc}}]
    set secondWrites [expr {$second in {rw extend}}]
    set cmd [list lodex::file open second $file {*}$words]
    if {$mode in {rw nocommit} || ($holderWrites && $secondWrites)} {
        attempt $cmd [list [list 1 "file open failed: \"$file\": in use by a writer" $W]]
        return
    }
    if {$second eq "rw"} {
        attempt $cmd [list [list 1 "file open failed: \"$file\": in use by a reader" $W]]
        return
    }
    attempt $cmd [list [list 0 second $W]]
    try {
        if {!$secondWrites} {
            compare "in a second open of the file" [dumpStorage second] [dumpModel [if {$aside} { set F } else { set C }]]
        }
    } finally {
        record [list lodex::file close second]
        lodex::file close second
    }
}

# ---- The run ----

# Runs `steps` random operations from `seed` in `directory`; returns the number of commands run.
# A mismatch with the model fails with the seed, the step and the last operations.
proc model::run {runSeed steps {directory .}} {
    variable weights
    foreach {name value} {tag db mode rw aside 0 W {} C {} F {} recent {} commands 0
                          failure {} droppedKept {} deletedViews {} step 0} {
        variable $name $value
    }
    variable seed $runSeed
    variable file [file join $directory model-$seed.dat]
    variable asideFile [file join $directory model-$seed-aside.dat]
    file delete $file $asideFile
    expr {srand($seed)}
    openStorage rw
    try {
        for {set step 1} {$step <= $steps} {incr step} {
            op:[pickWeighted $weights]
        }
        closeStorage
        checkFile "at the end"
        return $commands
    } finally {
        closeIfOpen db aside check checkaside second loaded
        file delete $file $asideFile $file.copy $asideFile.copy
    }
}
