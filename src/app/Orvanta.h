// The start-up sequence: application, main window, event loop, shutdown.
#pragma once

#include <functional>

namespace orvanta {

class TForm1;

// Runs the program and returns its exit code. whenShown, if given, is called
// once the window is shown and before the event loop runs (probes use it).
int Orvanta(int argc, char** argv, const std::function<void(TForm1&)>& whenShown = {});

}  // namespace orvanta
