#include "engine/run_files.h"

RunFiles runFiles;

void LetGoOfRun() {
    runFiles.pageStream.Detach();
    runFiles.postfixStream.Detach();
    runFiles.page.Abandon();
    runFiles.postfix.Abandon();
    runFiles.reader.Close();
    ReleaseSiteLock();
}

void ReleaseSiteLock() {
    runFiles.siteLock.Reset();
}
