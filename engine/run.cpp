/*
 * Detaches the stream before its files are abandoned; the site lock goes last.
 */
#include "engine/run.h"

void LetGoOfRun(Run& run) {
    run.stream.Detach();
    run.page.Abandon();
    run.postfix.Abandon();
    run.reader.Close();
    run.prefix.Reset();
    ReleaseSiteLock(run);
}

void ReleaseSiteLock(Run& run) {
    run.siteLock.Reset();
}
