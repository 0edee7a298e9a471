// 硯舟閣: the desktop program. Reads no arguments, environment or configuration of its own.
#include "app.h"

int main() { return velmora::run_host(); }
