# A short tour of the runtime, run by `make demo`.

puts "Vandrel demo"
puts "  executable:  [info nameofexecutable]"
puts "  interpreter: Tcl [info patchlevel]"

puts "Static packages, initialised from inside the executable:"
foreach package {pwb vfs} {
    load {} $package
    puts [format "  %-5s %s" $package [package present $package]]
}
puts "  vfs::filesystem is [expr {[llength [info commands ::vfs::filesystem]] ? {ready} : {missing}}]"
puts "  library path: [librarypath]"
