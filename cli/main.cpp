#include "cli/app.h"

int main(int argc, char** argv) { return tav::RunTavrelin(argc, argv); }
