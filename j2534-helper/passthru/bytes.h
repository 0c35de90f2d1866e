#pragma once
#include <cstdint>
#include <vector>

// A byte string: a request, an answer, the bytes of a frame.
using Bytes = std::vector<uint8_t>;
