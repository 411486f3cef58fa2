#pragma once

// The windowed application: one fixed window showing the launcher view, driven
// by the launcher model.
namespace LauncherApp {

// Creates the application object, shows the window and runs the event loop
// until the application ends; returns the loop's exit status.
int run(int &argc, char **argv);

} // namespace LauncherApp
