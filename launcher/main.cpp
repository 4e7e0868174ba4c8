// The Linux program `vellumby`: starts the app module's entry point. The module is linked
// directly (the Windows host loads it at run time through host/include/vellumby_engine.h).
#include "main.h"

int main(int argc, char** argv) { return vellumby_run_app(argc, argv); }
