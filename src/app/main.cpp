// Orvanta's entry point.
#include "Orvanta.h"

int main(int argc, char** argv) { return orvanta::Orvanta(argc, argv); }
