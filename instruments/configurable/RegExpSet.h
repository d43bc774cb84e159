#pragma once
// A device type's regular-expression sentence set.
#include <string>
#include <vector>

class CRegExpSet
{
public:
    struct Sentence
    {
        std::string keyword;
        std::string userPatternName;
        std::vector<std::string> fieldNames;
        bool hasFieldList = true;
    };

    // -1 when the file cannot be read.
    int Load(const std::string& path);
    // Error messages of every expression that did not compile; empty when all did.
    void CompileAll(std::string& errors);
    // Sentence index or -1 (exact comparison).
    int FindByKeyword(const std::string& keyword) const;
    int GetCount() const { return static_cast<int>(m_sentences.size()); }
    // Number of named fields; -1 outside the set, 0 without a field list.
    int GetFieldCount(int sentence) const;
    // 1 and the name, 0 outside the set or its fields.
    int GetFieldName(int sentence, int field, std::string& name) const;
    const Sentence* GetSentence(int index) const;
    // The values of the sentence's named fields in line, each followed by one
    // blank; empty when the sentence does not match.
    std::string FormatMatch(int sentence, const std::string& line) const;
    void Add(Sentence s) { m_sentences.push_back(std::move(s)); }

private:
    std::vector<Sentence> m_sentences;
};
