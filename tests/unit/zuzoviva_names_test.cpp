#include "tests/unit/zuzoviva_support.h"
