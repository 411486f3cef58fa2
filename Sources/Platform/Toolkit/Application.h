#pragma once

#include <QGuiApplication>

#include <memory>

namespace Toolkit {

// Makes the process's one QGuiApplication (window or offscreen alike) without
// Qt writing to standard error on the way. Main thread, before any other Qt
// GUI object; the caller keeps argc and argv alive for the application's life.
// SIGTERM, SIGHUP or SIGINT while Qt starts ends the process at once, whatever
// handler the caller has set, and leaves nothing in the temporary folder.
std::unique_ptr<QGuiApplication> makeApplication(int &argc, char **argv);

} // namespace Toolkit
