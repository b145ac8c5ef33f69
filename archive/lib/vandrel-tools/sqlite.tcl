# The sqlite-import and sqlite-export commands: a SQLite database's tables into a datafile's views
# and back, through the sqlite3 package linked into the runtime (docs/tools.md has the mapping).
#
# Types: INTEGER becomes I, or L when a value lies outside 32 bits; REAL D; TEXT S; BLOB B. Back:
# I and L INTEGER, F and D REAL, S TEXT, B BLOB. A subview S of view V is the table V_S, whose
# first column _parent holds the rowid of the row of V that holds it (V's rows are written with
# rowids 1, 2, ... in their order); a table T_S with a first column _parent, T another table
# with rowids, is read back as the subview S of T. A table WITHOUT ROWID is read in the order of
# its primary key; having no rowids, it is the parent of no other table. A view whose properties
# are all subviews, and a subview with a property named _parent, are refused on export.
#
# A datafile has no NULL: import refuses a NULL unless -nulls default is given, which stores it
# as its property's default (0, 0.0, an empty text or empty bytes). A column that mixes texts and
# numbers becomes S (the numbers as their text), one that holds a blob among other values B.
# Texts travel as their UTF-8 bytes, a zero character included. The rows themselves pass through
# lodex::sqlite, which reads and writes them with SQLite's C interface; import commits a batch of
# rows at a time and, when it fails, removes the views it made; export writes everything in one
# transaction.

namespace eval tools {
    # The rows of each table whose values choose its columns' types: the import notes what every
    # value holds, and imports again from a scan of every row when the rest hold other kinds.
    variable importSample 100000
}

# Opens the SQLite database at path as the command tools::db, refusing a file of another kind.
proc tools::openSqlite {path args} {
    if {[catch {
        sqlite3 ::tools::db $path {*}$args
        db eval {SELECT count(*) FROM sqlite_master}
    } message]} {
        catch {db close}
        error "SQLITE-FILE \"$path\" is not a SQLite database: $message"
    }
}

proc tools::sqliteImport {args} {
    set nulls refuse
    if {[lindex $args 0] eq "-nulls"} {
        set args [lassign $args - nulls]
    }
    if {[llength $args] != 2 || $nulls ni {refuse default}} {
        usageError
    }
    lassign $args source path
    requireFile SQLITE-FILE $source
    package require sqlite3
    openSqlite $source -readonly 1
    try {
        set plan [importPlan $source $nulls 1]
        set tops [lmap table [dict keys $plan] {
            if {[dict get $plan $table parent] ne ""} continue
            set table
        }]
        changeStorage imported $path {
            foreach table $tops {
                if {$table in [lodex::file views imported]} {
                    error "the datafile has a view \"$table\" already"
                }
            }
            set rows 0
            try {
                set rows [importTables $source plan $tops]
                if {![sampleHeld $plan $nulls]} {
                    foreach table $tops {
                        takeBack imported $table 0 0
                    }
                    set plan [importPlan $source $nulls 0]
                    set rows [importTables $source plan $tops]
                }
            } on error {message options} {
                foreach table $tops {
                    takeBack imported $table 0 0
                }
                return -options $options $message
            }
        }
    } finally {
        db close
    }
    set tables [dict size $plan]
    return "imported [count $tables table], [count $rows row] into \"$path\""
}

# Appends the rows of the top-level tables `tops` and of their child tables to views of their
# names in the storage "imported"; the count of rows. Notes in the plan (the variable planVar)
# what the values of each table's columns hold (sampleHeld).
proc tools::importTables {source planVar tops} {
    upvar 1 $planVar plan
    set rows 0
    foreach table $tops {
        lodex::view layout imported.$table [tableLayout $plan $table]
        incr rows [importRows $source plan $table imported.$table {}]
    }
    return $rows
}

# True when the plan's types hold for every value its import read: a scan of every row would
# have chosen them, and it holds no NULL that `nulls` refuses.
proc tools::sampleHeld {plan nulls} {
    dict for {table entry} $plan {
        foreach column [dict get $entry columns] declared [dict get $entry declared] \
                kinds [dict get $entry held] {
            lassign $kinds n integer real text blob low high
            if {($n > 0 && $nulls eq "refuse") ||
                    [lindex $column 1] ne [columnType $declared $blob $text $real $integer $low $high]} {
                return 0
            }
        }
    }
    return 1
}

# For every table, in an order that puts a table before its child tables: a dict with its
# columns {name type} (the property types the values take) and their declared types, its count
# of rows, its parent table (empty for none) and its children (the names of its subviews). With
# `sampled`, the types come from the first importSample rows. A column the datafile cannot take
# is refused.
proc tools::importPlan {source nulls sampled} {
    set tables [db eval {SELECT name FROM sqlite_master WHERE type = 'table'
                         AND name NOT LIKE 'sqlite\_%' ESCAPE '\' ORDER BY name}]
    set plan [dict create]
    foreach table $tables {
        requireName table $table
        requireUserView table $table
        set names {}
        set declared {}
        db eval "PRAGMA table_info(\"$table\")" column {
            requireName "table $table column" $column(name)
            lappend names $column(name)
            lappend declared [string toupper $column(type)]
        }
        set parent {}
        if {[lindex $names 0] eq "_parent"} {
            set parent [parentTable [lmap other $tables {
                if {![hasRowid $other]} continue
                set other
            }] $table]
        }
        set columns [columnTypes $source $table $names $declared $parent $nulls $sampled rows]
        set declared [lmap name $names type $declared {
            if {$parent ne "" && $name eq "_parent"} continue
            set type
        }]
        dict set plan $table [dict create columns $columns declared $declared rows $rows \
            parent $parent children {}]
    }
    dict for {table entry} $plan {
        set parent [dict get $entry parent]
        if {$parent ne ""} {
            set child [string range $table [string length $parent]+1 end]
            dict with plan $parent {
                lappend children $child
            }
        }
    }
    return $plan
}

# The table whose name, "_" and a name make `table`: the longest of those names.
proc tools::parentTable {tables table} {
    set found {}
    foreach other $tables {
        if {[string first ${other}_ $table] == 0 &&
                [string length $other] > [string length $found]} {
            set found $other
        }
    }
    return $found
}

# The columns {name type} of `table` but its _parent (when it has a parent table), each with
# the property type its values take: from the kinds of its values, or its declared type when it
# holds none. One scan of the table reads what every column holds (with `sampled`, of its first
# importSample rows); a column with NULLs is refused unless `nulls` is default. Sets the variable
# `rowsVar` to the table's count of rows.
proc tools::columnTypes {source table names declared parent nulls sampled rowsVar} {
    variable importSample
    upvar 1 $rowsVar rows
    set select "SELECT [join [lmap name $names {string cat \"$name\"}] ,] FROM \"$table\""
    set kinds [lodex::sqlite kinds $source [expr {$sampled ? "$select LIMIT $importSample" : $select}]]
    # Every value of the first column is of one of the kinds it counts.
    set rows [tcl::mathop::+ {*}[lrange [lindex $kinds 0] 0 4]]
    if {$sampled && $rows >= $importSample} {
        set rows [db onecolumn "SELECT count(*) FROM \"$table\""]
    }
    # A refusal counts every NULL of the column.
    if {$sampled && $nulls eq "refuse" && [lsearch -index 0 -not -exact $kinds 0] >= 0} {
        return [columnTypes $source $table $names $declared $parent $nulls 0 rows]
    }
    set columns {}
    foreach name $names type $declared column $kinds {
        if {$parent ne "" && $name eq "_parent"} continue
        lassign $column n integer real text blob low high
        if {$n > 0 && $nulls eq "refuse"} {
            error "table $table column $name holds [count $n NULL], which a datafile cannot hold:\
                with -nulls default they are stored as 0, 0.0 or empty"
        }
        lappend columns [list $name [columnType $type $blob $text $real $integer $low $high]]
    }
    return $columns
}

# The property type of a column from the counts of the kinds of values it holds and its smallest
# and largest integer, or from its declared type when it holds none.
proc tools::columnType {declared blob text real integer low high} {
    if {$blob > 0} {
        return B
    }
    if {$text > 0} {
        return S
    }
    if {$real > 0} {
        return D
    }
    if {$integer > 0} {
        return [expr {$low < -2147483648 || $high > 2147483647 ? "L" : "I"}]
    }
    switch -regexp -- $declared {
        INT { return I }
        REAL|FLOA|DOUB { return D }
        CHAR|CLOB|TEXT { return S }
        default { return B }
    }
}

# The layout of the view of `table`: its columns, then a subview for each child table.
proc tools::tableLayout {plan table} {
    set layout [lmap column [dict get $plan $table columns] {join $column :}]
    foreach child [dict get $plan $table children] {
        lappend layout [list $child [tableLayout $plan ${table}_$child]]
    }
    return $layout
}

# Appends the rows of `table` to the view at `path` (a top-level view) or, for a child table, to
# the subviews named `chain` below it (the names of the tables from the top-level one's child
# down to this one): each row into the subview of the row of its parent table whose rowid its
# _parent holds. Then the rows of the child tables. Returns the count of rows, and notes in the
# plan (the variable planVar) what the values read hold, as `held`. The rows pass through
# lodex::sqlite, which commits the storage after every batch of rows (see importBatch), so that
# an import's memory stays that of one batch.
proc tools::importRows {source planVar table path chain} {
    variable importBatch
    upvar 1 $planVar plan
    # The values as they are, so that the import sees their kinds; texts and bytes are read as
    # their bytes, numbers in them as their text, as a cast to BLOB would give them.
    set select [lmap column [dict get $plan $table columns] {
        string cat "t.\"[lindex $column 0]\""
    }]
    lassign [rowOrder $table t.] rowid order
    set parent [dict get $plan $table parent]
    if {$parent eq ""} {
        set sql "SELECT [join $select ,] FROM \"$table\" AS t ORDER BY $order"
    } else {
        refuseOrphans $table $parent $rowid $order
        set sql "SELECT [join [concat [parentNumbers $plan $table joins] $select] ,]\
                 FROM \"$table\" AS t [join $joins] ORDER BY t._parent, $order"
    }
    set props [lmap column [dict get $plan $table columns] {join $column :}]
    # A top-level view is told how many rows are coming, so that its batches' commits append to
    # its columns in the room left for them instead of moving them.
    set expected [expr {$parent eq "" ? [dict get $plan $table rows] : 0}]
    set rows [lodex::sqlite import $source $sql $path $chain $props $importBatch $expected held]
    dict set plan $table held $held
    foreach child [dict get $plan $table children] {
        incr rows [importRows $source plan ${table}_$child $path [concat $chain $child]]
    }
    return $rows
}

# The row numbers that place the rows of the child table `table`: for its parent table and each
# table above it, up to a top-level one, the number of the row within its view or subview (rows
# are appended in the order of their _parent and rowid). Sets the variable `joinsVar` to the joins
# of the query on `table` AS t that give them, top-level table first.
proc tools::parentNumbers {plan table joinsVar} {
    upvar 1 $joinsVar joins
    set joins {}
    set numbers {}
    set below t._parent
    set level 0
    for {set above [dict get $plan $table parent]} {$above ne ""} {set above $grand} {
        set grand [dict get $plan $above parent]
        set rowid "\"[rowidName $above]\""
        set alias p[incr level]
        if {$grand eq ""} {
            set rows "SELECT $rowid AS r, row_number() OVER (ORDER BY $rowid) - 1 AS n FROM \"$above\""
        } else {
            set rows "SELECT $rowid AS r, _parent AS up, row_number() OVER\
                (PARTITION BY _parent ORDER BY $rowid) - 1 AS n FROM \"$above\""
        }
        lappend joins "JOIN ($rows) AS $alias ON $alias.r = $below"
        set numbers [linsert $numbers 0 $alias.n]
        set below $alias.up
    }
    return $numbers
}

# Refuses a child table with a row whose _parent is the rowid of no row of its parent table.
proc tools::refuseOrphans {table parent rowid order} {
    set orphan [db eval "SELECT $rowid, t._parent FROM \"$table\" AS t WHERE t._parent IS NULL\
        OR t._parent NOT IN (SELECT \"[rowidName $parent]\" FROM \"$parent\")\
        ORDER BY t._parent, $order LIMIT 1"]
    if {[llength $orphan]} {
        lassign $orphan row key
        error "table $table row $row: _parent \"$key\" is the rowid of no row of $parent"
    }
}

# True when `table` has rowids: a table made WITHOUT ROWID has none, and no table can be the
# parent of its rows (their _parent would name no row).
proc tools::hasRowid {table} {
    set sql [db onecolumn {SELECT sql FROM sqlite_master WHERE type = 'table' AND name = $table}]
    # The table's options follow the closing parenthesis of its columns.
    return [expr {![regexp -nocase {\)[^)]*\mWITHOUT\s+ROWID\M[^)]*$} $sql]}]
}

# How the rows of `table` are named in messages and ordered, each column with `prefix` before it:
# {rowid rowid} for a table with rowids; for a table WITHOUT ROWID its first primary key column
# and all of them, in the order of the key, which is the order SQLite keeps its rows in.
proc tools::rowOrder {table prefix} {
    if {[hasRowid $table]} {
        set rowid $prefix[rowidName $table]
        return [list $rowid $rowid]
    }
    set keys {}
    db eval "PRAGMA table_info(\"$table\")" column {
        if {$column(pk) > 0} {
            lappend keys [list $column(pk) "$prefix\"$column(name)\""]
        }
    }
    set keys [lmap key [lsort -integer -index 0 $keys] {lindex $key 1}]
    return [list [lindex $keys 0] [join $keys ,]]
}

# The name that reaches the rowid of `table`: rowid, or _rowid_ or oid where a column of the table
# has that name and hides it.
proc tools::rowidName {table} {
    set columns {}
    db eval "PRAGMA table_info(\"$table\")" column {
        lappend columns [string tolower $column(name)]
    }
    foreach name {rowid _rowid_ oid} {
        if {$name ni $columns} {
            return $name
        }
    }
    error "table $table has the columns rowid, _rowid_ and oid, which hide the rowid that\
        orders its rows"
}

proc tools::sqliteExport {args} {
    if {[llength $args] != 2} {
        usageError
    }
    lassign $args path target
    openDatafile exported $path
    try {
        package require sqlite3
        set made [expr {![file exists $target]}]
        if {$made} {
            requireOutputFolder SQLITE-FILE $target
        }
        openSqlite $target
        try {
            set statements {}
            set jobs {}
            set tables 0
            try {
                foreach view [userViews exported] {
                    requireName view $view
                    incr tables [createTables $view [lodex::view layout exported.$view] 0]
                    lappend jobs exported.$view $view
                }
            } finally {
                db close
            }
            set rows [lodex::sqlite export $target $statements {*}$jobs]
        } on error {message options} {
            if {$made} {
                file delete $target
            }
            return -options $options $message
        }
    } finally {
        lodex::file close exported
    }
    return "exported [count $tables table], [count $rows row] into \"$target\""
}

# Adds to the caller's `statements` the creation of the tables of a view's subviews, then that of
# the view's own table, with `layout` and _parent first for a subview's table. Returns the count
# of tables.
proc tools::createTables {table layout child} {
    upvar 1 statements statements
    if {[db exists {SELECT 1 FROM sqlite_master WHERE name = $table}]} {
        error "SQLITE-FILE has a table \"$table\" already"
    }
    set definitions [expr {$child ? [list "_parent INTEGER"] : {}}]
    set made 1
    refuseUnmappable $table $layout $child
    foreach property $layout {
        if {[llength $property] == 2} {
            lassign $property name below
            requireName "view $table property" $name
            incr made [createTables ${table}_$name $below 1]
            continue
        }
        if {![regexp {^(.*):([A-Z])$} $property -> name type]} {
            lassign [list $property S] name type
        }
        requireName "view $table property" $name
        set sqlType [dict get {I INTEGER L INTEGER F REAL D REAL S TEXT B BLOB} $type]
        lappend definitions "\"$name\" $sqlType"
    }
    lappend statements "CREATE TABLE \"$table\" ([join $definitions ,])"
    return $made
}

# Refuses a layout that no SQLite table can hold: a top-level view whose properties are all
# subviews (a table needs a column of its own, and its rows would have no values to keep them
# apart), and a subview with a property named _parent, the column that links the subview's table
# to the rows of its parent (SQLite's column names ignore letter case).
proc tools::refuseUnmappable {table layout child} {
    set names [lmap property $layout {
        if {[llength $property] == 2} continue
        lindex [split $property :] 0
    }]
    if {!$child && ![llength $names]} {
        error "view $table has no property that is not a subview, and a SQLite table needs a\
            column of its own: add one to the view to export it"
    }
    set clash [lsearch -inline -nocase -exact $names _parent]
    if {$child && $clash ne ""} {
        error "view $table has the property \"$clash\", the name of the column that links the\
            table of a subview to its parent's rows: rename the property to export it"
    }
}
