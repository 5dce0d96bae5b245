// libxlsxwriter prints its errors on stderr itself ("[ERROR][packager.c:..]")
// and does not look at most of its own writes: a disk that fills while it
// assembles a workbook gives a cut sheet and a success, or a few lines on
// the terminal before the caller's message. It has no switch for either.
//
// QuietXlsxLibrary, called before the library's first use, points the
// library's own uses of stderr at a stream that drops what it is given,
// and its uses of stdio's writing functions at wrappers that note the
// first failure on the calling thread, which XlsxWriteFailure tells; its
// temporary files are files without a name where the file system has
// them, so that a killed process leaves none behind. Only
// the library's references are changed (the entries of its table of
// imported symbols), not stderr or stdio themselves: the process's other
// threads and the program's own messages are left alone. Where this cannot
// be done (no ELF, the library linked into the program, an entry that does
// not hold what it should), nothing is changed.
#pragma once

namespace libde4 {

// Once per process; answers whether the library's references were taken.
bool QuietXlsxLibrary();

// The errno of the first write by the library that failed on this thread
// since the last ClearXlsxWriteFailure, or 0.
int XlsxWriteFailure();
void ClearXlsxWriteFailure();

}  // namespace libde4
