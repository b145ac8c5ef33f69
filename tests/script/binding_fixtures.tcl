# Shared fixtures of the binding's script tests: scratch files and a small archive-shaped storage.

package require tcltest 2.5
namespace import tcltest::*

set bindingScratch [makeDirectory binding-scratch]

# A path for a scratch file of the given name, deleted first.
proc scratchFile {name} {
    set path [file join $::bindingScratch $name]
    file delete -force $path
    return $path
}

# Fills the storage `tag` with the archive layout: directories "" (root), lib and lib/vfs, with
# files in the root (boot.tcl, main.tcl, config.tcl, notes.txt) and in lib (a.tcl, b.tcl).
proc fillArchive {tag} {
    lodex::view layout $tag.dirs {name parent:I {files {name size:I date:I contents:B}}}
    lodex::row append $tag.dirs name {} parent 0
    lodex::row append $tag.dirs name lib parent 0
    lodex::row append $tag.dirs name vfs parent 1
    foreach {name text} {boot.tcl {puts boot} main.tcl {puts main} config.tcl {set x 1}
                         notes.txt {some notes}} {
        lodex::row append $tag.dirs!0.files name $name size [string length $text] date 7 \
            contents $text
    }
    foreach name {a.tcl b.tcl} {
        lodex::row append $tag.dirs!1.files name $name size 0 date 8 contents {}
    }
    return $tag
}

# Opens `tag` on a fresh scratch file filled with the archive layout.
proc openArchive {tag name args} {
    lodex::file open $tag [scratchFile $name] {*}$args
    return [fillArchive $tag]
}

# The bytes of a file.
proc fileBytes {path} {
    set f [open $path rb]
    try { return [read $f] } finally { close $f }
}

# Runs `script` for every case of `cases` (lists of values bound to `names`, the last of which is
# the expected result) and returns the cases whose result differs, each followed by what it gave.
proc mismatches {names cases script} {
    set bad {}
    foreach case $cases {
        foreach name $names value $case { uplevel 1 [list set $name $value] }
        set code [catch {uplevel 1 $script} got]
        if {$code == 1} { set got [list error $got] }
        if {$got ne [lindex $case end]} { lappend bad [list $case => $got] }
    }
    return $bad
}

# Closes every storage this interpreter opened, except the executable's own.
proc closeAll {} {
    foreach {tag file} [lodex::file open] {
        if {$tag ne "exe"} { lodex::file close $tag }
    }
}
