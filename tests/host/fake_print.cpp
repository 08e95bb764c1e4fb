// A print that records each call, for tests of code that formats to the
// console without the console itself.
#include "tests/host/fakes.h"

void print(const char* s) { fake::prints.push_back(s ? s : "<null>"); }
