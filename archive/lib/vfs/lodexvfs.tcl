# The archive filesystem: presents a Lodex datafile in the archive layout as a directory tree.
#
# Layout: a view dirs (name, parent, files) holds one row per directory, row 0 the root, every
# other row naming its parent row; a deleted directory keeps its row with parent -99 and an empty
# name. Each directory's files subview holds name, size, date and contents; contents whose stored
# length differs from size are a zlib stream of the file's data.
#
# Mount modes per storage tag: readonly refuses every change with EROFS, translucent and
# readwrite accept changes, and only readwrite starts the automatic commit at its first change.
# The executable's own archive (tag exe, which the boot mounts) is readonly: its datafile is open
# read-only, so a change could never be stored and would vanish at exit.
#
# Automatic commits leave a storage alone while `lodex::file transaction` runs on it: the
# transaction stores its changes, or rolls them back, when it ends.

package provide lodexvfs 1.10
package provide vfs::lodex 1.10
package require vfs

if {[info exists ::env(VFS_DEBUG)] && [llength [info commands history]] == 0} {
    proc history {args} {}
}

if {![info exists ::auto_index(lassign)] && [llength [info commands lassign]] == 0} {
    set ::auto_index(lassign) {proc lassign {list args} {foreach name $args {upvar 1 $name v; set v [lindex $list 0]; set list [lrange $list 1 end]}; set list}}
}

namespace eval ::vfs::lodex {}

# The settings. A value set before this script runs is kept: the boot sets zstreamed, and this
# script runs at the first use of the filesystem, which may come after a script's own settings.
namespace eval ::lodexvfs {
    variable compress
    variable flush
    variable direct
    variable zstreamed
    apply {{} {
        foreach {name value} {compress 1 flush 5000 direct 0 zstreamed 0} {
            if {![info exists ::lodexvfs::$name]} {
                set ::lodexvfs::$name $value
            }
        }
    }}

    namespace eval v {
        variable seq 0
        variable mode
        variable timer
        variable cache
        variable fcache
        # The tags of mounts whose datafile is open read-only: their mode stays readonly.
        variable readonlyFile
        variable inflateAtOnce 65536
        variable findex
        variable fgone
        # The tags changed while a transaction ran on them: their caches may name rows that
        # its rollback took away, and are dropped once it has ended (see lookup).
        variable transacted
        # The position of each channel made by appendingChannel.
        variable appendAt
        array set mode {exe readonly}
        array set timer {}
        array set cache {}
        array set fcache {}
        array set readonlyFile {exe 1}
        array set transacted {}
        array set appendAt {}
        # Per files view with cached names: a dict from each name to the positions of its live
        # entries in the cached list, and the sorted positions of the entries deleted since the
        # list was read. A deleted name stays in the list as "" so that no position moves; a
        # row is its position less the deleted positions before it. Each deletion so costs a
        # binary search instead of a new index, and a run of deletions stays linear.
        array set findex {}
        array set fgone {}
    }

    namespace export mount umount
}

if {[llength [info commands ::tcl::clock::seconds]]} {
    proc lodexvfs::clock_seconds {} { ::tcl::clock::seconds }
} else {
    proc lodexvfs::clock_seconds {} { clock seconds }
}

# Raises the POSIX error of the given name for the filesystem layer. The vfs package's table
# holds another system's number for ENOTEMPTY, which Linux reads as EREMOTE; Linux numbers it 39
# and Windows' C runtime 41 (its 39 is ENOLCK). The table's other numbers are the same on both.
proc lodexvfs::posix {name} {
    if {$name eq "ENOTEMPTY"} {
        set code [expr {$::tcl_platform(platform) eq "windows" ? 41 : 39}]
    } else {
        set code $::vfs::posix($name)
    }
    vfs::filesystem posixerror $code
}

proc lodexvfs::refuseReadonly {tag} {
    if {$v::mode($tag) eq "readonly"} {
        posix EROFS
    }
}

# vfs::lodex::Mount datafile mountpoint ?option ...?
#   Opens datafile with the options of lodex::file open (an in-memory storage when datafile is
#   empty) and mounts it at mountpoint. Returns the storage tag.
proc vfs::lodex::Mount {datafile local args} {
    if {[catch {package require Lodextcl}]} {
        package require vfs::lodexcl
        return [vfs::lodexcl::Mount $datafile $local {*}$args]
    }
    if {$datafile ne ""} {
        catch {
            if {[file type $datafile] eq "link"} {
                set datafile [file join [file dirname $datafile] [file readlink $datafile]]
            }
        }
        set datafile [file normalize $datafile]
    }
    set tag [lodexvfs::_mount $datafile {*}$args]
    vfs::filesystem mount -openflags $local [list ::vfs::lodex::handler $tag]
    vfs::RegisterMount $local [list ::vfs::lodex::Unmount $tag]
    return $tag
}

proc vfs::lodex::Unmount {tag local} {
    vfs::filesystem unmount $local
    lodexvfs::_umount $tag
}

# The command the filesystem layer calls for every operation below a mount point.
proc vfs::lodex::handler {tag cmd root relative actualpath args} {
    switch -- $cmd {
        matchindirectory {
            return [matchindirectory $tag $relative $actualpath {*}$args]
        }
        fileattributes {
            return [fileattributes $tag $root $relative {*}$args]
        }
        stat - access - open - createdirectory - removedirectory - deletefile - utime {
            return [$cmd $tag $relative {*}$args]
        }
        default {
            error "bad cmd in lodex handler: $cmd"
        }
    }
}

# The mount attributes offered to vfs::attributes.
proc vfs::lodex::attributes {tag} {
    return {state commit}
}

proc vfs::lodex::commit {tag args} {
    switch -- [llength $args] {
        0 {
            return [expr {$lodexvfs::v::mode($tag) ne "readonly"}]
        }
        1 {
            set val [lindex $args 0]
            if {$val ne "0" && $val ne "1"} {
                error "invalid commit value $val, must be 0,1"
            }
        }
        default {
            error "Wrong num args"
        }
    }
}

proc vfs::lodex::state {tag args} {
    switch -- [llength $args] {
        0 {
            return $lodexvfs::v::mode($tag)
        }
        1 {
            set val [lindex $args 0]
            if {$val ni [vfs::states]} {
                error "invalid state $val, must be one of: [vfs::states]"
            }
            if {$val ne "readonly" && [info exists lodexvfs::v::readonlyFile($tag)]} {
                error "invalid state $val: the datafile is mounted read-only"
            }
            set lodexvfs::v::mode($tag) $val
            lodexvfs::setupCommits $tag
        }
        default {
            error "Wrong num args"
        }
    }
}

proc vfs::lodex::stat {tag path} {
    lodexvfs::stat $tag $path sb
    set sb(ino) 0
    return [array get sb]
}

proc vfs::lodex::access {tag path mode} {
    if {$mode & 2} {
        lodexvfs::refuseReadonly $tag
    }
    lodexvfs::stat $tag $path
}

proc vfs::lodex::matchindirectory {tag path actualpath pattern types} {
    if {$pattern eq ""} {
        if {[catch {access $tag $path 0}]} {
            return {}
        }
        set candidates [list $actualpath]
        set actualpath ""
    } else {
        set candidates [lodexvfs::getdir $tag $path $pattern]
    }
    set result {}
    if {$actualpath ne ""} {
        # file join takes a name that starts with "~" for a path of its own, "./~name" not.
        set candidates [lmap name $candidates {regsub {^~} $name ./~}]
    }
    foreach name [vfs::matchCorrectTypes $types $candidates $actualpath] {
        lappend result [file join $actualpath $name]
    }
    return $result
}

# Opens a file of the archive as the native filesystem would with the open flags of the
# filesystem layer (those of a mount made with -openflags, as Mount makes it; else read from the
# mode word, see openFlags): a missing file needs CREAT, an existing one fails with CREAT and
# EXCL, TRUNC empties it (also when only reading), and writing starts at the file's beginning
# (the interpreter itself moves to the end for a and a+; APPEND sends every write there).
# Reading goes through readChannel, writing through writeChannel.
proc vfs::lodex::open {tag file mode permissions {flags ""}} {
    if {$flags eq ""} {
        set flags [lodexvfs::openFlags $mode]
    }
    set created [catch {lodexvfs::lookup $tag $file} entry]
    if {$created} {
        if {"CREAT" ni $flags} {
            lodexvfs::posix ENOENT
        }
        lodexvfs::refuseReadonly $tag
        set ino [lodexvfs::newFile $tag $file]
    } else {
        lassign $entry type view row
        if {$type eq "directory"} {
            lodexvfs::posix EISDIR
        }
        if {"CREAT" in $flags && "EXCL" in $flags} {
            lodexvfs::posix EEXIST
        }
        set ino $view!$row
    }
    if {"RDONLY" ni $flags} {
        lodexvfs::refuseReadonly $tag
        lassign [lodexvfs::writeChannel $ino $mode [expr {"TRUNC" in $flags}]] chan closeMode
        if {"APPEND" in $flags} {
            set chan [lodexvfs::appendingChannel $chan]
        }
        return [list $chan [list lodexvfs::do_close $tag $chan $closeMode $ino]]
    }
    if {"TRUNC" in $flags} {
        lodexvfs::refuseReadonly $tag
        lodex::set $ino size 0 date [lodexvfs::clock_seconds] contents {}
    }
    if {$created || "TRUNC" in $flags} {
        lodexvfs::setupCommits $tag
    }
    return [list [lodexvfs::readChannel $ino]]
}

proc vfs::lodex::createdirectory {tag path} {
    lodexvfs::mkdir $tag $path
}

proc vfs::lodex::removedirectory {tag path recursive} {
    lodexvfs::delete $tag $path $recursive
}

proc vfs::lodex::deletefile {tag path} {
    lodexvfs::delete $tag $path
}

proc vfs::lodex::fileattributes {tag root relative args} {
    switch -- [llength $args] {
        0 {
            return [vfs::listAttributes]
        }
        1 {
            return [vfs::attributesGet $root $relative [lindex $args 0]]
        }
        default {
            lodexvfs::refuseReadonly $tag
            return [vfs::attributesSet $root $relative {*}[lrange $args 0 1]]
        }
    }
}

proc vfs::lodex::utime {tag path atime mtime} {
    lodexvfs::mtime $tag $path $mtime
}

# lodexvfs::_mount ?file? ?option ...?
#   Opens a storage under a new tag (lodexvfs1, lodexvfs2 ...) and gives it the archive layout.
#   Without a file it is an in-memory, translucent storage. With a file: a datafile opened
#   read-only gives a readonly mount, which refuses every change with EROFS (a change could never
#   be committed: accepting it would lose it at unmount); -nocommit gives a readwrite mount whose
#   commits start at its first change; otherwise a translucent mount commits now and every
#   `flush` ms.
proc lodexvfs::_mount {{file ""} args} {
    set tag lodexvfs[incr v::seq]
    if {$file eq ""} {
        lodex::file open $tag
        init $tag
        set v::mode($tag) translucent
        return $tag
    }
    lodex::file open $tag $file {*}$args
    init $tag
    set mode [mountMode $args]
    set v::mode($tag) $mode
    switch -- $mode {
        readonly { set v::readonlyFile($tag) 1 }
        translucent {
            if {[catch {periodicCommit $tag} message options]} {
                _umount $tag
                return -options $options $message
            }
        }
    }
    return $tag
}

# The mount mode for the options of lodex::file open, read as that command reads them (unique
# abbreviations; of two mode options the leftmost counts): readonly for a datafile opened
# read-only, readwrite with -nocommit, else translucent.
proc lodexvfs::mountMode {options} {
    set storageMode ""
    set mode translucent
    foreach option $options {
        set option [tcl::prefix match -error {} {-readonly -extend -nocommit -shared} $option]
        switch -- $option {
            -readonly - -extend {
                if {$storageMode eq ""} {
                    set storageMode $option
                }
            }
            -nocommit { set mode readwrite }
        }
    }
    return [expr {$storageMode eq "-readonly" ? "readonly" : $mode}]
}

# Gives the storage the archive layout and a root directory row when it has none.
proc lodexvfs::init {tag} {
    lodex::view layout $tag.dirs {name:S parent:I {files {name:S size:I date:I contents:M}}}
    if {[lodex::view size $tag.dirs] == 0} {
        lodex::row append $tag.dirs name <root> parent -1
    }
}

proc lodexvfs::_umount {tag} {
    catch {after cancel $v::timer($tag)}
    unset -nocomplain v::mode($tag) v::timer($tag) v::readonlyFile($tag)
    forgetCaches $tag
    lodex::file close $tag
}

# Drops the tag's directory and file-name caches.
proc lodexvfs::forgetCaches {tag} {
    unset -nocomplain v::transacted($tag)
    array unset v::cache $tag,*
    array unset v::fcache $tag.*
    array unset v::findex $tag.*
    array unset v::fgone $tag.*
}

# Commits the storage now and again every `flush` ms until it is unmounted, also after a failed
# commit (which is reported by the caller, or as a background error when run by the timer). While
# a transaction runs on the storage it commits nothing: part of a transaction that then fails
# must not reach the file, and one that succeeds commits itself.
proc lodexvfs::periodicCommit {tag} {
    variable flush
    set v::timer($tag) [after $flush [list lodexvfs::periodicCommit $tag]]
    if {![lodex::file transaction $tag]} {
        lodex::file commit $tag
    }
    return
}

# Called after every change: a readwrite mount starts committing at its first change.
proc lodexvfs::setupCommits {tag} {
    noteChange $tag
    if {$v::mode($tag) eq "readwrite" && ![info exists v::timer($tag)]} {
        periodicCommit $tag
        lodex::file autocommit $tag
    }
}

# Notes a change made while a transaction runs on the storage (see lookup).
proc lodexvfs::noteChange {tag} {
    if {[lodex::file transaction $tag]} {
        set v::transacted($tag) 1
    }
}

# lodexvfs::stat tag path ?arrayName?
#   Resolves path (see lookup). Returns 1, or fills the caller's array with the fields of the
#   filesystem's stat plus type, view (the path of the row's view), ino (the row's cursor) and
#   csize (the stored length of a file's contents).
proc lodexvfs::stat {tag path {arrayName ""}} {
    lassign [lookup $tag $path] type view row
    if {$arrayName eq ""} {
        return 1
    }
    upvar 1 $arrayName sb
    set ino $view!$row
    array set sb [list type $type view $view ino $ino gid 0 uid 0 mode 0777]
    if {$type eq "file"} {
        lassign [lodex::get $ino date size] date sb(size)
        set sb(csize) [lodex::get $ino -size contents]
        set sb(nlink) 1
    } else {
        set date 0
        set sb(size) 0
        set sb(csize) 0
        set sb(nlink) [expr {[lodex::view size $ino.files] + 1}]
    }
    set sb(atime) $date
    set sb(ctime) $date
    set sb(mtime) $date
    return 1
}

# The names of a path below the mount: file split gives a name after the first that starts with
# "~" as "./~name", so that it reads as no user's home directory; the archive holds it as "~name".
proc lodexvfs::names {path} {
    set names [file split $path]
    if {[string first ~ $path] >= 0} {
        set names [lmap name $names {regsub {^\./~} $name ~}]
    }
    return $names
}

# Resolves path from the root directory: directory names match regardless of ASCII letter case,
# file names exactly. Raises ENOENT for a missing path; returns the list of the entry's type (file
# or directory), the path of its view and its row.
proc lodexvfs::lookup {tag path} {
    if {[info exists v::transacted($tag)] && ![lodex::file transaction $tag]} {
        forgetCaches $tag
    }
    set parent 0
    set view $tag.dirs
    set type directory
    set names [names $path]
    foreach name [lrange $names 0 end-1] {
        set parent [directoryRow $tag $parent $name]
    }
    set last [lindex $names end]
    if {$last in {. : ""}} {
        set row $parent
    } elseif {[info exists v::cache($tag,$parent,$last)]} {
        set row $v::cache($tag,$parent,$last)
    } else {
        set files $tag.dirs!$parent.files
        set row [fileRow $files $last]
        if {$row >= 0} {
            set type file
            set view $files
        } else {
            set row [directoryRow $tag $parent $last]
        }
    }
    return [list $type $view $row]
}

# The row of the directory `name` below directory row `parent`, through the lookup cache.
proc lodexvfs::directoryRow {tag parent name} {
    set key $tag,$parent,$name
    if {![info exists v::cache($key)]} {
        set row [lodex::select $tag.dirs -count 1 parent $parent name $name]
        if {$row eq ""} {
            posix ENOENT
        }
        set v::cache($key) $row
    }
    return $v::cache($key)
}

# Reads the names of the rows of a files view that has none cached into the file-name cache,
# which is emptied whenever it would grow beyond 10 directories, and indexes them.
proc lodexvfs::cacheFileNames {files} {
    if {[array size v::fcache] >= 10} {
        array unset v::fcache
        array unset v::findex
        array unset v::fgone
    }
    set names {}
    set index {}
    lodex::loop c $files {
        set name [lodex::get $c name]
        dict lappend index $name [llength $names]
        lappend names $name
    }
    set v::fcache($files) $names
    set v::findex($files) $index
    set v::fgone($files) {}
}

# The row of the first file named exactly `name` in a files view, or -1.
proc lodexvfs::fileRow {files name} {
    if {![info exists v::fcache($files)]} {
        cacheFileNames $files
    }
    set index $v::findex($files)
    if {![dict exists $index $name]} {
        return -1
    }
    set at [lindex [dict get $index $name] 0]
    set deletedBefore [lsearch -sorted -integer -bisect $v::fgone($files) $at]
    return [expr {$at - $deletedBefore - 1}]
}

# Takes the first file named `name` out of the cached names of its files view, after its row
# was deleted: its place stays, as a deleted one, and a later file of that name takes over.
proc lodexvfs::forgetFileName {files name} {
    if {![info exists v::fcache($files)]} {
        return
    }
    set positions [dict get $v::findex($files) $name]
    set at [lindex $positions 0]
    lset v::fcache($files) $at ""
    if {[llength $positions] > 1} {
        dict set v::findex($files) $name [lrange $positions 1 end]
    } else {
        dict unset v::findex($files) $name
    }
    # Taken out of the variable first, the list is not shared and grows in place.
    set gone $v::fgone($files)
    set v::fgone($files) {}
    set slot [lsearch -sorted -integer -bisect $gone $at]+1
    set v::fgone($files) [linsert $gone[set gone {}] $slot $at]
}

# Appends the row of a new, empty file and returns its cursor.
proc lodexvfs::newFile {tag path} {
    stat $tag [file dirname $path] dir
    if {$dir(type) ne "directory"} {
        posix ENOTDIR
    }
    set files $dir(ino).files
    set name [lindex [names $path] end]
    noteChange $tag
    if {[info exists v::fcache($files)]} {
        dict lappend v::findex($files) $name [llength $v::fcache($files)]
        lappend v::fcache($files) $name
    }
    return [lodex::row append $files name $name size 0 date [clock_seconds]]
}

# The open flags that the mode word of the filesystem layer stands for, for a mount made without
# -openflags: RDONLY, WRONLY or RDWR first, then any of CREAT, EXCL, TRUNC and APPEND. The word
# (r, w, a or one of them with +, "" for reading) fits the opens of `source`, `file copy` and the
# usual modes of `open`, but has none for CREAT, EXCL or a read-only TRUNC, and gives a+ for r+.
# A z in the mode asks for compression and is no flag.
proc lodexvfs::openFlags {mode} {
    set word [string map {z ""} $mode]
    set byWord {"" RDONLY r RDONLY r+ RDWR w {WRONLY CREAT TRUNC} w+ {RDWR CREAT TRUNC}
        a {WRONLY CREAT APPEND} a+ {RDWR CREAT}}
    if {![dict exists $byWord $word]} {
        error "illegal access mode \"$mode\""
    }
    return [dict get $byWord $word]
}

# A channel reading the file of row `ino`: a memo channel on the stored bytes, an inflating
# channel over one when the file is compressed and zstreamed is set, or a memory channel holding
# the data. A compressed file of at most inflateAtOnce bytes is inflated at once into a temporary
# row, freed when the channel closes, and read through a memo channel: reading it runs no script
# at all, and it holds no more memory so than an inflating channel's buffer.
proc lodexvfs::readChannel {ino} {
    set size [lodex::get $ino size]
    set csize [lodex::get $ino -size contents]
    if {$csize != $size} {
        if {!$::lodexvfs::zstreamed} {
            return [memoryChannel [vfs::zip -mode decompress [lodex::get $ino contents]]]
        }
        if {$size <= $v::inflateAtOnce} {
            set data [zlib decompress [lodex::get $ino contents]]
            return [lodex::channel [lodex::row create contents:B $data] contents r]
        }
        set input [lodex::channel $ino contents r]
        fconfigure $input -translation binary
        return [vfs::zstream decompress $input $csize $size]
    }
    if {$::lodexvfs::direct} {
        return [memoryChannel [lodex::get $ino contents]]
    }
    return [lodex::channel $ino contents r]
}

# A read-write channel for writing the file of row `ino`, positioned at its start and emptied
# first with trunc, and the mode for do_close. The data goes straight into the stored bytes when
# they are to stay uncompressed (mode w); otherwise into a copy of the file's data that do_close
# stores, compressed when that is shorter (mode az; a compressed file stays compressed).
proc lodexvfs::writeChannel {ino mode trunc} {
    set compressed [expr {[lodex::get $ino -size contents] != [lodex::get $ino size]}]
    if {!$::lodexvfs::compress && ![string match *z* $mode] && !($compressed && !$trunc)} {
        if {$trunc} {
            lodex::set $ino contents {}
        }
        set chan [lodex::channel $ino contents append]
        seek $chan 0
        return [list $chan w]
    }
    set data ""
    if {!$trunc} {
        set data [lodex::get $ino contents]
        if {$compressed} {
            set data [vfs::zip -mode decompress $data]
        }
    }
    set chan [lodex::channel [lodex::row create contents:B $data] contents append]
    seek $chan 0
    return [list $chan az]
}

# A channel over the read-write channel `inner` in which every write goes to the end, as in a
# file opened with APPEND; reads and seeks keep a position of their own. Closing it closes inner.
proc lodexvfs::appendingChannel {inner} {
    fconfigure $inner -translation binary
    set chan [rechan [list lodexvfs::appendingHandler $inner] 6]
    set v::appendAt($chan) 0
    return $chan
}

proc lodexvfs::appendingHandler {inner cmd chan args} {
    upvar #0 ::lodexvfs::v::appendAt($chan) position
    switch -- $cmd {
        read {
            seek $inner $position
            set data [read $inner [lindex $args 0]]
            incr position [string length $data]
            return $data
        }
        write {
            set data [lindex $args 0]
            seek $inner 0 end
            puts -nonewline $inner $data
            flush $inner
            set position [tell $inner]
            return [string length $data]
        }
        seek {
            lassign $args offset origin
            switch -- $origin {
                1 - current { incr offset $position }
                2 - end { incr offset [seek $inner 0 end; tell $inner] }
            }
            return [set position $offset]
        }
        close {
            unset position
            close $inner
        }
        default {
            error "bad cmd in appendingHandler: $cmd"
        }
    }
}

proc lodexvfs::memoryChannel {data} {
    set chan [vfs::memchan]
    fconfigure $chan -translation binary
    puts -nonewline $chan $data
    fconfigure $chan -translation auto
    seek $chan 0
    return $chan
}

# lodexvfs::do_close tag channel mode cursor
#   Called while a channel opened for writing closes: stores the date and the data's size, and
#   with a in the mode the data the channel gathered apart from the row (see writeChannel),
#   compressed when z is in the mode and that is shorter.
proc lodexvfs::do_close {tag chan mode cursor} {
    if {![string match {*[aw]*} $mode]} {
        error "lodexvfs::do_close called with bad mode: $mode"
    }
    lodex::set $cursor size -1 date [clock_seconds]
    flush $chan
    if {[string match *z* $mode] || [string match *a* $mode]} {
        fconfigure $chan -translation binary
        seek $chan 0
        set data [read $chan]
        set packed [expr {[string match *z* $mode] ? [vfs::zip -mode compress $data] : $data}]
        if {[string length $packed] >= [string length $data]} {
            set packed $data
        }
        lodex::set $cursor size [string length $data] contents $packed
    } else {
        lodex::set $cursor size [lodex::get $cursor -size contents]
    }
    setupCommits $tag
    return ""
}

# Makes every directory of path that does not exist yet.
proc lodexvfs::mkdir {tag path} {
    refuseReadonly $tag
    set parent 0
    set sofar ""
    foreach name [names $path] {
        set sofar [string trimleft $sofar/$name /]
        if {[catch {stat $tag $sofar sb}]} {
            set cursor [lodex::row append $tag.dirs name $name parent $parent]
            set parent [lodex::cursor position cursor]
        } elseif {$sb(type) eq "directory"} {
            set cursor $sb(ino)
            set parent [lodex::cursor position cursor]
        } else {
            posix EROFS
        }
    }
    setupCommits $tag
    return ""
}

# The names of the subdirectories and files of a directory that match pattern, sorted; nothing
# when path is no directory.
proc lodexvfs::getdir {tag path {pattern *}} {
    if {[catch {stat $tag $path sb}] || $sb(type) ne "directory"} {
        return {}
    }
    set cursor $sb(ino)
    set row [lodex::cursor position cursor]
    set names {}
    foreach d [lodex::select $tag.dirs parent $row -glob name $pattern] {
        lappend names [lodex::get $tag.dirs!$d name]
    }
    foreach f [lodex::select $sb(ino).files -glob name $pattern] {
        lappend names [lodex::get $sb(ino).files!$f name]
    }
    return [lsort -unique $names]
}

proc lodexvfs::mtime {tag path time} {
    refuseReadonly $tag
    stat $tag $path sb
    if {$sb(type) eq "file"} {
        lodex::set $sb(ino) date $time
    }
    return $time
}

# lodexvfs::delete tag path ?recursive?
#   Removes a file row, or marks a directory row deleted (parent -99, name "") and empties its
#   files; a directory with entries needs the recursive flag, which removes them first.
proc lodexvfs::delete {tag path {recursive 0}} {
    refuseReadonly $tag
    stat $tag $path sb
    if {$sb(type) eq "file"} {
        lodex::row delete $sb(ino)
        forgetFileName $sb(view) [lindex [names $path] end]
    } else {
        set entries [getdir $tag $path *]
        if {$recursive} {
            foreach name $entries {
                delete $tag $path/$name 1
            }
        } elseif {[llength $entries]} {
            posix ENOTEMPTY
        }
        set cursor $sb(ino)
        set row [lodex::cursor position cursor]
        foreach {key value} [array get v::cache $tag,*] {
            if {$value == $row} {
                unset v::cache($key)
            }
        }
        lodex::set $sb(ino) parent -99 name ""
        lodex::view size $sb(ino).files 0
    }
    setupCommits $tag
    return ""
}

# Deprecated: mount with the arguments of Mount swapped, and unmount a datafile mounted on itself.
proc lodexvfs::mount {local datafile args} {
    return [vfs::lodex::Mount $datafile $local {*}$args]
}

proc lodexvfs::umount {local} {
    foreach {tag file} [lodex::file open] {
        if {$file eq $local} {
            vfs::filesystem unmount $local
            _umount $tag
            return
        }
    }
    tclLog "umount $local? [lodex::file open]"
}
