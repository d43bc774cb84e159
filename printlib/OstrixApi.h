#pragma once
// The library is built with hidden visibility: only what carries OSTRIX_API is
// seen by the program that loads it.
#define OSTRIX_API __attribute__((visibility("default")))
