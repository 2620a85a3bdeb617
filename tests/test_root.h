// Moved to tests/support/root.h; kept so that tests written against this
// name still compile.
#pragma once
#include "tests/support/root.h"
