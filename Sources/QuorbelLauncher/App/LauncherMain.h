#pragma once

// The launcher's start: fonts first, then either one snapshot or the window.
namespace Main {

// Registers the fonts, then scans the arguments (position 0, the program
// path, included) for the first argument exactly "--snapshot". With two
// arguments after it, renders that snapshot and returns 0; otherwise runs the
// windowed application and returns its exit status.
int main(int &argc, char **argv);

} // namespace Main
