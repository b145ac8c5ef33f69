# Writes files into a storage in the archive layout: a view dirs (name, parent, files), row 0 the
# root, each directory's files subview holding name, size, date and contents, where contents
# whose length differs from size are the zlib form of the data. Used to assemble the runtime and
# to package applications; needs the lodex commands and zlib.

namespace eval archive {}

# Gives the storage the archive layout and its root directory row when it has none.
proc archive::prepare {tag} {
    lodex::view layout $tag.dirs {name:S parent:I {files {name:S size:I date:I contents:B}}}
    if {[lodex::view size $tag.dirs] == 0} {
        lodex::row append $tag.dirs name <root> parent -1
    }
    return $tag
}

# The row of the directory named by the list `names` below the root, made when missing.
proc archive::directory {tag names} {
    set row 0
    foreach name $names {
        set found [lodex::select $tag.dirs parent $row name $name]
        if {$found eq ""} {
            set cursor [lodex::row append $tag.dirs name $name parent $row]
            set found [lodex::cursor position cursor]
        }
        set row [lindex $found 0]
    }
    return $row
}

# Stores data as the file `name` of the directory `names`, replacing a file of that exact name.
# how: raw, compressed, or shorter (compressed when that is shorter than the data).
proc archive::store {tag names name data date how} {
    set files $tag.dirs![directory $tag $names].files
    set rows [fileRows $files]
    set row [expr {[dict exists $rows $name] ? [dict get $rows $name] : [lodex::view size $files]}]
    put $files!$row $name $data $date $how
}

# The rows of the files view at path by their names: a dict, made with one pass.
proc archive::fileRows {files} {
    set rows [dict create]
    lodex::loop c $files {
        dict set rows [lodex::get $c name] [lodex::cursor position c]
    }
    return $rows
}

# Writes the file `name` with data into the files row at the cursor `row`, packed as `how` says.
proc archive::put {row name data date how} {
    set packed [zlib compress $data]
    set length [string length $data]
    if {$how eq "raw" || [string length $packed] == $length ||
            ($how eq "shorter" && [string length $packed] > $length)} {
        set packed $data
    }
    lodex::set $row name $name size $length date $date contents $packed
}

# Stores the file at path in the directory `names` under its own name.
proc archive::addFile {tag path names {how shorter}} {
    store $tag $names [tail $path] [readFile $path] [file mtime $path] $how
}

proc archive::readFile {path} {
    set f [open $path rb]
    try {
        return [read $f]
    } finally {
        close $f
    }
}

# The last name of a path, as it is: a name that starts with "~" is no user's home directory
# here, where file tail would give it as "./~name".
proc archive::tail {path} {
    return [string range $path [string last / $path]+1 end]
}

# Stores every file and directory below the directory `source` (see listTree) in the directory
# `names`, keeping the tree; names in `skip` (at the top level only) are left out.
proc archive::addTree {tag source names {skip {}}} {
    addEntries $tag [listTree $source $skip] $names
}

# Stores the entries of listTree below the directory `names`, replacing files of the same exact
# names. Each directory's row and the rows of its files by name are found once and kept for the
# call, so the time grows with the count of entries alone, however many a directory holds.
proc archive::addEntries {tag entries {names {}}} {
    set dirs [dict create]
    set known [dict create]
    foreach entry $entries {
        lassign $entry type below path
        set into [concat $names [expr {$type eq "directory" ? $below : [lrange $below 0 end-1]}]]
        if {![dict exists $dirs $into]} {
            dict set dirs $into [directory $tag $into]
        }
        if {$type eq "directory"} {
            continue
        }
        set files $tag.dirs![dict get $dirs $into].files
        if {![dict exists $known $files]} {
            dict set known $files [fileRows $files]
        }
        set name [lindex $below end]
        set row [lodex::view size $files]
        if {[dict exists $known $files $name]} {
            set row [dict get $known $files $name]
        } else {
            dict set known $files $name $row
        }
        put $files!$row $name [readFile $path] [file mtime $path] shorter
    }
}

# The entries below the directory `source`, each a list {type names path}: type file or
# directory, names its path below `source` as a list, path where it is read from. Hidden entries
# and empty directories are included, directories before what they hold, and symbolic links are
# followed. Raises an error naming the entry for a broken link, a link that leads back into a
# directory that holds it, anything but a file or directory, and two names of one directory that
# differ only in letter case (the archive finds those as one), and for a file the archive cannot
# hold as it is: one over its size limit or dated outside its dates. Names in `skip` are left out
# at the top level.
proc archive::listTree {source {skip {}}} {
    file stat $source top
    return [walk $source {} $skip [list $top(dev),$top(ino)]]
}

# The entries of listTree below the directory `dir`, reached through `names`; `above` holds the
# device and inode of every directory on the way down, to find link loops.
proc archive::walk {dir names skip above} {
    set entries {}
    set seen {}
    foreach path [entriesOf $dir] {
        set name [tail $path]
        if {$names eq {} && $name in $skip} {
            continue
        }
        set below [linsert $names end $name]
        set key [foldCase $name]
        if {[dict exists $seen $key]} {
            error "\"[join [linsert $names end [dict get $seen $key]] /]\" and \"[join $below /]\"\
                differ only in letter case, which the archive does not tell apart"
        }
        dict set seen $key $name
        if {![file exists $path]} {
            lassign [reachFault $path] code reason
            if {$code in {ENOENT ELOOP} && ![catch {file type $path} type] && $type eq "link"} {
                error "\"[join $below /]\" is a broken symbolic link"
            }
            error "\"[join $below /]\" cannot be read: $reason"
        }
        if {[file isdirectory $path]} {
            file stat $path st
            if {"$st(dev),$st(ino)" in $above} {
                error "\"[join $below /]\" is a symbolic link loop"
            }
            lappend entries [list directory $below $path]
            lappend entries {*}[walk $path $below {} [linsert $above end $st(dev),$st(ino)]]
        } elseif {[file isfile $path]} {
            checkStorable [join $below /] $path
            lappend entries [list file $below $path]
        } else {
            error "\"[join $below /]\" is neither a file nor a directory"
        }
    }
    return $entries
}

# Why the path cannot be reached, as {code reason} from the system (ENOENT {no such file or
# directory}, EACCES {permission denied}, ENAMETOOLONG {file name too long}), or {} when it can.
proc archive::reachFault {path} {
    if {![catch {file stat $path st} message options]} {
        return {}
    }
    set code [dict get $options -errorcode]
    if {[lindex $code 0] eq "POSIX"} {
        return [lrange $code 1 2]
    }
    return [list OTHER $message]
}

# The paths of the entries of the directory `dir`, sorted, hidden ones included: on Windows glob
# leaves out a file or folder with the hidden attribute unless asked for those alone.
proc archive::entriesOf {dir} {
    set paths [concat [glob -nocomplain -directory $dir * .*] \
        [glob -nocomplain -types hidden -directory $dir * .*]]
    return [lsearch -all -inline -not -regexp [lsort -unique $paths] {/\.\.?$}]
}

namespace eval archive {
    # A file's size and date are 32-bit properties of the archive; a Tcl value holds no more
    # bytes than the largest size either.
    variable largest 2147483647
    variable earliest -2147483648
}

# Refuses the file at path, shown as `shown`, when the archive cannot hold its size or its date:
# it would be stored changed, or not at all.
proc archive::checkStorable {shown path} {
    variable largest
    variable earliest
    file stat $path st
    if {$st(size) > $largest} {
        error "\"$shown\" is $st(size) bytes, over the $largest bytes (2 GiB) that a file in\
            the archive can have"
    }
    if {$st(mtime) > $largest || $st(mtime) < $earliest} {
        error "\"$shown\" is dated [dateText $st(mtime)], outside the dates the archive holds\
            ([dateText $earliest] to [dateText $largest]): give it a date within them"
    }
}

proc archive::dateText {seconds} {
    return [clock format $seconds -format "%Y-%m-%d %H:%M:%S UTC" -gmt 1]
}

# The name with the letters A to Z made lower case: the archive compares names so.
proc archive::foldCase {name} {
    return [string map {A a B b C c D d E e F f G g H h I i J j K k L l M m N n O o P p Q q R r
        S s T t U u V v W w X x Y y Z z} $name]
}
