#pragma once

#include <QGuiApplication>

#include <memory>

namespace Toolkit {

// Makes the process's one QGuiApplication (window or offscreen alike) without
// Qt writing to standard error on the way. Main thread, before any other Qt
// GUI object; the caller keeps argc and argv alive for the application's life.
std::unique_ptr<QGuiApplication> makeApplication(int &argc, char **argv);

} // namespace Toolkit
