#include "support/registered_main.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

// test_screens [Class] [Qt Test arguments]: the window measured on a real X server. Started
// without one (as CTest starts every area, offscreen), it runs itself again under xvfb-run on a
// laptop-sized virtual screen, so the figures are those of the X platform, not of a stand-in.
int main(int argc, char** argv) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform != "xcb" && qEnvironmentVariableIsEmpty("VANTRA_SCREENS_INNER")) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("VANTRA_SCREENS_INNER", "1", 1);
        const QByteArray screen = qEnvironmentVariableIsEmpty("VANTRA_SCREEN")
                                      ? QByteArray("1366x768x24")
                                      : qgetenv("VANTRA_SCREEN");
        const QByteArray server = "-screen 0 " + screen;
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                const_cast<char*>("-s"), const_cast<char*>(server.constData())};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::perror("test_screens: xvfb-run (Debian package xvfb) could not be started");
        return 1;
    }
    return run_registered_tests(argc, argv);
}
