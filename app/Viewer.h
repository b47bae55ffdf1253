#pragma once

// The viewer's run, once the application object exists: shows the main
// window and, when the command line names a file, opens it as File > Open
// would once the window is up; then runs the event loop until the window
// closes and returns the exit code.
int RunViewer();
