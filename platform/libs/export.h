// The Windows names that the system libraries export. Handles are the platform's 32-bit
// handles, integers are 32-bit, strings are UTF-8.
#pragma once

#include <cstdint>

#define TAVRIN_EXPORT extern "C" __attribute__((visibility("default")))
