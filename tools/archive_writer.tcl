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
    set packed [zlib compress $data]
    set length [string length $data]
    if {$how eq "raw" || [string length $packed] == $length ||
            ($how eq "shorter" && [string length $packed] > $length)} {
        set packed $data
    }
    set files $tag.dirs![directory $tag $names].files
    set row [lodex::view size $files]
    lodex::loop c $files {
        if {[lodex::get $c name] eq $name} {
            set row [lodex::cursor position c]
            break
        }
    }
    lodex::set $files!$row name $name size $length date $date contents $packed
}

# Stores the file at path in the directory `names` under its own name.
proc archive::addFile {tag path names {how shorter}} {
    set f [open $path rb]
    set data [read $f]
    close $f
    store $tag $names [file tail $path] $data [file mtime $path] $how
}

# Stores every file below the directory `source` in the directory `names`, keeping the tree;
# names in `skip` (at the top level only) are left out.
proc archive::addTree {tag source names {skip {}}} {
    foreach path [lsort [glob -nocomplain -directory $source *]] {
        set name [file tail $path]
        if {$name in $skip} {
            continue
        }
        if {[file isdirectory $path]} {
            addTree $tag $path [linsert $names end $name]
        } else {
            addFile $tag $path $names
        }
    }
}
