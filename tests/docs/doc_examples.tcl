# Runs the examples of one documentation page and compares what they print with what the page
# shows. Usage: vandrel doc_examples.tcl <page.md>
#
# The convention in the pages: a fenced block opened with ```tcl, followed (after blank lines at
# most) by a fenced block opened with ```output, is one example. The script runs in a new process
# of the same executable, in a fresh empty directory of its own that is also its HOME; everything
# it writes to stdout and stderr, trailing white space removed, must equal the output block, whose
# trailing white space is removed as well. A ```tcl block without an output block after it is
# shown but not run. The page fails when an example differs, or when it holds no example at all.
# A block opened with ```tcl PLATFORM shows what only that platform does (`unix`: permissions,
# devices, compaction; `windows`: the registry): it runs there alone, and is counted as skipped
# elsewhere.

# A cross-built runtime run by an emulator starts its examples through the emulator too, and
# the examples the programs they start.
set emulatorScript [file join [file dirname [file normalize [info script]]] .. support emulator.tcl]
if {[info exists ::env(VANDREL_EMULATOR)]} {
    source $emulatorScript
}

# Splits the page into its fenced blocks: a list of {language firstLine text platform}, the
# platform empty unless the opening line names one; the text between two blocks is an element
# {gap lineNumber text} so that "immediately followed" can be checked.
proc pageBlocks {lines} {
    set blocks {}
    set inside 0
    set gap {}
    set n 0
    foreach line $lines {
        incr n
        if {!$inside && [regexp {^```(\S*)(?:[ \t]+(\S+))?\s*$} $line -> language platform]} {
            lappend blocks [list gap $n $gap]
            set inside 1
            set start $n
            set body {}
        } elseif {$inside && [regexp {^```\s*$} $line]} {
            lappend blocks [list $language $start [join $body \n] $platform]
            set inside 0
            set gap {}
        } elseif {$inside} {
            lappend body $line
        } else {
            append gap $line
        }
    }
    if {$inside} {
        error "line $start: a fenced block is not closed"
    }
    return $blocks
}

# Returns the examples of the page as a list of {line script expected platform}.
proc pageExamples {file} {
    set f [open $file r]
    set lines [split [read $f] \n]
    close $f
    set examples {}
    set pending {}
    foreach block [pageBlocks $lines] {
        lassign $block language line text platform
        if {$language eq "gap"} {
            if {[string trim $text] ne ""} {
                set pending {}
            }
        } elseif {$language eq "output" && $pending ne ""} {
            lappend examples [linsert $pending 2 $text]
            set pending {}
        } elseif {$language eq "tcl"} {
            set pending [list $line $text $platform]
        } else {
            set pending {}
        }
    }
    return $examples
}

# Makes and returns a new empty directory under the system's temporary directory.
proc scratchDirectory {tag} {
    set root /tmp
    foreach name {TMPDIR TEMP} {
        if {[info exists ::env($name)]} {
            set root $::env($name)
            break
        }
    }
    for {set n 0} {[file exists [set dir [file join $root vandrel-doc-$tag-[pid]-$n]]]} {incr n} {}
    file mkdir $dir
    return [file normalize $dir]
}

# Runs one script in a fresh process inside its own directory, which is also its HOME, and
# returns what it printed.
proc runExample {script tag} {
    set dir [scratchDirectory $tag]
    set here [pwd]
    set home $::env(HOME)
    # The emulator's set-up goes on the script's first line, so that its line numbers stay.
    if {[info exists ::env(VANDREL_EMULATOR)]} {
        set script "source [list $::emulatorScript]; $script"
    }
    try {
        set f [open [file join $dir example.tcl] w]
        puts $f $script
        close $f
        cd $dir
        set ::env(HOME) $dir
        set pipe [open |[list [info nameofexecutable] example.tcl 2>@1] r]
        set output [read $pipe]
        catch {close $pipe}
        return [string trimright $output]
    } finally {
        set ::env(HOME) $home
        cd $here
        file delete -force $dir
    }
}

set page [lindex $argv 0]
set tag [file rootname [file tail $page]]
# Whether an example of the platform word `platform` runs here.
proc runsHere {platform} {
    switch -- $platform {
        "" {return 1}
        default {expr {$platform eq $::tcl_platform(platform)}}
    }
}

set failed 0
set skipped 0
set examples [pageExamples $page]
foreach example $examples {
    lassign $example line script expected platform
    if {![runsHere $platform]} {
        incr skipped
        continue
    }
    set got [runExample $script $tag]
    if {$got ne [string trimright $expected]} {
        incr failed
        puts "$page:$line: the example printed\n$got\n--- instead of\n[string trimright $expected]\n"
    }
}
puts "$page: [llength $examples] examples, $failed differ, $skipped skipped (not for this platform)"
exit [expr {$failed > 0 || [llength $examples] == 0}]
