// The program: the window over the process model with the platform's
// services.
#include "vesk_ui.h"

int main(int argc, char** argv) { return VeskUi::start(argc, argv); }
