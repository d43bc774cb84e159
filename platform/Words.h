#pragma once
// Blank-separated words of a text line (any whitespace separates).
#include <string>
#include <vector>

std::vector<std::string> SplitWords(const std::string& text);
