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
# its size. Data that does not inflate to its size is refused as damaged, naming the file `path`
# of the package at `package`.
proc tools::fileData {package path row} {
    set data [lodex::get $row contents]
    set size [lodex::get $row size]
    if {[string length $data] != $size} {
        if {[catch {zlib decompress $data} data]} {
            error "PACKAGE \"$package\" is damaged: the stored data of \"$path\" does not\
                inflate ($data)"
        }
    }
    if {[string length $data] != $size} {
        error "PACKAGE \"$package\" is damaged: the stored data of \"$path\" holds\
            [count [string length $data] byte], its size says $size"
    }
    return $data
}

namespace eval tools {
    # The names Windows takes for devices, with or without an extension.
    variable deviceNames {CON PRN AUX NUL COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 LPT1 LPT2
        LPT3 LPT4 LPT5 LPT6 LPT7 LPT8 LPT9}
}

# Refuses the entries (see archiveEntries) when one has a name that a system would read as other
# than it is written: on Windows "\" and ":" divide a path and the characters *?"<> and | and the
# control characters are not taken, a device name (NUL, NUL.txt) opens the device, and a dot or
# a space at the end is dropped. And when two paths differ only in letter case: where names
# ignore case they are one file. Archives travel between systems, so each is refused on every
# one, before anything is written.
proc tools::refuseUnportable {entries} {
    variable deviceNames
    set seen [dict create]
    foreach entry $entries {
        set names [split [string trimright [lindex $entry 0] /] /]
        set path [escapeName [join $names /]]
        foreach name $names {
            set why ""
            if {[regexp {[\\:*?"<>|\x00-\x1f]} $name char]} {
                set why "it holds \"[escapeName $char]\""
            } elseif {[string toupper [lindex [split $name .] 0]] in $deviceNames} {
                set why "[lindex [split $name .] 0] is a device there"
            } elseif {[regexp {[. ]$} $name]} {
                set why "it ends in a dot or a space, which Windows drops"
            }
            if {$why ne ""} {
                error "the archive holds \"$path\", a name that Windows does not take as\
                    written ($why): nothing is extracted"
            }
        }
        for {set i 0} {$i < [llength $names]} {incr i} {
            set prefix [join [lrange $names 0 $i] /]
            set key [string tolower $prefix]
            if {[dict exists $seen $key] && [dict get $seen $key] ne $prefix} {
                error "the archive holds \"[escapeName [dict get $seen $key]]\" and\
                    \"[escapeName $prefix]\", which differ only in letter case and are one\
                    file where names ignore it: nothing is extracted"
            }
            dict set seen $key $prefix
        }
    }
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
# empty: nothing that is there is ever replaced. The files are written into a new folder beside
# DIR that becomes DIR only when every one is written: a package that proves damaged, or a write
# that fails, leaves nothing behind.
proc tools::extract {args} {
    if {[llength $args] != 2} {
        usageError
    }
    lassign $args package dir
    if {[file exists $dir] && (![file isdirectory $dir] || [llength [archive::entriesOf $dir]])} {
        error "DIR \"$dir\" exists and is not an empty directory"
    }
    openArchive extracted $package
    set entries [archiveEntries extracted]
    if {[catch {refuseUnportable $entries} message]} {
        lodex::file close extracted
        error $message
    }
    set name [archive::tail [string trimright $dir /]]
    set staging [file join [file dirname $dir] .$name.partial-[pid]]
    try {
        file mkdir $staging
        set files 0
        set bytes 0
        foreach entry $entries {
            lassign $entry path row
            # Not file join: a name that starts with "~" would start a path of its own.
            set target $staging/$path
            if {$row eq ""} {
                file mkdir $target
                continue
            }
            file mkdir [file dirname $target]
            set data [fileData $package $path $row]
            set f [open $target wb]
            puts -nonewline $f $data
            close $f
            file mtime $target [lodex::get $row date]
            incr files
            incr bytes [string length $data]
        }
        # An empty DIR that is there stays (it may be the current folder): what was gathered
        # moves into it.
        if {[file exists $dir]} {
            foreach path [archive::entriesOf $staging] {
                file rename $path $dir/[archive::tail $path]
            }
            file delete $staging
        } else {
            file rename $staging $dir
        }
    } on error {message options} {
        catch {close $f}
        file delete -force $staging
        return -options $options $message
    } finally {
        lodex::file close extracted
    }
    return "extracted [count $files file], [count $bytes byte] into \"$dir\""
}
