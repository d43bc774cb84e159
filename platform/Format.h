#pragma once
// printf-style text of any length (messages carry user texts: aliases, paths).
#include <string>

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
