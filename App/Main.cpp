// Quenby's entry point.

#include "App/Window/MainWindow.h"

int main(int argc, char** argv) { return Launch::main(argc, argv); }
