#pragma once
#include <functional>

// Progress of a long operation in percent (0 to 100). May be empty, then it is not called.
// Called on the thread doing the work, with each new value.
using ProgressCallback = std::function<void(int percent)>;
