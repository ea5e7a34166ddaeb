// The program's entry point: runs the one application object.
#include "platform/win_app.h"

int main(int argc, char** argv) {
    return RunApplication(argc > 0 ? argv[0] : nullptr);
}
