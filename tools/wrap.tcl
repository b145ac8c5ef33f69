# Packages an application with the wrap command of the tools the runtime carries (see
# docs/tools.md); kept for its command line:
#   vandrel wrap.tcl travix|monopak ?-runtime RUNTIME? ?-force|-keep-data? SRC-DIR OUT
# which does what `vandrel @tools wrap ...` does with the same words.

source [file join [info nameofexecutable] lib vandrel-tools tools.tcl]
exit [tools::run "vandrel wrap.tcl" wrap.tcl wrap $argv]
