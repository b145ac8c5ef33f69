# The filesystem packages of the archive: ours (support library, Lodex driver, packaged
# applications) and the vfs package's drivers for other archive and URL types. The vfs commands
# themselves are linked into the runtime.
package ifneeded vfs 1.4.2 "[list load {} vfs]
    [list source [file join $dir vfsUtils.tcl]]
    [list source [file join $dir vfslib.tcl]]"
package ifneeded vfslib 1.3.1 [list source [file join $dir vfslib.tcl]]
package ifneeded lodexvfs 1.10 [list source [file join $dir lodexvfs.tcl]]
package ifneeded vfs::lodex 1.10 [list source [file join $dir lodexvfs.tcl]]
package ifneeded travix 1.3.1 [list source [file join $dir travix.tcl]]
package ifneeded vfs::zip 1.0.4 [list source [file join $dir zipvfs.tcl]]
package ifneeded vfs::tar 0.91 [list source [file join $dir tarvfs.tcl]]
package ifneeded vfs::ftp 1.0 [list source [file join $dir ftpvfs.tcl]]
package ifneeded vfs::http 0.6 [list source [file join $dir httpvfs.tcl]]
package ifneeded vfs::urltype 1.0 [list source [file join $dir vfsUrl.tcl]]
