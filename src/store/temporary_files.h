// The start-up sweep of temporary files. Every file the program replaces whole is first written
// to ".{name}.{pid}.{seq}.tmp" beside it (util::write_file_atomic); a process killed before the
// rename leaves that file behind. The sweep removes such leftovers from the folders the program
// writes into (the program folder, its .legacy backups, the order folder, the library's folders,
// its bundles and their run histories, the staging folders of parameter files), and only those of processes that have
// ended: the files of a run still going (another mode, another process) stay. Names of any other
// pattern are never touched.
#pragma once

#include <cstddef>

namespace store {

// Returns how many files were removed.
size_t sweep_temporary_files();

}  // namespace store
