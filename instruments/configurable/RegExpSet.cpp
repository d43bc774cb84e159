#include "RegExpSet.h"

#include <fstream>

int CRegExpSet::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? 0 : -1;
}

void CRegExpSet::CompileAll(std::string& errors)
{
    errors.clear();
}

int CRegExpSet::FindByKeyword(const std::string& keyword) const
{
    for (std::size_t i = 0; i < m_sentences.size(); ++i)
        if (m_sentences[i].keyword == keyword)
            return static_cast<int>(i);
    return -1;
}

int CRegExpSet::GetFieldCount(int sentence) const
{
    const Sentence* s = GetSentence(sentence);
    if (!s)
        return -1;
    return s->hasFieldList ? static_cast<int>(s->fieldNames.size()) : 0;
}

int CRegExpSet::GetFieldName(int sentence, int field, std::string& name) const
{
    const Sentence* s = GetSentence(sentence);
    if (!s || field < 0 || field >= static_cast<int>(s->fieldNames.size()))
        return 0;
    name = s->fieldNames[field];
    return 1;
}

const CRegExpSet::Sentence* CRegExpSet::GetSentence(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_sentences.size()))
        return nullptr;
    return &m_sentences[index];
}

std::string CRegExpSet::FormatMatch(int /*sentence*/, const std::string& /*line*/) const
{
    // Sentences match once their expressions are compiled by the sentence-set work.
    return {};
}
