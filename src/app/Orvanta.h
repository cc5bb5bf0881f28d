// The start-up sequence: application, main window, event loop, shutdown.
#pragma once

#include <functional>

namespace orvanta {

class TForm1;

// Settings of the window system the program runs best with; before the
// application object is built. (The benchmarks that build their own use it.)
void PrepareWindowSystem();

// Runs the program and returns its exit code. whenShown, if given, is called
// once the window is shown and before the event loop runs (probes use it).
int Orvanta(int argc, char** argv, const std::function<void(TForm1&)>& whenShown = {});

}  // namespace orvanta
