/*
 * Works on the one global runFiles: the stream goes first, the lock last.
 */
#include "engine/run_files.h"

RunFiles runFiles;

void LetGoOfRun() {
    runFiles.stream.Detach();
    runFiles.page.Abandon();
    runFiles.postfix.Abandon();
    runFiles.reader.Close();
    runFiles.prefix.Reset();
    ReleaseSiteLock();
}

void ReleaseSiteLock() {
    runFiles.siteLock.Reset();
}
