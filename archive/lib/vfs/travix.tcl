# Start-up calls of packaged applications. A travix is a script header ending in the byte 0x1A
# followed by a datafile in the archive layout; run as a script, its header calls travix::header,
# which mounts the file over itself and sources its main.tcl. A monopak is the same application
# fused into a copy of the runtime, which starts its main.tcl by itself.

package provide travix 1.3.1
package require vfs

if {![info exists ::auto_index(lassign)] && [llength [info commands lassign]] == 0} {
    set ::auto_index(lassign) {proc lassign {list args} {foreach name $args {upvar 1 $name v; set v [lindex $list 0]; set list [lrange $list 1 end]}; set list}}
}

namespace eval travix {
    # The application's root directory while mounted, and how it was launched. Each is set by
    # the first call that finds it without a value, so a sourced application keeps its host's.
    variable topdir
    variable mode
}

namespace eval travix {
    # How long, in milliseconds, a travix's header waits for its own file while another program
    # (such as a copy of the application that has remounted itself read-write) holds it, unless
    # the header names a -timeout of its own.
    variable headerWait 5000
}

# travix::header driver ?option ...?
#   Called by a travix file's header: mounts the file on its own path with the driver of that
#   name (lodex: package lodexvfs) and the driver's mount options, then sources its main.tcl in
#   the caller's context. Any failure ends the process through panic: a file that cannot be
#   mounted with one line that says why, any other error with its error trace.
proc travix::header {driver args} {
    variable headerWait
    if {"-timeout" ni $args} {
        lappend args -timeout $headerWait
    }
    if {[catch {
        set self [fullnormalize [info script]]
        package require ${driver}vfs
    }]} {
        panic $::errorInfo
    }
    if {[catch {::vfs::${driver}::Mount $self $self {*}$args} message]} {
        panic [mountFailure $self $message [lindex $args [lsearch -exact $args -timeout]+1]]
    }
    if {[catch {uplevel 1 [list source [file join $self main.tcl]]}]} {
        panic $::errorInfo
    }
}

# The one line that tells why the application file at `self` could not be mounted, after a wait
# of `wait` ms for it.
proc travix::mountFailure {self message wait} {
    if {[lrange $::errorCode 0 1] eq {LODEX INUSE}} {
        set holder [expr {[lindex $::errorCode 2] eq "WRITER" ? "writes into it" : "reads it"}]
        return "cannot start \"$self\": another program $holder (waited $wait ms for it)"
    }
    return "cannot start \"$self\": [lindex [split $message \n] 0]"
}

# The normalised path, with its last component resolved too when that is a link.
proc travix::fullnormalize {path} {
    return [file dirname [file normalize [file join $path __dummy__]]]
}

proc travix::startup {} {
    variable mode
    set result [_startup]
    if {![info exists mode]} {
        set mode $result
    }
    return $result
}

# Works out the application's root from the running script and returns the launch mode:
# monopak, travix, unwrapped, tclhttpd, plugin, service or sourced. Adds the application's lib
# directory to auto_path, except in a monopak.
proc travix::_startup {} {
    if {![info exists ::travix::topdir]} {
        upvar #0 ::travix::topdir topdir
    }
    set script [vfs::filesystem fullynormalize [info script]]
    set topdir [file dirname $script]
    if {$topdir eq [fullnormalize [info nameofexecutable]]} {
        return monopak
    }
    if {[file isdirectory [file join $topdir lib]]} {
        autoextend [file join $topdir lib]
    }
    set argv0 [fullnormalize $::argv0]
    if {$topdir eq $argv0} {
        return travix
    }
    if {$script eq $argv0} {
        return unwrapped
    }
    if {[llength [info commands ::Httpd_Server]]} {
        return tclhttpd
    }
    if {[info exists ::embed_args]} {
        return plugin
    }
    if {[info exists ::tcl_service]} {
        return service
    }
    return sourced
}

proc travix::autoextend {dir} {
    global auto_path
    set dir [fullnormalize $dir]
    foreach known $auto_path {
        if {[fullnormalize $known] eq $dir} {
            return
        }
    }
    lappend auto_path $dir
}

# Mounts topdir again, with the same driver and new options (none: read-write, so that the
# application writes into its own file). When the new mount fails, for instance because another
# process has the file open for writing, topdir is mounted read-only again, so that the
# application keeps its files, and the error is raised. A monopak's topdir is the running
# executable, which no process may open for writing: remounting it is refused.
proc travix::remount {args} {
    variable topdir
    if {$topdir eq [fullnormalize [info nameofexecutable]]} {
        error "travix::remount: a monopak cannot remount itself, as the running executable\
            cannot be written: keep the application's changing data in a datafile of its own"
    }
    set mount [regsub {handler$} [lindex [vfs::filesystem info $topdir] 0] Mount]
    vfs::unmount $topdir
    if {[catch {$mount $topdir $topdir {*}$args} tag options]} {
        $mount $topdir $topdir -readonly
        return -options $options $tag
    }
    return $tag
}

# Reports a fatal error the best way the interpreter offers and ends the process.
proc travix::panic {msg} {
    if {[llength [info commands wm]]} {
        catch {wm withdraw .}
        tk_messageBox -icon error -message $msg -title "Fatal error"
    } elseif {[llength [info commands ::eventlog]]} {
        eventlog error $msg
    } else {
        puts stderr $msg
    }
    exit 1
}

# The platform designator: the operating system, a hyphen and the machine (Linux-x86_64).
proc travix::platform {} {
    global tcl_platform
    set os [lindex $tcl_platform(os) 0]
    set machine $tcl_platform(machine)
    switch -glob -- $machine {
        sun4* { set machine sparc }
        intel - i*86* { set machine x86 }
        "Power Macintosh" { set machine ppc }
    }
    switch -- $os {
        AIX { set machine ppc }
        HP-UX { set machine hppa }
    }
    return $os-$machine
}

# Loads the shared library dir/<platform>/name<extension> in the caller's context.
proc travix::pload {dir name args} {
    set file [file join $dir [platform] $name[info sharedlibext]]
    uplevel 1 [list load $file {*}$args]
}
