# The runtime's boot script, read from the archive and evaluated while the interpreter starts.
# It only defines tclInit, which the interpreter's initialisation calls next: the first
# interpreter mounts the executable E at its own path with the archive filesystem and takes its
# encodings from the archive; every interpreter then takes its script library from E/lib.
#
# Starting reads config.tcl and the library's init.tcl straight from the datafile, as `source`
# would read them, and leaves the filesystem's own scripts for the first use of the filesystem:
# a script that touches no file of the archive runs none of them. That work is the start-up's
# initInterpreter, in C (compiling it as tclInit's body would cost more than running it once),
# which calls the start-up's commands that find and read those files in the datafile,
# archiveRows and sourceArchived; it removes them, and itself, once it is done.

proc tclInit {} {
    rename tclInit {}
    set commands {@DRIVER_COMMANDS@}
    initInterpreter $commands
}
