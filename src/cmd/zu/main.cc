#include "cmd/zu/run.h"

int main(int argc, char** argv) { return zu::cmd::Main(argc, argv); }
