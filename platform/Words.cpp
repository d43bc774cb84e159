/*
 * Cuts a line into words by skipping blanks, then taking everything up to the next blank.
 */
#include "platform/Words.h"

#include <cctype>

std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        // Trailing blanks leave start at the end of the text, so no empty word is added.
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}
