set ::vfs::vandrel_version 200709.001
