// The engine tests' scaffolding, now in the test-support library
// (tests/support/): kept so that tests written against this name still
// compile. New tests include the support headers they use.
#pragma once
#include "tests/support/bits.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
