// The build writes the operator's manual beside the program as a PDF that a
// viewer reads back as the manual's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace {

const std::filesystem::path kManual = std::filesystem::path(VARNOK_BIN_DIR) / "varnok.pdf";

// What pdftotext writes for the PDF with the given options, "" when it fails.
std::string Poppler(const std::filesystem::path& pdf, const std::string& options)
{
    const std::string command = "pdftotext -enc UTF-8 " + options + " '" + pdf.string() + "' - 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return {};
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    const int status = pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return text;
}

// The page text as poppler extracts it, with runs of blanks and line ends made one blank.
std::string PdfText(const std::filesystem::path& pdf)
{
    const std::string text = Poppler(pdf, "");
    std::string flat;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        if (!blank)
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

TEST(Manual, TheBuildWritesAReadablePdfOfTheManualBesideTheProgram)
{
    ASSERT_TRUE(std::filesystem::exists(kManual)) << kManual;
    std::ifstream in(kManual, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");

    const std::string text = PdfText(kManual);
    ASSERT_FALSE(text.empty()) << "pdftotext read nothing";
    // The chapters an operator looks for, and the facts that differ on this platform.
    for (const char* words : {"Varnok operator's manual", "Starting Varnok and the demo survey", "Survey Wizard",
                              "Devices and serial ports", "COM33", "/dev/ttyUSB0", "PORT MAP", "Logging",
                              "Flags and comments", "Map and routes", "Outputs", "Printing", "Playback",
                              "Files a survey writes", ".COMMENT", ".FLAGS", ".loginfo.csv"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
}

std::string ManualSource()
{
    std::ifstream in(std::filesystem::path(VARNOK_SOURCE_DIR) / "docs" / "manual.md");
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Paths and names in code ("/dev/serial/by-id/...", "demosurvey/DemoT70.Survey")
// are read and typed as a whole: none breaks over two lines.
TEST(Manual, NoPathOrNameInCodeBreaksOverTwoLines)
{
    const std::string source = ManualSource();
    ASSERT_FALSE(source.empty());
    std::vector<std::string> code; // the words of code spans and code blocks
    bool fenced = false;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (line.rfind("    ", 0) == 0 || fenced) {
            for (const std::string& w : Words(line))
                code.push_back(w);
            continue;
        }
        for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos)
                break;
            for (const std::string& w : Words(line.substr(open + 1, close - open - 1)))
                code.push_back(w);
            open = close;
        }
    }
    const std::string text = Poppler(kManual, "");
    ASSERT_FALSE(text.empty()) << "pdftotext read nothing";
    std::vector<std::string> printed;
    std::istringstream pdfLines(text);
    for (std::string line; std::getline(pdfLines, line);)
        printed.push_back(line);
    int checked = 0;
    for (const std::string& word : code) {
        if (word.find_first_of("/-") == std::string::npos)
            continue;
        ++checked;
        bool whole = false;
        for (const std::string& line : printed)
            whole = whole || line.find(word) != std::string::npos;
        EXPECT_TRUE(whole) << word << " breaks over two lines";
    }
    EXPECT_GT(checked, 0);
}

struct PrintedWord
{
    double xMin, yMin, xMax;
    std::string text;
};

// The words of the PDF with their boxes, in reading order.
std::vector<PrintedWord> PrintedWords(const std::filesystem::path& pdf)
{
    std::vector<PrintedWord> words;
    const std::string html = Poppler(pdf, "-bbox");
    static const std::regex word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="[-\d.]+">([^<]*)</word>)re");
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it) {
        std::string text = (*it)[4];
        for (const auto& [entity, c] : {std::pair{"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"},
                                        {"&gt;", ">"}})
            for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
                text.replace(at, std::strlen(entity), c);
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), text});
    }
    return words;
}

// A table cell's text stays inside its cell, apart from the next column's text
// by more than a blank of the code font (6 pt): "varnok autostart autolog" once
// ran into its border.
TEST(Manual, TableCellsKeepTheirTextsApart)
{
    const std::vector<PrintedWord> words = PrintedWords(kManual);
    ASSERT_FALSE(words.empty()) << "pdftotext read no words";
    const std::string source = ManualSource();
    std::istringstream lines(source);
    std::vector<std::string> measured;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0)
            continue;
        const std::size_t split = line.find(" | ");
        if (split == std::string::npos)
            continue;
        std::string first = line.substr(2, split - 2), second = line.substr(split + 3);
        for (std::string* cell : {&first, &second})
            cell->erase(std::remove(cell->begin(), cell->end(), '`'), cell->end());
        const std::vector<std::string> left = Words(first), right = Words(second);
        if (left.empty() || right.empty())
            continue;
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            const PrintedWord &a = words[i], &b = words[i + 1];
            if (a.text != left.back() || b.text != right.front() || std::abs(a.yMin - b.yMin) > 3)
                continue;
            measured.push_back(first);
            EXPECT_GT(b.xMin - a.xMax, 6.0) << first << " | " << second;
        }
    }
    EXPECT_NE(std::find(measured.begin(), measured.end(), "varnok autostart autolog"), measured.end());
}

} // namespace
