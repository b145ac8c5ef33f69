# The list and extract commands: the files of an archive, that of a travix, of a monopak or of the
# runtime itself (its view dirs, row 0 the root, each directory's files in its subview files).

# Opens the archive of the package at path (the running executable when path is empty) read-only
# as the storage `tag`; `what` names the path in errors.
proc tools::openArchive {tag path {what PACKAGE}} {
    if {$path eq ""} {
        set path [info nameofexecutable]
    } else {
        requireFile $what $path
    }
    if {[catch {lodex::file open $tag $path -readonly} message]} {
        error "$what \"$path\": $message"
    }
    if {"dirs" ni [lodex::file views $tag] ||
            [viewColumns $tag.dirs] ne {{name S} {parent I} {files V}}} {
        lodex::file close $tag
        error "$what \"$path\" holds no archive of files"
    }
}

# The entries of the archive in storage `tag`, in path order: a list of {path row} for each file
# (row its cursor) and {path/ {}} for each directory without files or directories.
proc tools::archiveEntries {tag} {
    set paths [dict create 0 {}]
    set children [dict create]
    set dirs $tag.dirs
    for {set d 1} {$d < [lodex::view size $dirs]} {incr d} {
        dict lappend children [lodex::get $dirs!$d parent] $d
    }
    set entries {}
    set pending {0}
    for {set next 0} {$next < [llength $pending]} {incr next} {
        set d [lindex $pending $next]
        set base [dict get $paths $d]
        set size [lodex::view size $dirs!$d.files]
        for {set f 0} {$f < $size} {incr f} {
            set row $dirs!$d.files!$f
            lappend entries [list [join [list {*}$base [safeName [lodex::get $row name]]] /] $row]
        }
        set below [expr {[dict exists $children $d] ? [dict get $children $d] : {}}]
        if {$d != 0 && $size == 0 && ![llength $below]} {
            lappend entries [list [join $base /]/ {}]
        }
        foreach c $below {
            dict set paths $c [list {*}$base [safeName [lodex::get $dirs!$c name]]]
            lappend pending $c
        }
    }
    return [lsort -index 0 $entries]
}

# Refuses a name of the archive that would not stay one entry of its directory when written out:
# an extract must never write outside its folder.
proc tools::safeName {name} {
    if {$name in {"" . ..} || [regexp {[/\x00]} $name]} {
        error "the archive holds the unsafe name \"$name\", which no file may have"
    }
    return $name
}

# The data of the archive file at the cursor row: stored compressed when its length differs from
# its size.
proc tools::fileData {row} {
    set data [lodex::get $row contents]
    if {[string length $data] != [lodex::get $row size]} {
        set data [zlib decompress $data]
    }
    return $data
}

# A path as list shows it, on one line: a backslash as \\, a tab, line break or carriage return as
# \t, \n or \r, and any other control character as \xHH.
proc tools::escapeName {path} {
    set path [string map {\\ \\\\ \t \\t \n \\n \r \\r} $path]
    while {[regexp -indices {[\x00-\x1f\x7f]} $path at]} {
        set at [lindex $at 0]
        scan [string index $path $at] %c code
        set path [string replace $path $at $at [format \\x%02x $code]]
    }
    return $path
}

proc tools::listFiles {args} {
    if {[llength $args] > 1} {
        usageError
    }
    openArchive listed [lindex $args 0]
    try {
        set files 0
        set bytes 0
        set stored 0
        foreach entry [archiveEntries listed] {
            lassign $entry path row
            if {$row eq ""} {
                puts [format "%10s %10s  %s" - - [escapeName $path]]
                continue
            }
            set size [lodex::get $row size]
            set packed [lodex::get $row -size contents]
            puts [format "%10d %10d  %s" $size $packed [escapeName $path]]
            incr files
            incr bytes $size
            incr stored $packed
        }
    } finally {
        lodex::file close listed
    }
    return "[count $files file], [count $bytes byte], [count $stored byte] stored"
}

# Writes every file and empty directory of the archive below DIR, which must not exist yet or be
# empty: nothing that is there is ever replaced.
proc tools::extract {args} {
    if {[llength $args] != 2} {
        usageError
    }
    lassign $args package dir
    if {[file exists $dir] && (![file isdirectory $dir] ||
            [llength [glob -nocomplain -directory $dir * .*]] > 2)} {
        error "DIR \"$dir\" exists and is not an empty directory"
    }
    openArchive extracted $package
    try {
        set files 0
        set bytes 0
        foreach entry [archiveEntries extracted] {
            lassign $entry path row
            # Not file join: a name that starts with "~" would start a path of its own.
            set target $dir/$path
            if {$row eq ""} {
                file mkdir $target
                continue
            }
            file mkdir [file dirname $target]
            set data [fileData $row]
            set f [open $target wb]
            puts -nonewline $f $data
            close $f
            file mtime $target [lodex::get $row date]
            incr files
            incr bytes [string length $data]
        }
    } finally {
        lodex::file close extracted
    }
    return "extracted [count $files file], [count $bytes byte] into \"$dir\""
}
