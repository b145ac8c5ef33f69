# Tcl's registry package is linked into the Windows runtime; the Linux runtime has none.
if {$::tcl_platform(platform) ne "windows"} return
package ifneeded registry 1.3.5 [list load {} registry]
