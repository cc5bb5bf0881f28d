// Orvanta's entry: the application, its one window and the event loop.
#include "Orvanta.h"

int main(int argc, char** argv) { return orvanta::Orvanta(argc, argv); }
